#pragma once
// What the server benchmarks share: a loopback client that can speak from
// any 127.x.y.z address (the server limits per address, so one process can
// be a flood and a bystander at once), request builders and latency
// summaries.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/WireFormat.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/Server.h"
#include "server/Store.h"

namespace bench {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A connected socket from `from` (empty: the system's choice); -1 on failure.
int Connect(uint16_t port, const std::string& from = "");
// One exchange: connect, send, read to the end. The reply size, or -1.
int Exchange(uint16_t port, const Bytes& request, const std::string& from = "", Bytes* reply = nullptr);

Bytes Register(const std::string& name, const std::string& digest);
Bytes Login(const std::string& name, const std::string& digest);
Bytes Membership(int32_t userId, const char* token);
// An account request whose body is one int: 6/5 order configuration (user
// id), 6/6 payment state (order serial).
Bytes IntQuery(uint16_t code, int32_t value);
Bytes Version(int32_t appId);
// 6/1: a QR sign-in listen for `appId`.
Bytes ListenRequest(int32_t appId);
// 32 lower-case hexadecimal characters standing for a password digest.
std::string DigestFor(int n);
// A membership request for `name` signed in from `from`; empty on failure.
Bytes SignedInMembership(uint16_t port, const std::string& name, const std::string& digest,
                         const std::string& from = "");

struct Latency {
  double p50Ms = 0, p99Ms = 0, worstMs = 0;
  long count = 0;
};
Latency Summarise(std::vector<double> millis);
double MillisSince(Clock::time_point start);

// Applies "--name value" pairs to the server's configuration; the benchmark's
// own options are taken out first by the caller. False with a message.
bool ApplyServerOption(vsrv::ServerConfig* config, const std::string& flag, const std::string& value,
                       std::string* error);

// The server, in this process, on free loopback ports with a database in a
// temporary folder; stopped and removed by the destructor. Without a log,
// or with one written to a file there at the configuration's level, so
// that a benchmark can measure how fast it grows.
class InProcessServer {
public:
  explicit InProcessServer(vsrv::ServerConfig config, bool logToFile = false);
  ~InProcessServer();
  // Empty when the server runs; else what went wrong.
  const std::string& error() const { return m_error; }
  vsrv::Server& server() { return *m_server; }
  vsrv::Store& store() { return *m_store; }
  const vsrv::ServerConfig& config() const { return m_config; }
  // The bytes written to the log file so far; 0 without one.
  int64_t LogBytes() const;

private:
  std::string m_folder;
  vsrv::ServerConfig m_config;
  std::ostringstream m_quiet;
  std::ofstream m_logFile;
  std::unique_ptr<vsrv::Logger> m_log;
  std::unique_ptr<vsrv::Store> m_store;
  std::unique_ptr<vsrv::Server> m_server;
  std::thread m_thread;
  std::string m_error;
};

}  // namespace bench
