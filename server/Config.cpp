/*
 * Defines every server option once, in a table that drives parsing, the help text and the defaults
 * it shows. It then reads options from a configuration file and the command line into a
 * ServerConfig and checks the result. Each table entry pairs a setter, which parses text into one
 * field or returns false with a message, with a show function for the help. ParseCommandLine
 * applies the file first and the flags after it. LeadQrToWebFront fills the QR defaults from the
 * web front's address, and ValidateConfig checks the settings together, including the text limits
 * of the wire replies.
 */
#include "server/Config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "channel/WireFormat.h"
#include "server/ClientAddress.h"
#include "server/Store.h"
#include "server/TextRules.h"

namespace vsrv {

namespace {

// The longest text each field of the replies carries: its size less the
// terminator.
constexpr size_t kQrUriMax = sizeof(wire::AppCfgReply::qrUriText) - 1;
// Derived from the reply structures, so resizing a field there moves both the checks below and the
// limits quoted in the help.
constexpr size_t kQrFormatMax = sizeof(wire::AppCfgReply::qrUriFormat) - 1;
constexpr size_t kAppTextMax = sizeof(wire::AppCfgReply::text) - 1;
constexpr size_t kPayHostMax = sizeof(wire::AppCfgReply::payHost) - 1;
constexpr size_t kPayPathMax = sizeof(wire::AppCfgReply::payPath) - 1;
// The payment URL's limit comes from a wire constant rather than from a field of the reply.
constexpr size_t kPayUrlMax = wire::kPayUrlSize - 1;
constexpr size_t kOrderText1Max = sizeof(wire::QROCfgReply::text1) - 1;
constexpr size_t kOrderText2Max = sizeof(wire::QROCfgReply::text2) - 1;
// The order prefix is the head and the serial's digits.
constexpr size_t kOrderHeadMax = sizeof(wire::QROCfgReply::orderPrefix) - 1 - kOrderSerialDigits;

std::string Num(size_t n) { return std::to_string(n); }

using Setter = std::function<bool(ServerConfig&, const std::string&, std::string*)>;

// set parses text into its field, or returns false with a message written to its third argument.
// show renders the current value for the defaults in the help. A null arg marks a switch, which
// the command line may give without a value.
struct OptionSpec {
  const char* name;
  const char* arg;  // placeholder in the help text; null for a switch
  std::string help;
  Setter set;
  std::function<std::string(const ServerConfig&)> show;
};

// Rejects an empty text, trailing characters ('12x') and values beyond long long, which strtoll
// reports through errno. errno is cleared first so that an older error is not taken for this one.
// strtoll itself skips leading whitespace and takes a sign.
bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseBool(const std::string& text, bool* value) {
  // Only these exact lowercase words are accepted, so 'True' and 'Y' are refused. On failure
  // *value is left as it was.
  if (text == "1" || text == "true" || text == "yes" || text == "on") return *value = true, true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return *value = false, true;
  return false;
}

// The bounds are inclusive and captured by value in the setter. --io-threads 0 is refused with a
// message naming the range 1 to 16; a malformed number gets the same message.
OptionSpec IntOpt(const char* name, int64_t ServerConfig::*field, int64_t lo, int64_t hi, const std::string& help) {
  return {name, "N", help,
          [=](ServerConfig& c, const std::string& v, std::string* err) {
            int64_t n = 0;
            if (!ParseInt(v, &n) || n < lo || n > hi) {
              *err = "--" + std::string(name) + " wants a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not '" + v + "'";
              return false;
            }
            // Writes through the pointer to member, so one lambda shape serves every int64_t
            // field.
            c.*field = n;
            return true;
          },
          [=](const ServerConfig& c) {
            return std::to_string(c.*field);
          }};
}

// Takes any text, the empty one included; the checks on it are left to ValidateConfig. The help
// shows the default in quotes, so an empty default is still visible.
OptionSpec StrOpt(const char* name, const char* arg, std::string ServerConfig::*field, const std::string& help) {
  return {name, arg, help,
          [=](ServerConfig& c, const std::string& v, std::string*) {
            c.*field = v;
            return true;
          },
          [=](const ServerConfig& c) {
            return "\"" + c.*field + "\"";
          }};
}

// A string option whose setting is remembered, so that a derived default
// never replaces what the operator chose.
OptionSpec GivenStrOpt(const char* name, const char* arg, std::string ServerConfig::*field, bool ServerConfig::*given,
                       const std::string& help) {
  // Keeps StrOpt's name, help and display and swaps in a setter that also raises the flag.
  // LeadQrToWebFront can then tell an operator's setting from a default even when both are the
  // same text.
  OptionSpec spec = StrOpt(name, arg, field, help);
  spec.set = [=](ServerConfig& c, const std::string& v, std::string*) {
    c.*field = v;
    c.*given = true;
    return true;
  };
  return spec;
}

// Given alone on the command line it receives "true". In a file or as --name=value it takes any
// word ParseBool knows.
OptionSpec BoolOpt(const char* name, bool ServerConfig::*field, const std::string& help) {
  return {name, nullptr, help,
          [=](ServerConfig& c, const std::string& v, std::string* err) {
            if (!ParseBool(v, &(c.*field))) {
              *err = "--" + std::string(name) + " wants true or false, not '" + v + "'";
              return false;
            }
            return true;
          },
          [=](const ServerConfig& c) {
            return std::string(c.*field ? "on" : "off");
          }};
}

// Maps two fixed words onto one flag: for db-sync, full sets fullSync and normal clears it; for
// time-zone, utc sets utcTimes. Any other word, including a change of case, is refused.
OptionSpec ChoiceOpt(const char* name, const char* arg, bool ServerConfig::*field, const char* whenTrue,
                     const char* whenFalse, const std::string& help) {
  return {name, arg, help,
          [=](ServerConfig& c, const std::string& v, std::string* err) {
            if (v == whenTrue) return c.*field = true, true;
            if (v == whenFalse) return c.*field = false, true;
            *err = "--" + std::string(name) + " wants " + whenTrue + " or " + whenFalse + ", not '" + v + "'";
            return false;
          },
          [=](const ServerConfig& c) {
            return std::string(c.*field ? whenTrue : whenFalse);
          }};
}

const std::vector<OptionSpec>& Options() {
  // Built once on first use and never changed, so FindOption's pointers into it stay valid for the
  // whole run. The order here is the order of the help text. Names are searched front to back, so
  // a name listed twice would only ever reach its first entry.
  static const std::vector<OptionSpec> kOptions = {
      StrOpt("bind", "ADDR", &ServerConfig::bind, "address both services listen on"),
      IntOpt("account-port", &ServerConfig::accountPort, 0, 65535, "account service port (0: any free port)"),
      IntOpt("version-port", &ServerConfig::versionPort, 0, 65535, "version service port (0: any free port)"),
      StrOpt("port-file", "FILE", &ServerConfig::portFile,
             "write \"ACCOUNT_PORT VERSION_PORT\" (and \" WEB_PORT\" with the web front on, \" CONSOLE_PORT\" "
             "after it with the console on, the web port -1 when off) here once listening"),
      IntOpt("io-threads", &ServerConfig::ioThreads, 1, 16, "threads running the account and version ports' sockets"),
      IntOpt("web-io-threads", &ServerConfig::webIoThreads, 0, 16,
             "threads running the web and console ports' sockets (TLS included), apart from the account and "
             "version ports', so that no load on the web ports slows those; 0: share the --io-threads"),
      IntOpt("workers", &ServerConfig::workers, 1, 64, "threads answering requests other than password hashing"),
      IntOpt("light-workers", &ServerConfig::lightWorkers, 1, 64,
             "threads of their own for requests that need no database or only read configuration (version checks, "
             "the application configuration), so that a stalled database does not hold them up"),
      IntOpt("hash-workers", &ServerConfig::hashWorkers, 1, 64,
             "threads hashing passwords (sign-in, registration); each uses --pwhash-mem-kib while it runs"),
      IntOpt("max-connections", &ServerConfig::maxConnections, 1, 100000,
             "open connections per port; beyond it each new one closes the connection still sending its request "
             "that has made the least progress"),
      IntOpt("max-connections-per-address", &ServerConfig::maxConnectionsPerAddress, 0, 100000,
             "open connections per port from one client address (IPv6: one /64); more are closed at once; 0: no cap"),
      IntOpt("max-connections-per-prefix", &ServerConfig::maxConnectionsPerPrefix, 0, 100000,
             "open connections per port from one network: an IPv4 /24, an IPv6 /56 and /48 (NAT64 and mapped "
             "addresses count as IPv4); more are closed at once; 0: no cap"),
      IntOpt("body-timeout-ms", &ServerConfig::bodyTimeoutMs, 50, 600000,
             "time a client has, once the header of its request is in, to send the rest"),
      IntOpt("first-bytes-timeout-ms", &ServerConfig::firstBytesTimeoutMs, 50, 600000,
             "time a new connection has to send the header of its request"),
      IntOpt("request-timeout-ms", &ServerConfig::requestTimeoutMs, 50, 600000,
             "time a client has to send its whole request, and to take the reply"),
      IntOpt("request-deadline-ms", &ServerConfig::requestDeadlineMs, 0, 600000,
             "time to work on a request once it is read: one still waiting for a worker then is answered as when "
             "the database is unreachable without being begun, and its database work (the wait for a connection, "
             "each lock and statement) is cancelled and rolled back then, answered the same way; a sign-in's or "
             "registration's work after its password hash gets this long again from the hash's start; 0: none"),
      IntOpt("shutdown-grace-ms", &ServerConfig::shutdownGraceMs, 0, 60000,
             "on SIGTERM/SIGINT, time in which requests already received are still begun and answered"),
      StrOpt("proxy-from", "LIST", &ServerConfig::proxyFrom,
             "addresses or networks (a.b.c.d/n, x::/n, comma-separated) of proxies whose connections start with a "
             "PROXY protocol v1 or v2 header naming the client; no one else may send one; on the web port: "
             "proxies whose X-Forwarded-For or Forwarded header names the client"),
      {"web-port", "N|off", "port of the web front (the QR sign-in page); 0: any free port; it binds where --bind says",
       [](ServerConfig& c, const std::string& v, std::string* err) {
         int64_t n = 0;
         // -1 is how off is stored, and the code tests webPort < 0 for it. 0 stays a real setting
         // meaning any free port.
         if (v == "off") return c.webPort = -1, true;
         if (ParseInt(v, &n) && n >= 0 && n <= 65535) return c.webPort = n, true;
         *err = "--web-port wants off or a port from 0 to 65535, not '" + v + "'";
         return false;
       },
       [](const ServerConfig& c) {
         return c.webPort < 0 ? std::string("off") : std::to_string(c.webPort);
       }},
      StrOpt("web-url", "URL", &ServerConfig::webUrl,
             "address phones reach the web front at, such as https://login.example.net (behind a reverse proxy); "
             "empty: http(s)://BIND:WEB-PORT"),
      StrOpt("web-tls-cert", "FILE", &ServerConfig::webTlsCert,
             "PEM certificate (chain) with which the web front serves HTTPS itself; needs --web-tls-key"),
      StrOpt("web-tls-key", "FILE", &ServerConfig::webTlsKey, "PEM private key of --web-tls-cert"),
      {"console-port", "N|off",
       "port of the operators' web console; 0: any free port; it binds where --console-address says, with the "
       "web front's TLS and proxy settings",
       [](ServerConfig& c, const std::string& v, std::string* err) {
         int64_t n = 0;
         // Stored as -1 like the web port. ValidateConfig's clash checks skip 0, the any-free-port
         // choice.
         if (v == "off") return c.consolePort = -1, true;
         if (ParseInt(v, &n) && n >= 0 && n <= 65535) return c.consolePort = n, true;
         *err = "--console-port wants off or a port from 0 to 65535, not '" + v + "'";
         return false;
       },
       [](const ServerConfig& c) {
         return c.consolePort < 0 ? std::string("off") : std::to_string(c.consolePort);
       }},
      StrOpt("console-address", "ADDR", &ServerConfig::consoleAddress,
             "address the web console listens on; keep it on loopback or a management network"),
      IntOpt("tls-handshake-timeout-ms", &ServerConfig::tlsHandshakeTimeoutMs, 50, 600000,
             "time a connection to a web port served over TLS has to finish its handshake"),
      IntOpt("web-gets-per-minute", &ServerConfig::webGetsPerMinute, 0, 1000000,
             "GET requests (pages, health checks, static files) per client address and web port, also the most "
             "saved up; more get a 429 page; 0: no limit"),
      IntOpt("console-idle-minutes", &ServerConfig::consoleIdleMinutes, 1, 1440,
             "a console session ends after this long without a request"),
      StrOpt("client-charset", "CHARSET", &ServerConfig::clientCharset,
             "code page of the clients' names and passwords (iconv name); the sign-in page converts to it"),
      StrOpt("metrics-from", "LIST", &ServerConfig::metricsFrom,
             "addresses or networks (comma-separated) that may read the web front's /metrics (Prometheus text "
             "format); behind a proxy of --proxy-from, the client it names must be in it; everyone else gets 404; "
             "empty: nobody. /livez and /readyz are open to all"),
      IntOpt("hash-queue", &ServerConfig::hashQueue, 1, 100000,
             "password hashes admitted and not yet done; further sign-ins and registrations are refused"),
      IntOpt("known-hash-reserve", &ServerConfig::knownHashReserve, 0, 100000,
             "places beyond --hash-queue that only sign-ins from an address that signed in to the account before "
             "may take"),
      IntOpt("address-hash-queue", &ServerConfig::addressHashQueue, 0, 100000,
             "of those, from one client address; 0: no cap of its own"),
      IntOpt("hashes-per-minute", &ServerConfig::hashesPerMinute, 0, 1000000,
             "password hashes (sign-ins of existing users, registrations) per client address, also the most "
             "saved up; 0: no limit"),
      IntOpt("account-free-failures", &ServerConfig::accountFreeFailures, 0, 1000000,
             "failed sign-ins of one account before each further one makes it wait 1, 2, 4 ... seconds"),
      IntOpt("address-free-failures", &ServerConfig::addressFreeFailures, 0, 1000000,
             "failed sign-ins from one client address before each further one makes it wait 1, 2, 4 ... seconds"),
      IntOpt("failure-backoff-max-seconds", &ServerConfig::failureBackoffMaxSeconds, 0, 86400,
             "longest wait after failed sign-ins; 0: no back-off"),
      IntOpt("registrations-per-hour", &ServerConfig::registrationsPerHour, 0, 1000000,
             "registrations per client address; 0: no limit"),
      IntOpt("listens-per-minute", &ServerConfig::listensPerMinute, 0, 1000000,
             "QR-login listens opened per client address; 0: no limit"),
      IntOpt("listens-per-minute-per-prefix", &ServerConfig::listensPrefixPerMinute, 0, 1000000,
             "the same per network (IPv4 /24, IPv6 /56 and /48); 0: no limit"),
      IntOpt("max-listens", &ServerConfig::maxListens, 0, 100000000,
             "QR-login listens kept at most (live and recently ended); when full, each new one removes the oldest "
             "listen that was never polled; 0: no limit"),
      IntOpt("orders-per-hour", &ServerConfig::ordersPerHour, 0, 1000000,
             "payment order requests per client address; 0: no limit"),
      IntOpt("cheap-per-minute", &ServerConfig::cheapPerMinute, 0, 1000000,
             "answers to sign-ins of unknown names, registrations of taken names, sign-outs and version checks "
             "per client address, also the most saved up; beyond it they are refused; 0: no limit"),
      IntOpt("cheap-per-minute-per-prefix", &ServerConfig::cheapPrefixPerMinute, 0, 10000000,
             "the same per network (IPv4 /24, IPv6 /56 and /48); 0: no limit"),
      IntOpt("throttle-delay-ms", &ServerConfig::throttleDelayMs, 0, 60000,
             "a request refused by one of these limits is answered only after this long, so that a flood runs no "
             "faster than its connections allow"),
      IntOpt("sign-in-floor-ms", &ServerConfig::signInFloorMs, 0, 60000,
             "every sign-in is answered no sooner than this after its request, checked or refused, so that the "
             "time tells a guesser nothing"),
      IntOpt("sign-in-jitter-ms", &ServerConfig::signInJitterMs, 0, 60000, "plus a random wait of up to this"),
      IntOpt("tracked-addresses", &ServerConfig::trackedAddresses, 16, 10000000,
             "client addresses and accounts each limit remembers at most"),
      IntOpt("purge-seconds", &ServerConfig::purgeSeconds, 1, 86400,
             "period of the purge of expired sessions, listens and unpaid orders"),
      StrOpt("db", "FILE|URI", &ServerConfig::db,
             "SQLite database file (created when missing), or a PostgreSQL database as "
             "postgresql://[USER@]HOST[:PORT]/DBNAME[?PARAM=VALUE...] shared by any number of instances; "
             "what the URI leaves out comes from PGHOST, PGPORT, PGUSER, PGPASSWORD, PGPASSFILE, ...; "
             "the schema is created and upgraded on start"),
      IntOpt("db-pool-size", &ServerConfig::dbPoolSize, 1, 1000,
             "database connections this instance opens at most (each PostgreSQL instance counts "
             "against the server's max_connections)"),
      IntOpt("db-statement-timeout-ms", &ServerConfig::dbStatementTimeoutMs, 0, 3600000,
             "PostgreSQL: a statement running longer fails its request, answered as when the database is "
             "unreachable; 0: the database's own setting"),
      IntOpt("db-lock-timeout-ms", &ServerConfig::dbLockTimeoutMs, 0, 3600000,
             "PostgreSQL: a statement waiting longer for a lock fails its request the same way; 0: the database's "
             "own setting"),
      ChoiceOpt("db-sync", "full|normal", &ServerConfig::fullSync, "full", "normal",
                "SQLite: full: every commit reaches the disk before the reply; normal: survives a crash of "
                "the server, not of the machine (PostgreSQL follows its own synchronous_commit)"),
      IntOpt("pwhash-ops", &ServerConfig::pwhashOps, 1, 32, "argon2id passes"),
      IntOpt("pwhash-mem-kib", &ServerConfig::pwhashMemKib, 8, 4 * 1024 * 1024, "argon2id memory in KiB"),
      IntOpt("token-days", &ServerConfig::tokenDays, 1, 3650, "days a login token stays valid after its last use"),
      IntOpt("max-sessions-per-user", &ServerConfig::maxSessionsPerUser, 0, 1000000,
             "login sessions one user keeps; a new one ends the oldest beyond this; 0: no cap"),
      GivenStrOpt("qr-uri", "URI", &ServerConfig::qrUri, &ServerConfig::qrUriGiven,
                  "QR-login URI, sent percent-encoded (at most " + Num(kQrUriMax) +
                      " bytes encoded); the sign-in page sends the phone there after confirming; with the web front "
                      "on and this not set: WEB-URL/qrlogin/done"),
      GivenStrOpt("qr-uri-format", "FORMAT", &ServerConfig::qrUriFormat, &ServerConfig::qrUriFormatGiven,
                  "QR-login text format: exactly three %s (listen tag, URI, content), %% for a percent sign; at most " +
                      Num(kQrFormatMax) +
                      " bytes; with the web front on and this not set: WEB-URL/qrlogin?tag=%s&redirect=%s&state=%s"),
      StrOpt("app-text", "TEXT", &ServerConfig::appText,
             "text of the configuration reply (at most " + Num(kAppTextMax) + " bytes)"),
      StrOpt("pay-host", "HOST", &ServerConfig::payHost, "payment page host; the client opens https://HOST/PATH"),
      StrOpt("pay-path", "PATH", &ServerConfig::payPath, "payment page path (no '?' or '#')"),
      IntOpt("pay-switch", &ServerConfig::paySwitch, 0, INT64_MAX, "0: the client uses the payment page"),
      IntOpt("qr-poll-seconds", &ServerConfig::qrPollSeconds, 1, 3600, "QR-login poll interval told to clients"),
      IntOpt("qr-idle-seconds", &ServerConfig::qrIdleSeconds, 1, 86400,
             "a QR-login listen nobody polled for this long expires"),
      IntOpt("qr-max-seconds", &ServerConfig::qrMaxSeconds, 1, 7 * 86400, "longest life of a QR-login listen"),
      IntOpt("qr-dead-poll-seconds", &ServerConfig::qrDeadPollSeconds, 1, 86400,
             "poll interval told to clients whose listen expired or is unknown"),
      StrOpt("order-head", "TEXT", &ServerConfig::orderHead,
             "order prefix before the " + Num(kOrderSerialDigits) + "-digit serial (1 to " + Num(kOrderHeadMax) +
                 " of A-Z a-z 0-9 _ -)"),
      StrOpt("order-text1", "UTF8", &ServerConfig::orderText1,
             "payment order text 1 (at most " + Num(kOrderText1Max) + " bytes)"),
      StrOpt("order-text2", "UTF8", &ServerConfig::orderText2,
             "payment order text 2 (at most " + Num(kOrderText2Max) + " bytes)"),
      IntOpt("pay-poll-seconds", &ServerConfig::payPollSeconds, 1, 3600, "payment-state poll interval told to clients"),
      StrOpt("pay-currency", "CODE", &ServerConfig::payCurrency, "currency of the prices (three letters A-Z)"),
      StrOpt("pay-sandbox-secret", "SECRET", &ServerConfig::paySandboxSecret,
             "turns the sandbox payment provider on, never with pay-relay-secret; signs its notifications"),
      StrOpt("pay-relay-secret", "SECRET", &ServerConfig::payRelaySecret,
             "turns the relay payment provider on; checks its notifications (at least 16 bytes)"),
      StrOpt("pay-relay-url", "URL", &ServerConfig::payRelayUrl, "the relay's checkout address (http:// or https://)"),
      IntOpt("order-reuse-hours", &ServerConfig::orderReuseHours, 0, 24 * 365,
             "an unpaid order younger than this is offered again"),
      IntOpt("price-monthly", &ServerConfig::priceMonthly, 0, 999999999,
             "monthly price in hundredths, for a new database (then: admin set-prices)"),
      IntOpt("price-yearly", &ServerConfig::priceYearly, 0, 999999999,
             "yearly price in hundredths, for a new database (then: admin set-prices)"),
      ChoiceOpt("time-zone", "local|utc", &ServerConfig::utcTimes, "utc", "local",
                "zone of the membership start sent to clients"),
      BoolOpt("demo", &ServerConfig::demo, "confirm QR logins (as new users) and pay orders by itself"),
      BoolOpt("demo-confirm", &ServerConfig::demoConfirm,
              "demo mode: also confirm QR sign-ins; off: they wait for a phone on the web front (--web-port)"),
      BoolOpt("demo-pay", &ServerConfig::demoPay,
              "demo mode: also pay open orders; off: they wait for a payment provider's notification"),
      IntOpt("demo-delay-seconds", &ServerConfig::demoDelaySeconds, 0, 3600,
             "demo mode: age of a listen or order before it is confirmed or paid"),
      IntOpt("demo-plan", &ServerConfig::demoPlan, 0, 1, "demo mode: plan paid (0 monthly, 1 yearly)"),
      {"log-level", "LEVEL", "debug, info, warn, error or off",
       [](ServerConfig& c, const std::string& v, std::string* err) {
         if (ParseLogLevel(v, &c.logLevel)) return true;
         *err = "--log-level wants debug, info, warn, error or off, not '" + v + "'";
         return false;
       },
       [](const ServerConfig& c) {
         // The names are indexed by the log level's integer value, so their order must follow the
         // enumerators'.
         static const char* kNames[] = {"debug", "info", "warn", "error", "off"};
         return std::string(kNames[static_cast<int>(c.logLevel)]);
       }},
      IntOpt("log-repeat-seconds", &ServerConfig::logRepeatSeconds, 0, 86400,
             "of the lines of one kind from one address (rejected, timed out, throttled ...) the first is written "
             "and the rest counted into one line per this many seconds; 0: write every line"),
  };
  return kOptions;
}

// A linear search over the table by exact name, without the leading dashes. It returns null for
// unknown names, and for config too, since config is no table entry.
const OptionSpec* FindOption(const std::string& name) {
  for (const auto& o : Options()) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Also strips carriage returns, so lines of a file with CRLF endings lose them.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// True when every byte is an ASCII letter, a digit or one of allowedPunct. An empty string passes,
// so callers that need text must test for empty on their own, as the pay-host check does.
bool AllOf(const std::string& s, const char* allowedPunct) {
  for (char c : s) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && !std::strchr(allowedPunct, c)) return false;
  }
  return true;
}

}  // namespace

