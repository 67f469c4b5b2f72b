#pragma once
// What the server benchmarks share: a loopback client that can speak from
// any 127.x.y.z address (the server limits per address, so one process can
// be a flood and a bystander at once), request builders and latency
// summaries.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/WireFormat.h"
#include "server/Config.h"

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
Bytes Version(int32_t appId);
// 32 lower-case hexadecimal characters standing for a password digest.
std::string DigestFor(int n);
// A membership request for `name` signed in from `from`; empty on failure.
Bytes SignedInMembership(uint16_t port, const std::string& name, const std::string& digest,
                         const std::string& from = "");

struct Latency {
  double p50Ms = 0, p99Ms = 0;
  long count = 0;
};
Latency Summarise(std::vector<double> millis);
double MillisSince(Clock::time_point start);

// Applies "--name value" pairs to the server's configuration; the benchmark's
// own options are taken out first by the caller. False with a message.
bool ApplyServerOption(vsrv::ServerConfig* config, const std::string& flag, const std::string& value,
                       std::string* error);

// A temporary folder for the benchmark's database, removed at the end.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  bool ok() const { return !m_path.empty(); }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

}  // namespace bench
