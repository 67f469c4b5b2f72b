#include "server/Server.h"

#include <exception>
#include <thread>
#include <vector>

#include "server/Demo.h"

namespace vsrv {

namespace {
ListenerLimits LimitsOf(const ServerConfig& config) {
  ListenerLimits limits;
  limits.maxConnections = static_cast<int>(config.maxConnections);
  limits.timeout = std::chrono::milliseconds(config.requestTimeoutMs);
  return limits;
}
}  // namespace

StoreSettings StoreSettingsFor(const ServerConfig& config) {
  StoreSettings settings;
  settings.db = config.db;
  settings.fullSync = config.fullSync;
  settings.poolSize = static_cast<size_t>(config.dbPoolSize);
  settings.tokenLifetime = config.tokenDays * 86400;
  settings.listenIdle = config.qrIdleSeconds;
  settings.listenMax = config.qrMaxSeconds;
  settings.orderReuse = config.orderReuseHours * 3600;
  settings.defaultMonthly = static_cast<int32_t>(config.priceMonthly);
  settings.defaultYearly = static_cast<int32_t>(config.priceYearly);
  return settings;
}

Server::Server(const ServerConfig& config, Store& store, Logger& log)
    : m_config(config), m_store(store), m_log(log), m_workers(static_cast<size_t>(config.workers)),
      m_guard(asio::make_work_guard(m_io)), m_accountService(store, log, config), m_versionService(store, log),
      m_account(std::make_shared<Listener>(m_io, m_workers, m_accountService, log, LimitsOf(config))),
      m_version(std::make_shared<Listener>(m_io, m_workers, m_versionService, log, LimitsOf(config))),
      m_housekeeping(m_io), m_demo(m_io), m_quiet(m_io) {}

Server::~Server() {
  // Connections still queued in the stopped context are destroyed with it;
  // the workers must be idle by then.
  m_workers.join();
}

bool Server::Open(std::string* error) {
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(m_config.bind, ec);
  if (ec) {
    *error = "bind address '" + m_config.bind + "' is not an IP address";
    return false;
  }
  struct Port {
    Listener& listener;
    int64_t port;
    const char* name;
  } ports[] = {{*m_account, m_config.accountPort, "account"}, {*m_version, m_config.versionPort, "version"}};
  for (auto& p : ports) {
    try {
      p.listener.Open(address, static_cast<uint16_t>(p.port));
    } catch (const std::system_error& e) {
      *error = std::string("cannot listen on ") + m_config.bind + ":" + std::to_string(p.port) + " for the " + p.name +
               " service: " + e.code().message();
      return false;
    }
  }
  return true;
}

void Server::Run() {
  m_account->Start();
  m_version->Start();
  LogLine(m_log, LogLevel::Info, "listening")
      .Str("bind", m_config.bind)
      .Int("account_port", AccountPort())
      .Int("version_port", VersionPort())
      .Str("database", m_store.database().displayName())
      .Bool("demo", m_config.demo);
  Schedule(m_housekeeping, std::chrono::seconds(60), &Server::Housekeeping);
  if (m_config.demo) Schedule(m_demo, std::chrono::seconds(1), &Server::DemoStep);

  std::vector<std::thread> extra;
  for (int64_t i = 1; i < m_config.ioThreads; ++i) extra.emplace_back([this] { m_io.run(); });
  m_io.run();
  for (auto& t : extra) t.join();
  m_workers.wait();
  LogLine(m_log, LogLevel::Info, "stopped");
}

void Server::Stop() {
  m_stopping = true;
  asio::post(m_io, [this] {
    m_account->Close();
    m_version->Close();
    m_housekeeping.cancel();
    m_demo.cancel();
    WaitForQuiet(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.shutdownGraceMs));
  });
}

void Server::WaitForQuiet(std::chrono::steady_clock::time_point deadline) {
  if ((m_account->Active() == 0 && m_version->Active() == 0) || std::chrono::steady_clock::now() >= deadline) {
    m_guard.reset();
    m_io.stop();
    return;
  }
  m_quiet.expires_after(std::chrono::milliseconds(20));
  m_quiet.async_wait([this, deadline](const asio::error_code&) { WaitForQuiet(deadline); });
}

void Server::Schedule(asio::steady_timer& timer, std::chrono::milliseconds period, void (Server::*task)()) {
  if (m_stopping) return;
  timer.expires_after(period);
  timer.async_wait([this, &timer, period, task](const asio::error_code& error) {
    if (error || m_stopping) return;
    // The database work runs on a worker; the next round is armed when it
    // is done, so rounds never overlap.
    asio::post(m_workers, [this, &timer, period, task] {
      (this->*task)();
      asio::post(m_io, [this, &timer, period, task] { Schedule(timer, period, task); });
    });
  });
}

void Server::Housekeeping() {
  try {
    int removed = m_store.Purge();
    if (removed > 0) LogLine(m_log, LogLevel::Debug, "purged").Int("rows", removed);
  } catch (const std::exception& e) {
    LogLine(m_log, LogLevel::Error, FailureEvent(e)).Str("task", "housekeeping").Str("what", e.what());
  }
}

void Server::DemoStep() {
  try {
    RunDemoStep(m_store, m_log, m_config);
  } catch (const std::exception& e) {
    LogLine(m_log, LogLevel::Error, FailureEvent(e)).Str("task", "demo").Str("what", e.what());
  }
}

}  // namespace vsrv
