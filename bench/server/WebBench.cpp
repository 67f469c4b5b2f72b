// The web front under load and under attack, and what each costs the
// binary account port. Two probes run through every phase: an honest phone
// that opens the sign-in page on a fresh connection, one after the other,
// each time from another address (127.0.2.x; the GET budget per address is
// not what is measured), and a bystander that signs in on the account port
// one sign-in after the other (127.0.3.x). Phases:
//   quiet      nothing else
//   pages      --web-clients fetch the page over keep-alive (127.0.1.x)
//   drip       --attackers connections dripping a header byte every 200 ms,
//              one network each (127.0.X.1), reconnecting when closed
//   stall-tls  the same number of connections that send half a ClientHello
//              and stall, reconnecting when closed (with --tls only)
//   get-flood  --attackers clients sending pipelined GET /readyz as fast as
//              they are answered, one network each
// A third probe asks the account port for the bystander's membership one
// request after the other (127.0.0.2): no hashing, so it shows what the
// web port's load costs the threads the ports share. Prints the p50/p99 of
// the probes in each phase, then each binary probe's bystander ratio (p99
// under the phase's load over p99 quiet; goal <= 2). The server runs
// in-process with its production settings unless options say otherwise
// (--web-io-threads 0 puts the web port back on the binary ports' loop,
// to compare).
//
//   server_web_bench [--seconds S] [--web-clients N] [--attackers N] [--tls 1] [SERVER OPTIONS]

#include <openssl/ssl.h>
#include <sys/time.h>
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
  int attackers = 320;
  bool tls = false;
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
    } else if (a == "--attackers") {
      o->attackers = std::max(1, std::min(2000, std::atoi(v.c_str())));
    } else if (a == "--tls") {
      o->tls = v == "1";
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
  Bytes request = bench::ListenRequest(1001), reply;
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

// Whether the server closed `fd` (EOF or reset).
bool Closed(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

enum class Attack { Drip, StallTls, GetFlood };

// One attacker until `stop`: a connection from `from` that drips, stalls a
// handshake or floods GETs; opened again whenever the server closes it.
void Attacker(Attack attack, uint16_t port, const std::string& from, const std::atomic<bool>& stop) {
  const std::string header = "GET /readyz HTTP/1.1\r\nHost: bench\r\nX-Padding: ";
  const std::string hello("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11);
  std::string flood;
  for (int i = 0; i < 16; ++i) flood += "GET /readyz HTTP/1.1\r\nHost: bench\r\n\r\n";
  int fd = -1;
  size_t sent = 0;
  char sink[16384];
  while (!stop) {
    if (fd >= 0 && Closed(fd)) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      fd = bench::Connect(port, from);
      sent = 0;
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (attack == Attack::StallTls) ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    }
    switch (attack) {
      case Attack::Drip:
        ::send(fd, header.data() + std::min(sent, header.size() - 1), 1, MSG_NOSIGNAL);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        break;
      case Attack::StallTls:
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        break;
      case Attack::GetFlood:
        if (::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) <= 0) break;
        while (!stop && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
    }
  }
  if (fd >= 0) ::close(fd);
}

// The honest phone: the sign-in page on a fresh connection (over TLS when
// `tls`), from another address each time, until `stop`.
bench::Latency HonestPages(uint16_t port, const std::string& path, bool tls, const std::atomic<bool>& stop,
                           long* failed) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\nAccept-Language: en\r\nConnection: close\r\n\r\n";
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  std::vector<double> millis;
  for (int n = 0; !stop; ++n) {
    auto start = Clock::now();
    std::string from = "127.0.2." + std::to_string(1 + n % 250);
    int fd = bench::Connect(port, from);
    std::string answer;
    if (fd >= 0) {
      timeval tv{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      char buf[8192];
      if (tls) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
          int got;
          while ((got = SSL_read(ssl, buf, sizeof(buf))) > 0) answer.append(buf, static_cast<size_t>(got));
        }
        SSL_free(ssl);
      } else if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
        ssize_t got;
        while ((got = ::recv(fd, buf, sizeof(buf), 0)) > 0) answer.append(buf, static_cast<size_t>(got));
      }
      ::close(fd);
    }
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0) ++*failed;
    millis.push_back(bench::MillisSince(start));
  }
  SSL_CTX_free(ctx);
  return bench::Summarise(millis);
}

// The honest binary client: a right sign-in, one after the other, each time
// from another address (127.0.3.x; the hash budget per address is not what
// is measured).
bench::Latency Member(uint16_t port, const Bytes& membership, const std::atomic<bool>& stop, long* failed) {
  std::vector<double> millis;
  while (!stop) {
    auto start = Clock::now();
    if (bench::Exchange(port, membership, kBystander) != static_cast<int>(sizeof(wire::VipReply))) ++*failed;
    millis.push_back(bench::MillisSince(start));
  }
  return bench::Summarise(millis);
}

bench::Latency Bystander(uint16_t port, const Bytes& login, const std::atomic<bool>& stop, long* failed) {
  std::vector<double> millis;
  for (int n = 0; !stop; ++n) {
    auto start = Clock::now();
    std::string from = "127.0.3." + std::to_string(1 + n % 250);
    if (bench::Exchange(port, login, from) != 56) ++*failed;
    millis.push_back(bench::MillisSince(start));
  }
  return bench::Summarise(millis);
}

}  // namespace

