// The web front under load: how many sign-in pages per second it serves
// (each one a listen lookup in the database and a page rendered from its
// templates), and what that load costs the binary account port: a bystander
// (127.0.0.2) asks for its membership one request after the other, first on
// a quiet server, then while clients from 127.0.1.x fetch the page over
// keep-alive connections. Prints pages/s and the bystander's p50/p99 in both
// phases. The server runs in-process with its production settings unless
// options say otherwise.
//
//   server_web_bench [--seconds S] [--web-clients N] [SERVER OPTIONS]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr const char* kBystander = "127.0.0.2";

struct Options {
  double seconds = 3;
  int webClients = 16;
  vsrv::ServerConfig config;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h" || i + 1 >= argc) return false;
    std::string v = argv[++i];
    std::string error;
    if (a == "--seconds") {
      o->seconds = std::max(0.5, std::min(120.0, std::atof(v.c_str())));
    } else if (a == "--web-clients") {
      o->webClients = std::max(1, std::min(500, std::atoi(v.c_str())));
    } else if (!bench::ApplyServerOption(&o->config, a, v, &error)) {
      std::cerr << error << "\n";
      return false;
    }
  }
  return true;
}

// The path of the sign-in page of a fresh listen; empty on failure.
std::string SignInPath(uint16_t accountPort) {
  wire::BareRequest r{};
  r.base.header.length = sizeof(r);
  r.base.header.kind = wire::kKindQr;
  r.base.header.code = wire::kCodeReqQRSLsn;
  std::memcpy(r.base.header.tag, wire::kAccountTag, sizeof(r.base.header.tag));
  r.base.appId = 1001;
  Bytes request(sizeof(r)), reply;
  std::memcpy(request.data(), &r, sizeof(r));
  if (bench::Exchange(accountPort, request, "127.0.0.3", &reply) != static_cast<int>(sizeof(wire::QRSLsnReply))) {
    return std::string();
  }
  wire::QRSLsnReply listen{};
  std::memcpy(&listen, reply.data(), sizeof(listen));
  return "/qrlogin?tag=" + std::string(listen.listenTag, sizeof(listen.listenTag)) + "&state=1001*A*0*B*" +
         std::to_string(listen.listenId) + "*C*" + std::string(listen.listenCode, sizeof(listen.listenCode));
}

// Fetches `path` over one keep-alive connection until `stop`; counts the 200s.
void WebClient(uint16_t port, const std::string& from, const std::string& path, const std::atomic<bool>& stop,
               std::atomic<long>* pages, std::atomic<long>* failures) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\nAccept-Language: en\r\n\r\n";
  int fd = -1;
  std::string buffer;
  while (!stop) {
    if (fd < 0) {
      fd = bench::Connect(port, from);
      buffer.clear();
      if (fd < 0) {
        ++*failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
    }
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    size_t end = std::string::npos, length = 0;
    char chunk[8192];
    while (ok) {
      end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = buffer.find("Content-Length: ");
        length = at == std::string::npos || at > end ? 0 : std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
        if (buffer.size() >= end + 4 + length) break;
      }
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) ok = false;
      if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
    }
    if (ok && buffer.compare(0, 12, "HTTP/1.1 200") == 0) {
      ++*pages;
      buffer.erase(0, end + 4 + length);
    } else {
      ++*failures;
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
}

bench::Latency Bystander(uint16_t port, const Bytes& membership, const std::atomic<bool>& stop, long* failed) {
  std::vector<double> millis;
  while (!stop) {
    auto start = Clock::now();
    if (bench::Exchange(port, membership, kBystander) != static_cast<int>(sizeof(wire::VipReply))) ++*failed;
    millis.push_back(bench::MillisSince(start));
  }
  return bench::Summarise(millis);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  opt.config.webPort = 0;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_web_bench [--seconds S] [--web-clients N] [any vomsa-server option]\n"
                 "Defaults: 3 s per phase, 16 keep-alive web clients, the server's production settings.\n";
    return 2;
  }
  bench::InProcessServer running(opt.config);
  if (!running.error().empty()) {
    std::cerr << running.error() << "\n";
    return 1;
  }
  vsrv::Server& server = running.server();
  bench::Exchange(server.AccountPort(), bench::Register("bystander", bench::DigestFor(2)), "127.0.0.3");
  Bytes membership = bench::SignedInMembership(server.AccountPort(), "bystander", bench::DigestFor(2), kBystander);
  std::string path = SignInPath(server.AccountPort());
  if (membership.empty() || path.empty()) {
    std::cerr << "the bystander could not sign in, or no listen was opened\n";
    return 1;
  }
  std::printf("workers=%lld, io-threads=%lld, %d web clients; %.1f s per phase\n\n",
              static_cast<long long>(opt.config.workers), static_cast<long long>(opt.config.ioThreads), opt.webClients,
              opt.seconds);
  std::printf("%-10s %10s %9s %9s %10s %9s\n", "phase", "bystander", "p50 ms", "p99 ms", "pages/s", "failures");
  int status = 0;
  for (bool loaded : {false, true}) {
    std::atomic<bool> stop{false};
    std::atomic<long> pages{0}, failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; loaded && i < opt.webClients; ++i) {
      // Spread over addresses: the per-address connection cap is not what is measured.
      std::string from = "127.0.1." + std::to_string(1 + i / 8);
      clients.emplace_back(WebClient, server.WebPort(), from, path, std::cref(stop), &pages, &failures);
    }
    long failed = 0;
    bench::Latency latency;
    auto start = Clock::now();
    std::thread bystander([&] { latency = Bystander(server.AccountPort(), membership, stop, &failed); });
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.seconds));
    stop = true;
    bystander.join();
    for (auto& t : clients) t.join();
    double seconds = bench::MillisSince(start) / 1000;
    std::printf("%-10s %10ld %9.2f %9.2f %10.0f %9ld\n", loaded ? "web load" : "quiet", latency.count, latency.p50Ms,
                latency.p99Ms, pages / seconds, failures.load() + failed);
    if (failed > 0) status = 1;
  }
  return status;
}