// Serves file lines and flags alike, so both accept the same names and values. An unknown name
// fails before any setter runs, and otherwise the setter writes its own message naming the option.
bool ApplyOption(ServerConfig* config, const std::string& name, const std::string& value, std::string* error) {
  const OptionSpec* spec = FindOption(name);
  if (!spec) {
    *error = "unknown option '" + name + "' (see --help)";
    return false;
  }
  return spec->set(*config, value, error);
}

// Applies lines in order and stops at the first bad one, leaving the lines before it already
// applied to config. Only a line whose first non-blank byte is '#' or ';' is a comment. Text after
// a value, '#' included, stays part of the value.
bool LoadConfigText(const std::string& text, const std::string& origin, ServerConfig* config, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    // Split at the first '=', so a value may itself hold '=' signs, as a URI query does.
    size_t eq = t.find('=');
    // Line numbers count from 1 and include blank and comment lines, so they match an editor's.
    std::string where = origin + ":" + std::to_string(number) + ": ";
    if (eq == std::string::npos) {
      *error = where + "expected 'name = value'";
      return false;
    }
    std::string name = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    // Quotes keep spaces at either end (and '#') as part of the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // config is refused with its own message, so that one file cannot lead to another.
    if (name == "config") {
      *error = where + "a configuration file cannot name another one";
      return false;
    }
    std::string why;
    if (!ApplyOption(config, name, value, &why)) {
      *error = where + why;
      return false;
    }
  }
  return true;
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error) {
  // Split the flags from an "admin ..." tail first, and find --config, which
  // is read before the other flags so that flags override the file.
  std::vector<std::pair<std::string, std::string>> flags;
  std::string configPath;
  // Flags are only collected in this pass. A later --config replaces an earlier one, and repeated
  // flags are applied in order, so the last of them wins.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Asking for help only marks it; parsing goes on, so flags after it are still checked.
    if (arg == "-h" || arg == "--help") {
      out->help = true;
      continue;
    }
    // Everything after admin is passed on as given, flags included, and is neither checked nor
    // applied here.
    if (arg == "admin") {
      out->admin = true;
      for (int k = i + 1; k < argc; ++k) out->adminArgs.push_back(argv[k]);
      break;
    }
    // Only the --name forms are accepted; single-dash options other than -h are refused.
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument '" + arg + "' (see --help)";
      return false;
    }
    std::string name = arg.substr(2), value;
    size_t eq = name.find('=');
    // Split at the first '=', so a value may hold more of them.
    bool hasValue = eq != std::string::npos;
    if (hasValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // config has no spec, so the switch test below treats it as taking a value.
    const OptionSpec* spec = name == "config" ? nullptr : FindOption(name);
    if (name != "config" && !spec) {
      *error = "unknown option '--" + name + "' (see --help)";
      return false;
    }
    if (!hasValue) {
      // A switch never takes the next argument: '--demo false' leaves 'false' to be refused as an
      // unexpected argument, while '--demo=false' works.
      if (spec && !spec->arg) {
        value = "true";  // a switch given alone
      } else if (i + 1 < argc) {
        // Any next argument is taken as the value, even one that starts with '--'.
        value = argv[++i];
      } else {
        *error = "option '--" + name + "' needs a value";
        return false;
      }
    }
    if (name == "config") {
      configPath = value;
    } else {
      flags.emplace_back(name, value);
    }
  }
  // An empty path, as given by '--config=', reads no file.
  if (!configPath.empty()) {
    // Read in binary so that nothing is translated; carriage returns are then left to Trim.
    std::ifstream file(configPath, std::ios::binary);
    if (!file) {
      *error = "cannot read configuration file '" + configPath + "'";
      return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    // Its errors carry the file's path and line number as their origin.
    if (!LoadConfigText(text.str(), configPath, &out->config, error)) return false;
  }
  // Stops at the first flag that fails; the flags before it are already in out->config.
  for (const auto& flag : flags) {
    if (!ApplyOption(&out->config, flag.first, flag.second, error)) return false;
  }
  return true;
}

