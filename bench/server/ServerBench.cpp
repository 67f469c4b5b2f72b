// Requests per second and latency of sign-in and membership queries against
// the reference server, next to a baseline server that answers every framed
// request with a fixed reply, with 1, 8 and 64 concurrent clients. Loopback
// only; each run is bounded in time and in requests.
//
//   server_bench [--seconds S] [--max-requests N] [--pwhash-ops N]
//                [--pwhash-mem-kib N] [--workers N] [--db-sync full|normal]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BaselineServer.h"
#include "BenchClient.h"
#include "channel/WireFormat.h"
#include "server/Config.h"
#include "server/Server.h"

namespace {

using bench::Bytes;
using bench::Clock;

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
        int size = bench::Exchange(port, request);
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
  bench::Latency latency = bench::Summarise(std::move(all));
  RunResult r;
  r.ok = latency.count;
  r.failed = failed;
  r.perSecond = elapsed > 0 ? r.ok / elapsed : 0;
  r.p50Ms = latency.p50Ms;
  r.p99Ms = latency.p99Ms;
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
    } else if (!bench::ApplyServerOption(&o->config, a, v, &error)) {
      std::cerr << error << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Every client here comes from one address: the limits on clients would
  // measure themselves (server_flood_bench measures them).
  opt.config.maxConnectionsPerAddress = 0;
  opt.config.hashesPerMinute = 0;
  opt.config.failureBackoffMaxSeconds = 0;
  opt.config.registrationsPerHour = 0;
  opt.config.hashQueue = 100000;
  opt.config.addressHashQueue = 0;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_bench [--seconds S] [--max-requests N] [--pwhash-ops N] [--pwhash-mem-kib N]\n"
                 "                    [--workers N] [--db-sync full|normal]\n"
                 "Defaults: 2 s and at most 20000 requests per run, the server's production settings.\n";
    return 2;
  }
  opt.config.requestTimeoutMs = 30000;
  opt.config.maxConnections = 1024;

  int status = 0;
  {
    bench::InProcessServer running(opt.config);
    if (!running.error().empty()) {
      std::cerr << running.error() << "\n";
      return 1;
    }
    vsrv::Server& server = running.server();
    BaselineServer baseline;

    const int kMaxClients = 64;
    std::vector<Bytes> logins, memberships;
    for (int c = 0; c < kMaxClients; ++c) {
      std::string name = "bench" + std::to_string(c);
      bench::Exchange(server.AccountPort(), bench::Register(name, bench::DigestFor(c)));
      logins.push_back(bench::Login(name, bench::DigestFor(c)));
      // Sign in once for a token to ask with.
      memberships.push_back(bench::SignedInMembership(server.AccountPort(), name, bench::DigestFor(c)));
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
  }
  return status;
}
