#include "server/Server.h"

#include <exception>
#include <thread>
#include <vector>

#include "server/Demo.h"

namespace vsrv {

namespace {

// Listens that ended stay this long for the operator's `admin listens`.
constexpr int64_t kEndedListenKeepSeconds = 600;
// Unpaid orders stay a week after they are no longer offered, for a payment
// that arrives late.
constexpr int64_t kUnpaidOrderKeepSeconds = 7 * 86400;
// After the grace time, the work already begun still finishes and its reply
// is written (within the request time-out); this bounds the wait for that.
constexpr int64_t kFinishBegunWorkMs = 10000;
// The repeat filter's address for lines counted by event alone.
const char kEveryPeer[] = "*";

ListenerLimits LimitsOf(const ServerConfig& config) {
  ListenerLimits limits;
  limits.maxConnections = static_cast<int>(config.maxConnections);
  limits.maxPerAddress = static_cast<int>(config.maxConnectionsPerAddress);
  limits.maxPerPrefix = static_cast<int>(config.maxConnectionsPerPrefix);
  limits.body = std::chrono::milliseconds(config.bodyTimeoutMs);
  limits.firstBytes = std::chrono::milliseconds(config.firstBytesTimeoutMs);
  limits.timeout = std::chrono::milliseconds(config.requestTimeoutMs);
  limits.deadline = std::chrono::milliseconds(config.requestDeadlineMs);
  return limits;
}

// The origin (scheme://host[:port]) of an absolute URI; empty for anything else.
std::string OriginOf(const std::string& uri) {
  size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t end = uri.find_first_of("/?#", scheme + 3);
  return uri.substr(0, end);
}

web::WebFrontSettings WebSettingsOf(const ServerConfig& config) {
  web::WebFrontSettings settings;
  settings.maxConnections = static_cast<int>(config.maxConnections);
  settings.maxPerAddress = static_cast<int>(config.maxConnectionsPerAddress);
  settings.maxPerPrefix = static_cast<int>(config.maxConnectionsPerPrefix);
  settings.handshakeTimeout = std::chrono::milliseconds(config.tlsHandshakeTimeoutMs);
  settings.firstBytes = std::chrono::milliseconds(config.firstBytesTimeoutMs);
  settings.bodyTimeout = std::chrono::milliseconds(config.bodyTimeoutMs);
  settings.requestTimeout = std::chrono::milliseconds(config.requestTimeoutMs);
  settings.getsPerMinute = config.webGetsPerMinute;
  settings.tlsCert = config.webTlsCert;
  settings.tlsKey = config.webTlsKey;
  // The page sends the phone on to the QR-login URI after a form; a
  // Content-Security-Policy without its origin would stop that.
  if (config.qrUriGiven) settings.formActions = OriginOf(config.qrUri);
  return settings;
}

// The configuration was checked before; a list that does not parse here
// holds nobody.
NetworkList NetworksOf(const std::string& list) {
  NetworkList networks;
  std::string ignored;
  if (!networks.Parse(list, &ignored)) networks = NetworkList();
  return networks;
}

}  // namespace

AdmissionLimits AdmissionLimitsFor(const ServerConfig& config) {
  AdmissionLimits limits;
  limits.hashesPerMinute = config.hashesPerMinute;
  limits.hashQueue = config.hashQueue;
  limits.knownHashReserve = config.knownHashReserve;
  limits.addressHashQueue = config.addressHashQueue;
  limits.accountFreeFailures = config.accountFreeFailures;
  limits.addressFreeFailures = config.addressFreeFailures;
  limits.failureBackoffMaxMs = config.failureBackoffMaxSeconds * 1000;
  limits.registrationsPerHour = config.registrationsPerHour;
  limits.listensPerMinute = config.listensPerMinute;
  limits.listensPrefixPerMinute = config.listensPrefixPerMinute;
  limits.maxListens = config.maxListens;
  limits.ordersPerHour = config.ordersPerHour;
  limits.cheapPerMinute = config.cheapPerMinute;
  limits.cheapPrefixPerMinute = config.cheapPrefixPerMinute;
  limits.trackedKeys = static_cast<size_t>(config.trackedAddresses);
  return limits;
}

SignInSettings SignInSettingsFor(const ServerConfig& config) {
  SignInSettings settings;
  settings.cost.ops = static_cast<unsigned long long>(config.pwhashOps);
  settings.cost.memKib = static_cast<size_t>(config.pwhashMemKib);
  settings.floorMs = config.signInFloorMs;
  settings.jitterMs = config.signInJitterMs;
  return settings;
}

StoreSettings StoreSettingsFor(const ServerConfig& config) {
  StoreSettings settings;
  settings.db = config.db;
  settings.fullSync = config.fullSync;
  settings.poolSize = static_cast<size_t>(config.dbPoolSize);
  settings.statementTimeoutMs = config.dbStatementTimeoutMs;
  settings.lockTimeoutMs = config.dbLockTimeoutMs;
  settings.tokenLifetime = config.tokenDays * 86400;
  settings.maxSessionsPerUser = config.maxSessionsPerUser;
  settings.listenIdle = config.qrIdleSeconds;
  settings.listenMax = config.qrMaxSeconds;
  settings.orderReuse = config.orderReuseHours * 3600;
  settings.defaultMonthly = static_cast<int32_t>(config.priceMonthly);
  settings.defaultYearly = static_cast<int32_t>(config.priceYearly);
  return settings;
}

Server::Server(const ServerConfig& config, Store& store, Logger& log)
    : m_config(config), m_store(store), m_log(log), m_repeats(log, config.logRepeatSeconds * 1000),
      m_admission(AdmissionLimitsFor(config)), m_proxies(NetworksOf(config.proxyFrom)),
      m_webLoop(config.webIoThreads > 0 ? m_webIo : m_io),
      m_pools(static_cast<size_t>(config.workers), static_cast<size_t>(config.hashWorkers),
              static_cast<size_t>(config.lightWorkers)),
      m_guard(asio::make_work_guard(m_io)), m_webGuard(asio::make_work_guard(m_webIo)), m_userAccounts(store),
      m_userSignIn(m_userAccounts, m_admission, m_stats.hashesRun, SignInSettingsFor(config)),
      m_accountService(AccountContext{store, log, m_repeats, m_admission, m_stats, m_userSignIn}, config),
      m_versionService(VersionContext{store, log, m_repeats, m_admission, m_stats}, config.throttleDelayMs),
      m_account(std::make_shared<Listener>(ListenerContext{m_io, m_pools, log, m_repeats, m_stats, m_proxies},
                                           m_accountService, LimitsOf(config))),
      m_version(std::make_shared<Listener>(ListenerContext{m_io, m_pools, log, m_repeats, m_stats, m_proxies},
                                           m_versionService, LimitsOf(config))),
      m_housekeeping(m_io), m_repeatFlush(m_io), m_demo(m_io), m_quiet(m_io) {
  if (config.webPort >= 0 || config.consolePort >= 0) {
    m_pages = std::make_unique<web::Pages>();
    // Monitoring answers on either front, so it is there with the public
    // port off too.
    m_monitor = std::make_unique<web::MonitorRoutes>(
        web::MonitorContext{store.database(), m_stats.metrics, m_pools, m_webLoop, *m_pages},
        NetworksOf(config.metricsFrom), m_proxies);
  }
  if (config.consolePort >= 0) {
    // Its own front and router: none of the phones' pages are reachable on
    // the operators' port, and none of the console's on the public one.
    m_consolePages = std::make_unique<web::ConsolePages>(
        web::ConsoleContext{store, log, m_repeats, m_pools, m_webLoop, *m_pages, m_config, SignInSettingsFor(config)},
        m_repeats);
    web::WebRouter router;
    m_consolePages->AddTo(router);
    m_monitor->AddTo(router);
    web::WebFrontSettings settings = WebSettingsOf(config);
    settings.formActions.clear();
    m_console =
        std::make_unique<web::WebFront>(m_webLoop, settings, m_proxies, *m_pages, log, m_repeats, std::move(router));
    // Not counted in the metrics; named in its log lines.
    m_console->CountIn(nullptr, "console");
  }
  if (config.webPort >= 0) {
    m_signIn = std::make_unique<web::SignInPages>(
        web::SignInContext{store, log, m_repeats, m_admission, m_stats, m_pools, m_webLoop, *m_pages, m_userSignIn},
        m_config);
    web::WebRouter router;
    m_signIn->AddTo(router);
    m_notify = std::make_unique<web::NotifyEndpoint>(store, log, config.payCurrency, &m_repeats);
    // The sandbox's checkout page is on this web front, beside the pay page.
    if (!config.paySandboxSecret.empty())
      m_notify->Add(web::MakeSandboxProvider(config.paySandboxSecret, "/sandbox/checkout"));
    if (!config.payRelaySecret.empty())
      m_notify->Add(web::MakeRelayProvider(config.payRelaySecret, config.payRelayUrl));
    m_notify->AddTo(router, m_pools);
    m_pay =
        std::make_unique<web::PayPages>(web::PayContext{store, log, m_repeats, m_pools, *m_pages, *m_notify}, m_config);
    m_pay->AddTo(router);
    m_notify->CountIn(&m_stats.metrics);
    m_monitor->AddTo(router);
    m_web = std::make_unique<web::WebFront>(m_webLoop, WebSettingsOf(config), m_proxies, *m_pages, log, m_repeats,
                                            std::move(router));
    m_web->CountIn(&m_stats.metrics, "web");
  }
  m_stats.metrics.SetSampler([this] {
    GaugeSample sample;
    sample.hashQueue = m_admission.Pending();
    sample.accountConnections = m_account->Active();
    sample.versionConnections = m_version->Active();
    sample.webConnections = m_web ? m_web->Active() : 0;
    Database& database = m_store.database();
    sample.dbPoolSize = static_cast<int64_t>(database.poolSize());
    sample.dbPoolOpen = static_cast<int64_t>(database.OpenConnections());
    sample.dbPoolInUse = static_cast<int64_t>(database.ConnectionsInUse());
    return sample;
  });
  // Last, so that a constructor that failed leaves no filter behind. An outage makes every request log its failure: one
  // line per event and window, and the count of the rest.
  m_log.FilterRequestRateEvents(
      [this](LogLevel level, const char* event) { return m_repeats.Admit(level, event, kEveryPeer); });
}

Server::~Server() {
  // Connections still queued in the stopped context are destroyed with it;
  // the workers must be idle by then.
  m_pools.Join();
  m_log.FilterRequestRateEvents(nullptr);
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
  if (m_web) {
    try {
      m_web->Open(address, static_cast<uint16_t>(m_config.webPort));
    } catch (const std::exception& e) {
      *error =
          "cannot serve the web front on " + m_config.bind + ":" + std::to_string(m_config.webPort) + ": " + e.what();
      return false;
    }
    LeadQrToWebFront(&m_config, m_web->Port());
    m_accountService.UseQrLogin(m_config.qrUri, m_config.qrUriFormat);
  }
  if (m_console) {
    asio::error_code ec;
    asio::ip::address consoleAddress = asio::ip::make_address(m_config.consoleAddress, ec);
    if (ec) {
      *error = "console address '" + m_config.consoleAddress + "' is not an IP address";
      return false;
    }
    try {
      m_console->Open(consoleAddress, static_cast<uint16_t>(m_config.consolePort));
    } catch (const std::exception& e) {
      *error = "cannot serve the console on " + m_config.consoleAddress + ":" + std::to_string(m_config.consolePort) +
               ": " + e.what();
      return false;
    }
  }
  return true;
}

void Server::Run() {
  Housekeeping();  // counts the listens table before the first listen is admitted
  m_account->Start();
  m_version->Start();
  LogLine(m_log, LogLevel::Info, "listening")
      .Str("bind", m_config.bind)
      .Int("account_port", AccountPort())
      .Int("version_port", VersionPort())
      .Int("web_port", m_web ? m_web->Port() : -1)
      .Int("console_port", m_console ? m_console->Port() : -1)
      .Str("database", m_store.database().displayName())
      .Bool("demo", m_config.demo);
  Schedule(m_housekeeping, std::chrono::seconds(m_config.purgeSeconds), &Server::Housekeeping);
  if (m_config.logRepeatSeconds > 0) {
    Schedule(m_repeatFlush, std::chrono::seconds(m_config.logRepeatSeconds), &Server::FlushRepeats);
  }
  if (m_config.demo) Schedule(m_demo, std::chrono::seconds(1), &Server::DemoStep);

  // The web and console ports run on threads of their own: however many
  // requests they are sent, the binary ports' sockets keep their thread.
  std::vector<std::thread> web;
  if (m_web || m_console) {
    for (int64_t i = 0; i < m_config.webIoThreads; ++i) web.emplace_back([this] { m_webIo.run(); });
  }
  std::vector<std::thread> extra;
  for (int64_t i = 1; i < m_config.ioThreads; ++i) extra.emplace_back([this] { m_io.run(); });
  m_io.run();
  for (auto& t : extra) t.join();
  // The binary side is done; the web side had the same grace time since
  // Stop closed its ports, and ends with it, as when it shared the loop.
  m_webGuard.reset();
  m_webIo.stop();
  for (auto& t : web) t.join();
  m_pools.Wait();
  m_repeats.Flush(true);
  LogLine(m_log, LogLevel::Info, "stopped")
      .Int("requests", m_stats.requestsRead)
      .Int("abandoned", m_stats.abandoned)
      .Int("expired", m_stats.expired)
      .Int("hashes", m_stats.hashesRun)
      .Int("connections_shed", m_stats.connectionsShed)
      .Int("throttled_sign_ins", m_stats.throttledSignIns)
      .Int("throttled_registrations", m_stats.throttledRegistrations)
      .Int("throttled_listens", m_stats.throttledListens)
      .Int("throttled_orders", m_stats.throttledOrders)
      .Int("throttled_cheap", m_stats.throttledCheap)
      .Int("connections_refused", m_stats.connectionsRefused);
}

void Server::Stop() {
  m_stopping = true;
  asio::post(m_io, [this] {
    // No new connections; those still sending their request are closed
    // (nothing of theirs has been read); every request already read is
    // answered.
    m_account->Close();
    m_version->Close();
    // Close from any thread: the fronts post the work to their own loop.
    if (m_web) m_web->Close();
    if (m_console) m_console->Close();
    m_housekeeping.cancel();
    m_repeatFlush.cancel();
    m_demo.cancel();
    auto graceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.shutdownGraceMs);
    WaitForQuiet(graceEnd, graceEnd + std::chrono::milliseconds(m_config.requestTimeoutMs + kFinishBegunWorkMs));
  });
}