// Keeps letters, digits and '-', '.', '_' and '~', and writes every other byte as '%' and two
// uppercase hex digits. Multi-byte UTF-8 is encoded byte by byte, so 'a b/' becomes 'a%20b%2F',
// and the result is at most three times the input's length.
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c is unsigned, so c >> 4 and c & 15 both index 0..15 of the table.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Walks the format once, and each '%' is consumed together with the byte after it. So '%%' counts
// nothing, and '%%s' is a literal percent sign followed by 's', not a conversion. A '%' at the
// very end has no byte after it and is refused. '%s%%%s%s' holds three conversions and passes.
bool CheckQrFormat(const std::string& format, std::string* why) {
  int strings = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (next == 's') {
      ++strings;
    } else if (next != '%') {
      *why = "has a conversion other than %s or %% at byte " + std::to_string(i);
      return false;
    }
    ++i;
  }
  if (strings != 3) {
    *why = "must hold exactly three %s, has " + std::to_string(strings);
    return false;
  }
  return true;
}

std::string WebBaseUrl(const ServerConfig& config, uint16_t webPort) {
  if (!config.webUrl.empty()) {
    std::string url = config.webUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  }
  bool tls = !config.webTlsCert.empty();
  std::string host = config.bind.find(':') != std::string::npos ? "[" + config.bind + "]" : config.bind;
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(webPort);
}

