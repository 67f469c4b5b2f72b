#pragma once
// The running server: both services on their ports, the socket threads (the
// web and console ports on threads of their own, so that no load on them
// slows the binary ports' sockets), the worker pools, the limits on what
// clients may have done, periodic housekeeping and, in demo mode, the demo
// actions.

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "server/AccountService.h"
#include "server/Admission.h"
#include "server/ClientAddress.h"
#include "server/Config.h"
#include "server/Listener.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Stats.h"
#include "server/Store.h"
#include "server/VersionService.h"
#include "server/UserAccounts.h"
#include "server/WorkPools.h"
#include "server/web/MonitorRoutes.h"
#include "server/web/ConsolePages.h"
#include "server/web/NotifyEndpoint.h"
#include "server/web/Pages.h"
#include "server/web/PayPages.h"
#include "server/web/SignInPages.h"
#include "server/web/WebFront.h"

namespace vsrv {

// The store's settings taken from the server's configuration.
StoreSettings StoreSettingsFor(const ServerConfig& config);
AdmissionLimits AdmissionLimitsFor(const ServerConfig& config);
SignInSettings SignInSettingsFor(const ServerConfig& config);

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
  // 0 while the web front is off.
  uint16_t WebPort() const { return m_web ? m_web->Port() : 0; }
  // 0 while the console is off.
  uint16_t ConsolePort() const { return m_console ? m_console->Port() : 0; }
  // The configuration as served: with the web front on, the QR-login URI and
  // format not set lead to it.
  const ServerConfig& Config() const { return m_config; }

  // Serves until Stop(); returns once every request already received has
  // been answered (or, past the grace time, dropped before it began).
  void Run();
  // From any thread (signal handler, test).
  void Stop();

  const ServerStats& Stats() const { return m_stats; }
  // The loop the web and console ports run on: their own, or the binary
  // ports' with --web-io-threads 0. Tests hold it up to see what waits.
  asio::io_context& WebLoop() { return m_webLoop; }

private:
  void Schedule(asio::steady_timer& timer, std::chrono::milliseconds period, void (Server::*task)());
  void Housekeeping();
  void FlushRepeats();
  void DemoStep();
  void WaitForQuiet(std::chrono::steady_clock::time_point graceEnd, std::chrono::steady_clock::time_point lastEnd);

  ServerConfig m_config;
  Store& m_store;
  Logger& m_log;
  ServerStats m_stats;
  LogRepeats m_repeats;
  Admission m_admission;
  NetworkList m_proxies;
  asio::io_context m_io;        // the binary ports' sockets, timers, housekeeping
  asio::io_context m_webIo;     // the web and console ports' sockets and timers
  asio::io_context& m_webLoop;  // m_webIo, or m_io with --web-io-threads 0
  WorkPools m_pools;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  asio::executor_work_guard<asio::io_context::executor_type> m_webGuard;
  UserAccounts m_userAccounts;
  SignIn m_userSignIn;  // the binary port's and the phone form's
  AccountService m_accountService;
  VersionService m_versionService;
  std::shared_ptr<Listener> m_account;
  std::shared_ptr<Listener> m_version;
  std::unique_ptr<web::Pages> m_pages;
  std::unique_ptr<web::SignInPages> m_signIn;
  std::unique_ptr<web::NotifyEndpoint> m_notify;
  std::unique_ptr<web::PayPages> m_pay;
  std::unique_ptr<web::MonitorRoutes> m_monitor;
  std::unique_ptr<web::WebFront> m_web;
  std::unique_ptr<web::ConsolePages> m_consolePages;
  std::unique_ptr<web::WebFront> m_console;
  asio::steady_timer m_housekeeping;
  asio::steady_timer m_repeatFlush;
  asio::steady_timer m_demo;
  asio::steady_timer m_quiet;
  std::atomic<bool> m_stopping{false};
};

}  // namespace vsrv