void Server::WaitForQuiet(std::chrono::steady_clock::time_point graceEnd,
                          std::chrono::steady_clock::time_point lastEnd) {
  bool quiet = m_account->Active() == 0 && m_version->Active() == 0;
  auto now = std::chrono::steady_clock::now();
  if (!quiet && now >= graceEnd && !m_pools.Abandoned()) {
    // Out of time: what has not begun is dropped unanswered and uncommitted;
    // what has begun still commits, so its reply is still written.
    m_pools.Abandon();
    LogLine(m_log, LogLevel::Warn, "grace_time_over")
        .Int("open_connections", m_account->Active() + m_version->Active());
  }
  if (quiet || now >= lastEnd) {
    m_guard.reset();
    m_io.stop();
    return;
  }
  m_quiet.expires_after(std::chrono::milliseconds(20));
  m_quiet.async_wait([this, graceEnd, lastEnd](const asio::error_code&) { WaitForQuiet(graceEnd, lastEnd); });
}

void Server::Schedule(asio::steady_timer& timer, std::chrono::milliseconds period, void (Server::*task)()) {
  if (m_stopping) return;
  timer.expires_after(period);
  timer.async_wait([this, &timer, period, task](const asio::error_code& error) {
    if (error || m_stopping) return;
    // The database work runs on a worker; the next round is armed when it
    // is done, so rounds never overlap.
    asio::post(m_pools.Cheap(), [this, &timer, period, task] {
      (this->*task)();
      asio::post(m_io, [this, &timer, period, task] { Schedule(timer, period, task); });
    });
  });
}

