// Requests per second and latency of sign-in and membership queries against
// the reference server, next to a baseline server that answers every framed
// request with a fixed reply, with 1, 8 and 64 concurrent clients. Loopback
// only; each run is bounded in time and in requests.
//
//   server_bench [--seconds S] [--max-requests N] [--pwhash-ops N]
//                [--pwhash-mem-kib N] [--workers N] [--db-sync full|normal]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BaselineServer.h"
#include "channel/WireFormat.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/Secrets.h"
#include "server/Server.h"
#include "server/Store.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One exchange: connect, send, read to the end. The reply size, or -1.
int Exchange(uint16_t port, const Bytes& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    uint8_t buf[1024];
    size = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      size += static_cast<int>(n);
    }
  }
  ::close(fd);
  return size;
}

template <typename Record>
Bytes ToBytes(const Record& r) {
  Bytes b(sizeof(r));
  std::memcpy(b.data(), &r, sizeof(r));
  return b;
}

wire::AccountRequestBase Base(uint16_t kind, uint16_t code, size_t length) {
  wire::AccountRequestBase b{};
  b.header.length = static_cast<int32_t>(length);
  b.header.kind = kind;
  b.header.code = code;
  std::memcpy(b.header.tag, wire::kAccountTag, sizeof(b.header.tag));
  b.appId = 1;
  return b;
}

std::string DigestFor(int client) {
  char digest[33];
  std::snprintf(digest, sizeof(digest), "%032x", 0xabc000 + client);
  return digest;
}

Bytes Register(int client) {
  wire::RegUPRequest r{};
  r.base = Base(wire::kKindRegister, wire::kCodeReqMain, sizeof(r));
  wire::PutText(r.name, sizeof(r.name), ("bench" + std::to_string(client)).c_str());
  std::memcpy(r.digest, DigestFor(client).data(), sizeof(r.digest));
  return ToBytes(r);
}

Bytes Login(int client) {
  wire::LoginUPRequest r{};
  r.base = Base(wire::kKindLogin, wire::kCodeReqMain, sizeof(r));
  wire::PutText(r.name, sizeof(r.name), ("bench" + std::to_string(client)).c_str());
  std::memcpy(r.digest, DigestFor(client).data(), sizeof(r.digest));
  return ToBytes(r);
}

Bytes Membership(int32_t userId, const char* token) {
  wire::TokenRequest r{};
  r.base = Base(wire::kKindVip, wire::kCodeReqMain, sizeof(r));
  r.userId = userId;
  std::memcpy(r.token, token, sizeof(r.token));
  return ToBytes(r);
}

struct RunResult {
  double perSecond = 0;
  double p50Ms = 0, p99Ms = 0;
  long ok = 0, failed = 0;
};

