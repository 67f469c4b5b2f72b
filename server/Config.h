#pragma once
// The server's settings: defaults, a "name = value" file and command-line
// flags (flags win), and the checks that keep every value within what the
// wire fields and the client can carry.

#include <cstdint>
#include <string>
#include <vector>

#include "server/Log.h"

namespace vsrv {

struct ServerConfig {
  // network
  std::string bind = "127.0.0.1";
  int64_t accountPort = 17995;
  int64_t versionPort = 17996;
  std::string portFile;  // written with "ACCOUNT VERSION[ WEB]\n" once the ports listen
  int64_t ioThreads = 1;
  int64_t webIoThreads = 1;  // the web and console ports', apart from the binary ports'
  int64_t workers = 4;
  int64_t lightWorkers = 2;               // requests that need no database or only configuration
  int64_t maxConnections = 256;           // per port
  int64_t maxConnectionsPerAddress = 16;  // per port and client address; 0: no cap
  int64_t maxConnectionsPerPrefix = 64;   // per port and IPv4 /24, IPv6 /56 and /48; 0: no cap
  int64_t firstBytesTimeoutMs = 2000;     // the request's header must arrive within this
  int64_t requestTimeoutMs = 5000;        // whole request must arrive (and the reply leave) within this
  int64_t bodyTimeoutMs = 1000;           // the rest of the request after its header
  int64_t requestDeadlineMs = 5000;       // to work on a read request, queue and database included; 0: none
  int64_t shutdownGraceMs = 3000;
  std::string proxyFrom;  // proxies whose PROXY header names the client; empty: none
  // web front (the pages QR codes lead to)
  int64_t webPort = -1;    // -1: off; 0: any free port
  std::string webUrl;      // public address of the web front; empty: from the bind address and port
  std::string webTlsCert;  // PEM certificate chain; with the key, the web front speaks HTTPS itself
  std::string webTlsKey;
  int64_t tlsHandshakeTimeoutMs = 3000;  // web and console ports: the TLS handshake must be done within this
  int64_t webGetsPerMinute = 120;        // web and console ports: GETs per client address; 0: no limit
  // the operators' web console
  int64_t consolePort = -1;                      // -1: off; 0: any free port
  std::string consoleAddress = "127.0.0.1";      // where it binds (not --bind: operators only)
  int64_t consoleIdleMinutes = 30;               // a console session ends after this long without a request
  std::string clientCharset = "CP936";           // code page the clients send names and password digests in
  std::string metricsFrom = "127.0.0.0/8, ::1";  // who may read the web front's /metrics; empty: nobody
  // expensive work and rows anyone can create, per client address
  int64_t hashWorkers = 2;
  int64_t hashQueue = 32;
  int64_t knownHashReserve = 8;
  int64_t addressHashQueue = 4;
  int64_t hashesPerMinute = 30;
  int64_t accountFreeFailures = 5;
  int64_t addressFreeFailures = 20;
  int64_t failureBackoffMaxSeconds = 300;
  int64_t registrationsPerHour = 20;
  int64_t listensPerMinute = 10;
  int64_t listensPrefixPerMinute = 30;
  int64_t maxListens = 100000;
  int64_t ordersPerHour = 60;
  int64_t cheapPerMinute = 120;
  int64_t cheapPrefixPerMinute = 600;
  int64_t trackedAddresses = 65536;
  int64_t throttleDelayMs = 1000;
  int64_t signInFloorMs = 600;   // every sign-in answer leaves no sooner than this after the request
  int64_t signInJitterMs = 300;  // plus a random part up to this
  int64_t purgeSeconds = 60;
  // storage and secrets
  std::string db = "vomsa-server.db";   // SQLite file, or a postgresql:// URI
  bool fullSync = true;                 // SQLite only
  int64_t dbPoolSize = 8;               // database connections at most
  int64_t dbStatementTimeoutMs = 5000;  // PostgreSQL; 0: the database's own
  int64_t dbLockTimeoutMs = 2000;       // PostgreSQL; 0: the database's own
  int64_t pwhashOps = 2;                // argon2id passes
  int64_t pwhashMemKib = 65536;         // argon2id memory
  int64_t tokenDays = 30;
  int64_t maxSessionsPerUser = 20;
  // application configuration reply
  std::string qrUri = "http://127.0.0.1/qrlogin/done";  // sent percent-encoded
  std::string qrUriFormat = "http://127.0.0.1/qrlogin?tag=%s&redirect=%s&state=%s";
  // Whether the two above were set; those not set lead to the web front when it is on.
  bool qrUriGiven = false;
  bool qrUriFormatGiven = false;
  std::string appText = "vomsa";
  std::string payHost = "127.0.0.1";
  std::string payPath = "pay";
  int64_t paySwitch = 0;  // 0: the client uses https://HOST/PATH
  // QR login
  int64_t qrPollSeconds = 3;
  int64_t qrIdleSeconds = 300;
  int64_t qrMaxSeconds = 3600;
  int64_t qrDeadPollSeconds = 60;
  // payment
  std::string orderHead = "VM";
  std::string orderText1 = "Vomsa membership";
  std::string orderText2 =
      "Scan the code of the plan you picked with your payment app. "
      "The membership is extended as soon as the payment arrives.";
  int64_t payPollSeconds = 3;
  std::string payCurrency = "CNY";  // what the prices are in, as notifications name it
  // Payment providers on the web front; each is on once its secret is set
  // (at least 16 bytes, shared with the provider only).
  std::string paySandboxSecret;
  std::string payRelaySecret;
  std::string payRelayUrl;  // the vendor's relay, where the pay page sends buyers
  int64_t orderReuseHours = 24;
  int64_t priceMonthly = 1990;  // seeds a new database only; then `admin set-prices`
  int64_t priceYearly = 19900;
  bool utcTimes = false;  // membership start in UTC instead of the server's zone
  // demo mode
  bool demo = false;
  bool demoConfirm = true;  // demo mode also confirms QR sign-ins (off: a phone does, on the web front)
  bool demoPay = true;      // demo mode also pays open orders (off: a payment provider does, on the pay page)
  int64_t demoDelaySeconds = 4;
  int64_t demoPlan = 0;
  // logging
  LogLevel logLevel = LogLevel::Info;
  int64_t logRepeatSeconds = 60;
};

struct CommandLine {
  ServerConfig config;
  bool help = false;
  std::vector<std::string> adminArgs;  // after the word "admin"; empty: run the servers
  bool admin = false;
};

// False with a message naming the offending option, file line or value.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error);
bool LoadConfigText(const std::string& text, const std::string& origin, ServerConfig* config, std::string* error);
bool ApplyOption(ServerConfig* config, const std::string& name, const std::string& value, std::string* error);
// Every problem of a parsed configuration; empty when it is usable.
std::vector<std::string> ValidateConfig(const ServerConfig& config);
std::string HelpText();

// RFC 3986 percent-encoding: unreserved characters stay, every other byte
// becomes %XX with upper-case digits.
std::string PercentEncode(const std::string& text);
// A QR-login format must hold exactly three %s (tag, URI, content) and no
// other conversion; "%%" stands for a percent sign.
bool CheckQrFormat(const std::string& format, std::string* why);

// The address phones reach the web front at: --web-url, or the bind address
// and the port the web front listens on.
std::string WebBaseUrl(const ServerConfig& config, uint16_t webPort);
// With the web front on, the QR-login URI and format that were not set lead
// to its sign-in page and its "signed in" page.
void LeadQrToWebFront(ServerConfig* config, uint16_t webPort);

}  // namespace vsrv