// Does nothing with the web front off. Otherwise it fills only the fields the operator did not
// set, so an explicit qr-uri or qr-uri-format is kept. The port is passed in rather than read from
// config, which may hold 0 for any free port.
void LeadQrToWebFront(ServerConfig* config, uint16_t webPort) {
  if (config->webPort < 0) return;
  std::string base = WebBaseUrl(*config, webPort);
  if (!config->qrUriGiven) config->qrUri = base + "/qrlogin/done";
  if (!config->qrUriFormatGiven) config->qrUriFormat = base + "/qrlogin?tag=%s&redirect=%s&state=%s";
}

// Collects every problem instead of stopping at the first, so one run reports them all; an empty
// result means the settings pass. It checks a copy with the QR defaults filled in the way
// LeadQrToWebFront fills them, so the derived texts are held to the wire limits too.
std::vector<std::string> ValidateConfig(const ServerConfig& given) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& p) {
    problems.push_back(p);
  };
  // What the client will be sent, with the longest port the web front can get.
  ServerConfig c = given;
  // 65535 has the most digits a port can have, so a derived text that fits here fits with any real
  // port.
  LeadQrToWebFront(&c, 65535);
  if (c.webPort >= 0) {
    // Only these wildcard spellings count. A URL built from them names no host a phone can reach,
    // which matters only while some QR default is still derived from it.
    bool anyAddress = c.bind == "0.0.0.0" || c.bind == "::" || c.bind == "[::]";
    if (c.webUrl.empty() && anyAddress && (!c.qrUriGiven || !c.qrUriFormatGiven))
      problem("web-url must say where phones reach the web front when bind is " + c.bind);
    if (!c.webUrl.empty() && c.webUrl.rfind("https://", 0) != 0 && c.webUrl.rfind("http://", 0) != 0)
      problem("web-url must start with https:// or http://");
    if (!c.webUrl.empty() && c.webUrl.find_first_of("?#%&\"\\<> ") != std::string::npos)
      problem("web-url must be a plain address without query, fragment or quotes");
    if (c.webTlsCert.empty() != c.webTlsKey.empty()) problem("web-tls-cert and web-tls-key go together");
    // 0 asks for any free port, so it cannot clash and is left out of the comparison.
    if (c.webPort != 0 && (c.webPort == c.accountPort || c.webPort == c.versionPort))
      problem("web-port is the port of another service");
    // The QR text carries the URI raw inside the query; the sign-in page
    // reads it back only when nothing in it ends or escapes the parameter.
    if (!c.qrUriFormatGiven && c.qrUri.find_first_of("&#+% ") != std::string::npos)
      problem("qr-uri must not hold '&', '#', '+', '%' or spaces while it is sent through the sign-in page");
  }
  if (c.consolePort >= 0) {
    // The console uses the web front's TLS settings. The pair is checked here only when the web
    // block above did not check it, so the problem is listed once.
    if (c.webPort < 0 && c.webTlsCert.empty() != c.webTlsKey.empty())
      problem("web-tls-cert and web-tls-key go together");
    if (c.consolePort != 0 &&
        (c.consolePort == c.accountPort || c.consolePort == c.versionPort || c.consolePort == c.webPort))
      problem("console-port is the port of another service");
  }
  if (c.accountPort != 0 && c.accountPort == c.versionPort) problem("account-port and version-port are the same");
  if (c.db.empty()) problem("db is empty");
  // Measured after encoding, the form it is sent in; each byte outside the unreserved set takes
  // three.
  if (PercentEncode(c.qrUri).size() > kQrUriMax)
    problem("qr-uri is longer than " + Num(kQrUriMax) + " bytes once percent-encoded");
  std::string why;
  // The format is measured as given, unlike qr-uri, which is measured encoded.
  if (c.qrUriFormat.size() > kQrFormatMax) problem("qr-uri-format is longer than " + Num(kQrFormatMax) + " bytes");
  if (!CheckQrFormat(c.qrUriFormat, &why)) problem("qr-uri-format " + why);
  if (c.appText.size() > kAppTextMax) problem("app-text is longer than " + Num(kAppTextMax) + " bytes");
  // '[', ']' and ':' are allowed so that a bracketed IPv6 address or a port can appear.
  if (c.payHost.empty() || c.payHost.size() > kPayHostMax || !AllOf(c.payHost, ".-:[]"))
    problem("pay-host must be 1 to " + Num(kPayHostMax) + " characters of a host name or address");
  if (c.payPath.size() > kPayPathMax || !AllOf(c.payPath, "-._~/!$&'()*+,;=:@%"))
    problem("pay-path must be at most " + Num(kPayPathMax) + " URL path characters (no '?', '#' or spaces)");
  if (std::strlen("https://") + c.payHost.size() + 1 + c.payPath.size() > kPayUrlMax)
    problem("https://pay-host/pay-path is longer than the " + Num(kPayUrlMax) + " characters the client keeps");
  if (c.webPort >= 0) {
    // The web front serves the pay page at /PATH, decoded, beside its own pages.
    for (const char* own : {"qrlogin", "notify", "sandbox", "static", "metrics", "livez", "readyz"}) {
      std::string name(own);
      if (c.payPath == name || c.payPath.rfind(name + "/", 0) == 0)
        problem("pay-path must not be one of the web front's own paths (" + name + ")");
    }
    // The path is served decoded, so '%' escapes are refused here, and an empty path is refused
    // too.
    if (c.payPath.find('%') != std::string::npos || c.payPath.empty())
      problem("pay-path must be a plain path without '%' when the web front serves it");
  }
  // Exactly three uppercase ASCII letters, so 'usd' is refused.
  if (c.payCurrency.size() != 3 ||
      !std::all_of(c.payCurrency.begin(), c.payCurrency.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
    problem("pay-currency must be three letters A-Z");
  // An empty secret leaves the provider off, so the length rule applies only to a secret that is
  // set.
  if (!c.paySandboxSecret.empty() && c.paySandboxSecret.size() < 16)
    problem("pay-sandbox-secret must be at least 16 bytes");
  if (!c.payRelaySecret.empty() && c.payRelaySecret.size() < 16) problem("pay-relay-secret must be at least 16 bytes");
  if (!c.payRelaySecret.empty() && c.payRelayUrl.rfind("https://", 0) != 0 && c.payRelayUrl.rfind("http://", 0) != 0)
    problem("pay-relay-secret wants pay-relay-url, an http:// or https:// address");
  // The sandbox pays any order for nothing: beside a provider that takes
  // real money it would be a free way around it, so the server refuses to
  // start with both rather than guess which one was meant.
  if (!c.paySandboxSecret.empty() && !c.payRelaySecret.empty())
    problem("pay-sandbox-secret and pay-relay-secret exclude each other: the sandbox pays for nothing");
  if (c.orderHead.empty() || c.orderHead.size() > kOrderHeadMax || !AllOf(c.orderHead, "_-"))
    problem("order-head must be 1 to " + Num(kOrderHeadMax) + " characters of A-Z a-z 0-9 _ -");
  if (c.orderText1.size() > kOrderText1Max || !ValidUtf8(c.orderText1, false))
    problem("order-text1 must be UTF-8 of at most " + Num(kOrderText1Max) + " bytes");
  if (c.orderText2.size() > kOrderText2Max || !ValidUtf8(c.orderText2, false))
    problem("order-text2 must be UTF-8 of at most " + Num(kOrderText2Max) + " bytes");
  // Parsed only to report errors, and the lists are then discarded. Each failing check overwrites
  // why before it is read.
  NetworkList proxies;
  if (!proxies.Parse(c.proxyFrom, &why)) problem("proxy-from: " + why);
  NetworkList metricsFrom;
  if (!metricsFrom.Parse(c.metricsFrom, &why)) problem("metrics-from: " + why);
  return problems;
}

// Lists the options in table order. Each default is shown through its show function on a
// default-constructed ServerConfig, so the defaults in the text are those of the struct.
std::string HelpText() {
  std::ostringstream out;
  out << "usage: vomsa-server [OPTIONS]                 run the account and version services\n"
         "       vomsa-server [OPTIONS] admin COMMAND   operate on the database (see 'admin help')\n"
         "\n"
         "Options are read from --config FILE (lines 'name = value', '#' starts a comment,\n"
         "\"quotes\" keep spaces) and then from the command line, which wins.\n"
         "\n"
         "  --config FILE\n      configuration file\n"
         "  -h, --help\n      this text\n";
  ServerConfig defaults;
  for (const auto& o : Options()) {
    out << "  --" << o.name;
    if (o.arg) out << ' ' << o.arg;
    out << "\n      " << o.help << " [default: " << o.show(defaults) << "]\n";
  }
  out << "\nAt start the soft descriptor limit (ulimit -n) is raised to the hard one; the server refuses to\n"
         "start when it is below max-connections x ports + 3 x db-pool-size + 2 x ports + 64, where ports\n"
         "counts the account and version ports and the web and console ports when on.\n";
  out << "\nSIGTERM or SIGINT stops accepting, answers the requests already received and exits.\n";
  return out.str();
}

}  // namespace vsrv
