#pragma once
// The running server: both services on their ports, the socket threads, the
// worker pool, periodic housekeeping and, in demo mode, the demo actions.

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "server/AccountService.h"
#include "server/Config.h"
#include "server/Listener.h"
#include "server/Log.h"
#include "server/Store.h"
#include "server/VersionService.h"

namespace vsrv {

// The store's settings taken from the server's configuration.
StoreSettings StoreSettingsFor(const ServerConfig& config);

class Server {
 public:
  Server(const ServerConfig& config, Store& store, Logger& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds both ports; false with a message when either cannot be had.
  bool Open(std::string* error);
  uint16_t AccountPort() const { return account_->Port(); }
  uint16_t VersionPort() const { return version_->Port(); }

  // Serves until Stop(); returns once requests in progress have finished or
  // the grace time is over.
  void Run();
  // From any thread (signal handler, test).
  void Stop();

 private:
  void Schedule(asio::steady_timer& timer, std::chrono::milliseconds period, void (Server::*task)());
  void Housekeeping();
  void DemoStep();
  void WaitForQuiet(std::chrono::steady_clock::time_point deadline);

  ServerConfig config_;
  Store& store_;
  Logger& log_;
  asio::io_context io_;
  asio::thread_pool workers_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  AccountService accountService_;
  VersionService versionService_;
  std::shared_ptr<Listener> account_;
  std::shared_ptr<Listener> version_;
  asio::steady_timer housekeeping_;
  asio::steady_timer demo_;
  asio::steady_timer quiet_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vsrv
