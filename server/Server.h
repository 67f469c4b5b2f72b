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
  uint16_t AccountPort() const { return m_account->Port(); }
  uint16_t VersionPort() const { return m_version->Port(); }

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

  ServerConfig m_config;
  Store& m_store;
  Logger& m_log;
  asio::io_context m_io;
  asio::thread_pool m_workers;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  AccountService m_accountService;
  VersionService m_versionService;
  std::shared_ptr<Listener> m_account;
  std::shared_ptr<Listener> m_version;
  asio::steady_timer m_housekeeping;
  asio::steady_timer m_demo;
  asio::steady_timer m_quiet;
  std::atomic<bool> m_stopping{false};
};

}  // namespace vsrv