// A self-signed certificate made for this run; false when openssl failed.
bool MakeCertificate(vsrv::ServerConfig* config) {
  char dir[] = "/tmp/web-bench-XXXXXX";
  if (!::mkdtemp(dir)) return false;
  std::string key = std::string(dir) + "/key.pem", cert = std::string(dir) + "/cert.pem";
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=bench "
      "-days 1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  config->webTlsCert = cert;
  config->webTlsKey = key;
  return true;
}

int main(int argc, char** argv) {
  Options opt;
  opt.config.webPort = 0;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_web_bench [--seconds S] [--web-clients N] [--attackers N] [--tls 1] [any vomsa-server "
                 "option]\n"
                 "Defaults: 3 s per phase, 16 keep-alive web clients, 320 attackers, plain HTTP, the server's "
                 "production settings.\n";
    return 2;
  }
  if (opt.tls && !MakeCertificate(&opt.config)) {
    std::cerr << "openssl could not make a certificate\n";
    return 1;
  }
  bench::InProcessServer running(opt.config);
  if (!running.error().empty()) {
    std::cerr << running.error() << "\n";
    return 1;
  }
  vsrv::Server& server = running.server();
  bench::Exchange(server.AccountPort(), bench::Register("bystander", bench::DigestFor(2)), "127.0.0.3");
  Bytes login = bench::Login("bystander", bench::DigestFor(2));
  std::string path = SignInPath(server.AccountPort());
  Bytes membership = bench::SignedInMembership(server.AccountPort(), "bystander", bench::DigestFor(2), kBystander);
  if (membership.empty() || path.empty()) {
    std::cerr << "the bystander could not sign in, or no listen was opened\n";
    return 1;
  }
  std::printf(
      "workers=%lld, io-threads=%lld, web-io-threads=%lld, %d web clients, %d attackers, %s; %.1f s per phase\n\n",
      static_cast<long long>(opt.config.workers), static_cast<long long>(opt.config.ioThreads),
      static_cast<long long>(opt.config.webIoThreads), opt.webClients, opt.attackers, opt.tls ? "TLS" : "plain HTTP",
      opt.seconds);
  std::printf("%-10s %8s %9s %9s %9s %9s %9s %8s %8s %8s %8s\n", "phase", "pages", "page p50", "page p99", "sign-ins",
              "sign p50", "sign p99", "member", "mem p50", "mem p99", "failed");
  const char* phases[] = {"quiet", "pages", "drip", "stall-tls", "get-flood"};
  struct Measured {
    std::string phase;
    double signP99, memberP99;
  };
  std::vector<Measured> measured;
  for (const char* phase : phases) {
    std::string name = phase;
    if (name == "stall-tls" && !opt.tls) continue;
    std::atomic<bool> stop{false};
    std::atomic<long> pages{0}, failures{0};
    std::vector<std::thread> load;
    if (name == "pages") {
      for (int i = 0; i < opt.webClients && !opt.tls; ++i) {
        std::string from = "127.0.1." + std::to_string(1 + i / 8);
        load.emplace_back(WebClient, server.WebPort(), from, path, std::cref(stop), &pages, &failures);
      }
    } else if (name != "quiet") {
      Attack attack = name == "drip" ? Attack::Drip : name == "stall-tls" ? Attack::StallTls : Attack::GetFlood;
      for (int i = 0; i < opt.attackers; ++i) {
        // One network each, as a spread-out attacker would be: the per-network caps do not help.
        std::string from = "127." + std::to_string(10 + i / 250) + "." + std::to_string(i % 250) + ".1";
        load.emplace_back(Attacker, attack, server.WebPort(), from, std::cref(stop));
      }
      // The attack builds up before it is measured.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    long pageFailed = 0, failed = 0, memberFailed = 0;
    bench::Latency pageLatency, latency, memberLatency;
    std::thread member([&] { memberLatency = Member(server.AccountPort(), membership, stop, &memberFailed); });
    std::thread phone([&] { pageLatency = HonestPages(server.WebPort(), path, opt.tls, stop, &pageFailed); });
    std::thread bystander([&] { latency = Bystander(server.AccountPort(), login, stop, &failed); });
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.seconds));
    stop = true;
    phone.join();
    bystander.join();
    member.join();
    for (auto& t : load) t.join();
    std::printf("%-10s %8ld %9.2f %9.2f %9ld %9.2f %9.2f %8ld %8.2f %8.2f %8ld\n", phase, pageLatency.count,
                pageLatency.p50Ms, pageLatency.p99Ms, latency.count, latency.p50Ms, latency.p99Ms, memberLatency.count,
                memberLatency.p50Ms, memberLatency.p99Ms, pageFailed + failed + memberFailed);
    measured.push_back({name, latency.p99Ms, memberLatency.p99Ms});
  }
  // What the web port's load costs the binary ports, against the same
  // probes with the server quiet.
  const Measured& quiet = measured.front();
  std::printf("\nbinary bystander ratio, p99 under load / p99 quiet (goal <= 2.0)\n");
  std::printf("%-10s %9s %9s\n", "phase", "member", "sign-in");
  for (size_t i = 1; i < measured.size(); ++i) {
    const Measured& m = measured[i];
    std::printf("%-10s %9.2f %9.2f\n", m.phase.c_str(), quiet.memberP99 > 0 ? m.memberP99 / quiet.memberP99 : 0.0,
                quiet.signP99 > 0 ? m.signP99 / quiet.signP99 : 0.0);
  }
  return 0;
}
