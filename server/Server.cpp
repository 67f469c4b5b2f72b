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
  settings.path = config.db;
  settings.fullSync = config.fullSync;
  settings.tokenLifetime = config.tokenDays * 86400;
  settings.listenIdle = config.qrIdleSeconds;
  settings.listenMax = config.qrMaxSeconds;
  settings.orderReuse = config.orderReuseHours * 3600;
  settings.defaultMonthly = static_cast<int32_t>(config.priceMonthly);
  settings.defaultYearly = static_cast<int32_t>(config.priceYearly);
  return settings;
}

Server::Server(const ServerConfig& config, Store& store, Logger& log)
    : config_(config),
      store_(store),
      log_(log),
      workers_(static_cast<size_t>(config.workers)),
      guard_(asio::make_work_guard(io_)),
      accountService_(store, log, config),
      versionService_(store, log),
      account_(std::make_shared<Listener>(io_, workers_, accountService_, log, LimitsOf(config))),
      version_(std::make_shared<Listener>(io_, workers_, versionService_, log, LimitsOf(config))),
      housekeeping_(io_),
      demo_(io_),
      quiet_(io_) {}

Server::~Server() {
  // Connections still queued in the stopped context are destroyed with it;
  // the workers must be idle by then.
  workers_.join();
}

bool Server::Open(std::string* error) {
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(config_.bind, ec);
  if (ec) {
    *error = "bind address '" + config_.bind + "' is not an IP address";
    return false;
  }
  struct Port {
    Listener& listener;
    int64_t port;
    const char* name;
  } ports[] = {{*account_, config_.accountPort, "account"}, {*version_, config_.versionPort, "version"}};
  for (auto& p : ports) {
    try {
      p.listener.Open(address, static_cast<uint16_t>(p.port));
    } catch (const std::system_error& e) {
      *error = std::string("cannot listen on ") + config_.bind + ":" + std::to_string(p.port) + " for the " +
               p.name + " service: " + e.code().message();
      return false;
    }
  }
  return true;
}

void Server::Run() {
  account_->Start();
  version_->Start();
  LogLine(log_, LogLevel::Info, "listening")
      .Str("bind", config_.bind)
      .Int("account_port", AccountPort())
      .Int("version_port", VersionPort())
      .Bool("demo", config_.demo);
  Schedule(housekeeping_, std::chrono::seconds(60), &Server::Housekeeping);
  if (config_.demo) Schedule(demo_, std::chrono::seconds(1), &Server::DemoStep);

  std::vector<std::thread> extra;
  for (int64_t i = 1; i < config_.ioThreads; ++i) extra.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& t : extra) t.join();
  workers_.wait();
  LogLine(log_, LogLevel::Info, "stopped");
}

void Server::Stop() {
  stopping_ = true;
  asio::post(io_, [this] {
    account_->Close();
    version_->Close();
    housekeeping_.cancel();
    demo_.cancel();
    WaitForQuiet(std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.shutdownGraceMs));
  });
}

void Server::WaitForQuiet(std::chrono::steady_clock::time_point deadline) {
  if ((account_->Active() == 0 && version_->Active() == 0) || std::chrono::steady_clock::now() >= deadline) {
    guard_.reset();
    io_.stop();
    return;
  }
  quiet_.expires_after(std::chrono::milliseconds(20));
  quiet_.async_wait([this, deadline](const asio::error_code&) { WaitForQuiet(deadline); });
}

void Server::Schedule(asio::steady_timer& timer, std::chrono::milliseconds period, void (Server::*task)()) {
  if (stopping_) return;
  timer.expires_after(period);
  timer.async_wait([this, &timer, period, task](const asio::error_code& error) {
    if (error || stopping_) return;
    // The database work runs on a worker; the next round is armed when it
    // is done, so rounds never overlap.
    asio::post(workers_, [this, &timer, period, task] {
      (this->*task)();
      asio::post(io_, [this, &timer, period, task] { Schedule(timer, period, task); });
    });
  });
}

void Server::Housekeeping() {
  try {
    int removed = store_.Purge();
    if (removed > 0) LogLine(log_, LogLevel::Debug, "purged").Int("rows", removed);
  } catch (const std::exception& e) {
    LogLine(log_, LogLevel::Error, "internal_error").Str("task", "housekeeping").Str("what", e.what());
  }
}

void Server::DemoStep() {
  try {
    RunDemoStep(store_, log_, config_);
  } catch (const std::exception& e) {
    LogLine(log_, LogLevel::Error, "internal_error").Str("task", "demo").Str("what", e.what());
  }
}

}  // namespace vsrv