void Server::Housekeeping() {
  try {
    if (int64_t jump = m_store.ClockJump()) {
      // Deleting by a wall clock that jumped ahead would take live sessions
      // and orders still to be paid; one that went back deletes nothing
      // wrong but is as little to be trusted.
      LogLine(m_log, LogLevel::Warn, "clock_jump").Int("seconds", jump).Str("skipped", "purge");
      m_admission.SetListenRows(m_store.CountListens());
      m_admission.Sweep();
      return;
    }
    int removed = m_store.Purge();
    removed += m_store.PurgeEndedListens(kEndedListenKeepSeconds);
    removed += m_store.PurgeStaleOrders(kUnpaidOrderKeepSeconds);
    m_admission.SetListenRows(m_store.CountListens());
    if (removed > 0) LogLine(m_log, LogLevel::Debug, "purged").Int("rows", removed);
  } catch (const std::exception& e) {
    LogLine(m_log, LogLevel::Error, FailureEvent(e)).Str("task", "housekeeping").Str("what", e.what());
  }
  m_admission.Sweep();
}

void Server::FlushRepeats() { m_repeats.Flush(); }

void Server::DemoStep() {
  try {
    RunDemoStep(m_store, m_log, m_config);
  } catch (const std::exception& e) {
    LogLine(m_log, LogLevel::Error, FailureEvent(e)).Str("task", "demo").Str("what", e.what());
  }
}

}  // namespace vsrv
