// What one flooding client costs everybody else. A bystander (127.0.0.2)
// asks for its membership and for the version, one request after the
// other, first on a quiet server, then while 127.0.0.1 floods it with
// wrong-password sign-ins for one account, then while 127.0.0.1 holds idle
// connections (each sends 2 bytes and waits; a closed one is opened again
// after 100 ms). Prints the bystander's p50/p99 in each phase, their ratio
// to the quiet phase, and how many password hashes the flood was granted
// per second; then the same idle connections spread over 200 addresses on
// 200 networks (127.0.10.10 to 127.0.209.10), each within its own caps,
// with how many connections the ports shed to make room. The server runs
// in-process with its production settings unless options say otherwise,
// except that the budgets of cheap answers are lifted: the bystander asks
// for the version as fast as it can, which they would refuse.
//
//   server_flood_bench [--seconds S] [--flood-clients N] [--idle-connections N] [SERVER OPTIONS]

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "BenchClient.h"
#include "server/Config.h"
#include "server/Server.h"

namespace {

using bench::Bytes;
using bench::Clock;

constexpr const char* kFlooder = "127.0.0.1";
constexpr const char* kBystander = "127.0.0.2";
constexpr const char* kRegistrar = "127.0.0.3";

struct Options {
  double seconds = 3;
  int floodClients = 64;
  int idleConnections = 300;
  vsrv::ServerConfig config;
};

bool Parse(int argc, char** argv, Options* o) {
  o->config.cheapPerMinute = 0;
  o->config.cheapPrefixPerMinute = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h" || i + 1 >= argc) return false;
    std::string v = argv[++i];
    std::string error;
    if (a == "--seconds") {
      o->seconds = std::max(0.5, std::min(120.0, std::atof(v.c_str())));
    } else if (a == "--flood-clients") {
      o->floodClients = std::max(1, std::min(1000, std::atoi(v.c_str())));
    } else if (a == "--idle-connections") {
      o->idleConnections = std::max(1, std::min(5000, std::atoi(v.c_str())));
    } else if (!bench::ApplyServerOption(&o->config, a, v, &error)) {
      std::cerr << error << "\n";
      return false;
    }
  }
  return true;
}

struct BystanderResult {
  bench::Latency membership, version;
  long failed = 0;
};

// The bystander's requests, one after the other, until `stop`.
BystanderResult RunBystander(const vsrv::Server& server, const Bytes& membership, const std::atomic<bool>& stop) {
  Bytes version = bench::Version(1);
  std::vector<double> vipMs, versionMs;
  long failed = 0;
  while (!stop) {
    struct {
      uint16_t port;
      const Bytes& request;
      int replySize;
      std::vector<double>& millis;
    } asks[] = {{server.AccountPort(), membership, static_cast<int>(sizeof(wire::VipReply)), vipMs},
                {server.VersionPort(), version, static_cast<int>(sizeof(wire::LastVerSReply)), versionMs}};
    for (auto& ask : asks) {
      auto t0 = Clock::now();
      if (bench::Exchange(ask.port, ask.request, kBystander) == ask.replySize) {
        ask.millis.push_back(bench::MillisSince(t0));
      } else {
        ++failed;
      }
    }
  }
  return {bench::Summarise(std::move(vipMs)), bench::Summarise(std::move(versionMs)), failed};
}

// Wrong-password sign-ins for one account, as fast as the replies come.
void SignInFlood(uint16_t port, const std::atomic<bool>& stop, std::atomic<long>* replies) {
  Bytes guess = bench::Login("victim", bench::DigestFor(999));
  while (!stop) {
    if (bench::Exchange(port, guess, kFlooder) > 0) ++*replies;
  }
}