// `clients` threads send their own request over and over until the time or
// the request budget is used up.
RunResult Run(uint16_t port, const std::vector<Bytes>& requests, int clients, int expectSize, double seconds,
              long maxRequests) {
  std::atomic<long> budget{maxRequests};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<long> failed{0};
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const Bytes& request = requests[static_cast<size_t>(c) % requests.size()];
      while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
        auto t0 = Clock::now();
        int size = Exchange(port, request);
        auto t1 = Clock::now();
        if (size == expectSize) {
          latencies[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  RunResult r;
  r.ok = static_cast<long>(all.size());
  r.failed = failed;
  r.perSecond = elapsed > 0 ? r.ok / elapsed : 0;
  if (!all.empty()) {
    r.p50Ms = all[all.size() / 2];
    r.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return r;
}

struct Options {
  double seconds = 2;
  long maxRequests = 20000;
  vsrv::ServerConfig config;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return false;
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    std::string error;
    if (a == "--seconds") {
      o->seconds = std::max(0.1, std::min(60.0, std::atof(v.c_str())));
    } else if (a == "--max-requests") {
      o->maxRequests = std::max(1L, std::min(1000000L, std::atol(v.c_str())));
    } else if (a.rfind("--", 0) != 0 || !vsrv::ApplyOption(&o->config, a.substr(2), v, &error)) {
      std::cerr << (error.empty() ? "unknown option " + a : error) << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_bench [--seconds S] [--max-requests N] [--pwhash-ops N] [--pwhash-mem-kib N]\n"
                 "                    [--workers N] [--db-sync full|normal]\n"
                 "Defaults: 2 s and at most 20000 requests per run, the server's production settings.\n";
    return 2;
  }
  if (!vsrv::InitSecrets()) return 1;
  std::string dir = (std::filesystem::temp_directory_path() / "vomsa-server-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  opt.config.db = dir + "/bench.db";
  opt.config.accountPort = 0;
  opt.config.versionPort = 0;
  opt.config.requestTimeoutMs = 30000;
  opt.config.maxConnections = 1024;

  std::ostringstream quiet;
  vsrv::Logger log(quiet, vsrv::LogLevel::Off);
  int status = 0;
  {
    vsrv::Store store(vsrv::StoreSettingsFor(opt.config));
    vsrv::Server server(opt.config, store, log);
    std::string error;
    if (!server.Open(&error)) {
      std::cerr << error << "\n";
      return 1;
    }
    std::thread serverThread([&] { server.Run(); });
    BaselineServer baseline;

    const int kMaxClients = 64;
    std::vector<Bytes> logins, memberships;
    for (int c = 0; c < kMaxClients; ++c) {
      Exchange(server.AccountPort(), Register(c));
      logins.push_back(Login(c));
    }
    for (int c = 0; c < kMaxClients; ++c) {
      // Sign in once by hand for a token to ask with.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(server.AccountPort());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      wire::LoginUPOkReply ok{};
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        ::send(fd, logins[static_cast<size_t>(c)].data(), logins[static_cast<size_t>(c)].size(), MSG_NOSIGNAL);
        size_t got = 0;
        ssize_t n;
        while (got < sizeof(ok) && (n = ::recv(fd, reinterpret_cast<char*>(&ok) + got, sizeof(ok) - got, 0)) > 0) {
          got += static_cast<size_t>(n);
        }
      }
      ::close(fd);
      memberships.push_back(Membership(ok.userId, ok.token));
    }

    std::printf("argon2id ops=%lld mem=%lld KiB, workers=%lld, db-sync=%s, %.1f s or %ld requests per run\n\n",
                static_cast<long long>(opt.config.pwhashOps), static_cast<long long>(opt.config.pwhashMemKib),
                static_cast<long long>(opt.config.workers), opt.config.fullSync ? "full" : "normal", opt.seconds,
                opt.maxRequests);
    std::printf("%-11s %7s %12s %12s %8s %10s %10s %12s %8s\n", "request", "clients", "server/s", "baseline/s", "ratio",
                "p50 ms", "p99 ms", "base p99 ms", "errors");
    struct Scenario {
      const char* name;
      const std::vector<Bytes>& requests;
      int replySize;
    } scenarios[] = {{"sign-in", logins, static_cast<int>(sizeof(wire::LoginUPOkReply))},
                     {"membership", memberships, static_cast<int>(sizeof(wire::VipReply))}};
    for (const auto& s : scenarios) {
      for (int clients : {1, 8, 64}) {
        RunResult real = Run(server.AccountPort(), s.requests, clients, s.replySize, opt.seconds, opt.maxRequests);
        RunResult base = Run(baseline.port(), s.requests, clients, static_cast<int>(sizeof(wire::LoginUPOkReply)),
                             opt.seconds, opt.maxRequests);
        std::printf("%-11s %7d %12.0f %12.0f %8.3f %10.2f %10.2f %12.2f %8ld\n", s.name, clients, real.perSecond,
                    base.perSecond, base.perSecond > 0 ? real.perSecond / base.perSecond : 0.0, real.p50Ms, real.p99Ms,
                    base.p99Ms, real.failed + base.failed);
        std::fflush(stdout);
        if (real.failed + base.failed > 0) status = 1;
      }
    }
    server.Stop();
    serverThread.join();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