// One idle connection after the other: 2 bytes, then silence until the
// server closes it.
void IdleFlood(uint16_t port, const std::atomic<bool>& stop, std::atomic<long>* opened,
               const std::string& from = kFlooder) {
  const uint8_t twoBytes[2] = {76, 0};
  while (!stop) {
    int fd = bench::Connect(port, from);
    if (fd >= 0) {
      ++*opened;
      timeval wait{0, 200 * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
      ::send(fd, twoBytes, sizeof(twoBytes), MSG_NOSIGNAL);
      char byte;
      while (!stop && ::recv(fd, &byte, 1, 0) < 0) {
      }
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void PrintRow(const char* phase, const char* request, const bench::Latency& l, const bench::Latency& quiet,
              const std::string& flood) {
  double r50 = quiet.p50Ms > 0 ? l.p50Ms / quiet.p50Ms : 0, r99 = quiet.p99Ms > 0 ? l.p99Ms / quiet.p99Ms : 0;
  std::printf("%-15s %-11s %8ld %9.2f %9.2f %8.1fx %8.1fx   %s\n", phase, request, l.count, l.p50Ms, l.p99Ms, r50, r99,
              flood.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_flood_bench [--seconds S] [--flood-clients N] [--idle-connections N]\n"
                 "                          [any vomsa-server option, e.g. --hashes-per-minute 0]\n"
                 "Defaults: 3 s per phase, 64 flooding clients, 300 idle connections, the server's production "
                 "settings.\n";
    return 2;
  }
  bench::InProcessServer running(opt.config);
  if (!running.error().empty()) {
    std::cerr << running.error() << "\n";
    return 1;
  }
  vsrv::Server& server = running.server();
  int status = 0;

  bench::Exchange(server.AccountPort(), bench::Register("victim", bench::DigestFor(1)), kRegistrar);
  bench::Exchange(server.AccountPort(), bench::Register("bystander", bench::DigestFor(2)), kRegistrar);
  Bytes membership = bench::SignedInMembership(server.AccountPort(), "bystander", bench::DigestFor(2), kBystander);
  if (membership.empty()) {
    std::cerr << "the bystander could not sign in\n";
    status = 1;
  } else {
    std::printf(
        "argon2id ops=%lld mem=%lld KiB, workers=%lld, hash-workers=%lld, hashes-per-minute=%lld, "
        "max-connections-per-address=%lld, first-bytes-timeout-ms=%lld; %.1f s per phase\n\n",
        static_cast<long long>(opt.config.pwhashOps), static_cast<long long>(opt.config.pwhashMemKib),
        static_cast<long long>(opt.config.workers), static_cast<long long>(opt.config.hashWorkers),
        static_cast<long long>(opt.config.hashesPerMinute), static_cast<long long>(opt.config.maxConnectionsPerAddress),
        static_cast<long long>(opt.config.firstBytesTimeoutMs), opt.seconds);
    std::printf("%-15s %-11s %8s %9s %9s %9s %9s   %s\n", "phase", "bystander", "answered", "p50 ms", "p99 ms",
                "p50/quiet", "p99/quiet", "flood");

    auto phase = [&](auto flood, int threads) {
      std::atomic<bool> stop{false};
      std::vector<std::thread> flooders;
      for (int i = 0; i < threads; ++i) flooders.emplace_back([&, i] { flood(stop, i); });
      BystanderResult result;
      std::thread bystander([&] { result = RunBystander(server, membership, stop); });
      std::this_thread::sleep_for(std::chrono::duration<double>(opt.seconds));
      stop = true;
      bystander.join();
      for (auto& t : flooders) t.join();
      if (result.failed > 0) status = 1;
      return result;
    };

    BystanderResult calm = phase([](const std::atomic<bool>&, int) {}, 0);
    PrintRow("quiet", "membership", calm.membership, calm.membership, "-");
    PrintRow("quiet", "version", calm.version, calm.version, "-");

    std::atomic<long> signIns{0};
    int64_t hashesBefore = server.Stats().hashesRun;
    auto floodStart = Clock::now();
    BystanderResult signInFlood =
        phase([&](const std::atomic<bool>& stop, int) { SignInFlood(server.AccountPort(), stop, &signIns); },
              opt.floodClients);
    double floodSeconds = bench::MillisSince(floodStart) / 1000;
    int64_t hashes = server.Stats().hashesRun - hashesBefore;
    char text[160];
    std::snprintf(text, sizeof(text), "%d clients: %.0f sign-ins/s answered, %.2f hashes/s granted (%lld in all)",
                  opt.floodClients, signIns / floodSeconds, hashes / floodSeconds, static_cast<long long>(hashes));
    PrintRow("sign-in flood", "membership", signInFlood.membership, calm.membership, text);
    PrintRow("sign-in flood", "version", signInFlood.version, calm.version, "");

    std::atomic<long> opened{0};
    int64_t refusedBefore = server.Stats().connectionsRefused;
    BystanderResult idleFlood = phase(
        [&](const std::atomic<bool>& stop, int i) {
          IdleFlood(i % 2 ? server.VersionPort() : server.AccountPort(), stop, &opened);  // half on each port
        },
        opt.idleConnections);
    std::snprintf(text, sizeof(text), "%d connections: %ld opened, %lld closed at once (over the address's cap)",
                  opt.idleConnections, opened.load(),
                  static_cast<long long>(server.Stats().connectionsRefused - refusedBefore));
    PrintRow("idle flood", "membership", idleFlood.membership, calm.membership, text);
    PrintRow("idle flood", "version", idleFlood.version, calm.version, "");

    int64_t shedBefore = server.Stats().connectionsShed;
    refusedBefore = server.Stats().connectionsRefused;
    opened = 0;
    BystanderResult dripFlood = phase(
        [&](const std::atomic<bool>& stop, int i) {
          std::string from = "127.0." + std::to_string(10 + i % 200) + ".10";
          IdleFlood(i % 2 ? server.VersionPort() : server.AccountPort(), stop, &opened, from);
        },
        opt.idleConnections);
    std::snprintf(text, sizeof(text), "%d connections from 200 networks: %ld opened, %lld shed, %lld closed at once",
                  opt.idleConnections, opened.load(),
                  static_cast<long long>(server.Stats().connectionsShed - shedBefore),
                  static_cast<long long>(server.Stats().connectionsRefused - refusedBefore));
    PrintRow("drip, many", "membership", dripFlood.membership, calm.membership, text);
    PrintRow("drip, many", "version", dripFlood.version, calm.version, "");
    long failed = calm.failed + signInFlood.failed + idleFlood.failed + dripFlood.failed;
    if (failed > 0) std::printf("\nthe bystander went unanswered %ld times\n", failed);
  }
  return status;
}
