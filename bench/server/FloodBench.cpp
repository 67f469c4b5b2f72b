// What flooding clients cost everybody else. A bystander (127.0.0.2) asks
// for its membership and for the version, one request after the other,
// first on a quiet server, then under each flood in turn:
//   sign-in flood   127.0.0.1 sends wrong-password sign-ins for one account;
//   idle flood      127.0.0.1 holds idle connections (each sends 2 bytes and
//                   waits; a closed one is opened again after 100 ms);
//   drip, many      200 addresses on 200 networks (127.0.10.10 to
//                   127.0.209.10), each within its own caps, on both ports,
//                   send a request one byte every 80 ms and never finish it;
//   hash fill       200 addresses on 200 networks send wrong-password
//                   sign-ins for 40 accounts, each address within its hash
//                   budget, to keep the hashing queue full; the bystander
//                   also signs in to an account of its own with the right
//                   password, and every answer is counted by its result;
//   name probing    200 addresses on 200 networks sign in with unknown names
//                   and register taken ones.
// For each phase it prints the bystander's p50/p99/worst beside the quiet
// phase's and how fast the server's log (a file, at the configured level)
// grew. Every flood is bounded in connections and in time (--seconds per
// phase). The server runs in-process with its production settings unless
// options say otherwise, except that the first server lifts the budgets of
// cheap answers, since its bystander asks for the version as fast as it
// can; name probing, which those budgets are for, runs against a second
// server with them in force, whose bystander asks for the version within
// its budget (every 600 ms) and has its own quiet phase.
//
//   server_flood_bench [--seconds S] [--flood-clients N] [--idle-connections N]
//                      [--drip-connections N] [--many-addresses N] [SERVER OPTIONS]

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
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
constexpr int kTargets = 40;          // accounts the hash fill guesses at
constexpr int kDripByteMs = 80;       // a request's header then takes 1.6 s, within the first-bytes time
constexpr int kPacedVersionMs = 600;  // 100 a minute, within the default cheap budget

struct Options {
  double seconds = 3;
  int floodClients = 64;
  int idleConnections = 300;
  int dripConnections = 800;
  int manyAddresses = 200;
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
    } else if (a == "--flood-clients") {
      o->floodClients = std::max(1, std::min(1000, std::atoi(v.c_str())));
    } else if (a == "--idle-connections") {
      o->idleConnections = std::max(1, std::min(5000, std::atoi(v.c_str())));
    } else if (a == "--drip-connections") {
      o->dripConnections = std::max(2, std::min(5000, std::atoi(v.c_str())));
    } else if (a == "--many-addresses") {
      o->manyAddresses = std::max(2, std::min(250, std::atoi(v.c_str())));
    } else if (!bench::ApplyServerOption(&o->config, a, v, &error)) {
      std::cerr << error << "\n";
      return false;
    }
  }
  return true;
}

// The i-th of the many attacking addresses, each on a /24 of its own.
std::string ManyAddress(int i, int count) { return "127.0." + std::to_string(10 + i % count) + ".10"; }

struct BystanderResult {
  bench::Latency membership, version;
  long failed = 0;
};

// The bystander's requests, one after the other, until `stop`; the version
// only every `versionEveryMs` (0: every round).
BystanderResult RunBystander(const vsrv::Server& server, const Bytes& membership, const std::atomic<bool>& stop,
                             int versionEveryMs) {
  Bytes version = bench::Version(1);
  std::vector<double> vipMs, versionMs;
  long failed = 0;
  auto lastVersion = Clock::now() - std::chrono::hours(1);
  while (!stop) {
    struct {
      uint16_t port;
      const Bytes& request;
      int replySize;
      std::vector<double>& millis;
      bool due;
    } asks[] = {{server.AccountPort(), membership, static_cast<int>(sizeof(wire::VipReply)), vipMs, true},
                {server.VersionPort(), version, static_cast<int>(sizeof(wire::LastVerSReply)), versionMs,
                 bench::MillisSince(lastVersion) >= versionEveryMs}};
    for (auto& ask : asks) {
      if (!ask.due) continue;
      auto t0 = Clock::now();
      if (&ask.request == &version) lastVersion = t0;
      if (bench::Exchange(ask.port, ask.request, kBystander) == ask.replySize) {
        ask.millis.push_back(bench::MillisSince(t0));
      } else {
        ++failed;
      }
    }
  }
  return {bench::Summarise(std::move(vipMs)), bench::Summarise(std::move(versionMs)), failed};
}

// How sign-ins were answered: signed in, or the result code.
struct SignInCounts {
  std::atomic<long> ok{0}, wrongPassword{0}, busy{0}, other{0}, unanswered{0};
  void Count(int size, const Bytes& reply) {
    if (size == static_cast<int>(sizeof(wire::LoginUPOkReply))) {
      ++ok;
    } else if (size == static_cast<int>(sizeof(wire::ResultReply))) {
      wire::ResultReply r{};
      std::memcpy(&r, reply.data(), sizeof(r));
      if (r.result == wire::kResultWrongPassword) {
        ++wrongPassword;
      } else if (r.result == wire::kResultTryLater) {
        ++busy;
      } else {
        ++other;
      }
    } else {
      ++unanswered;
    }
  }
  long All() const { return ok + wrongPassword + busy + other + unanswered; }
};

int CountedExchange(uint16_t port, const Bytes& request, const std::string& from, SignInCounts* counts) {
  Bytes reply;
  int size = bench::Exchange(port, request, from, &reply);
  counts->Count(size, reply);
  return size;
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
void IdleFlood(uint16_t port, const std::atomic<bool>& stop, std::atomic<long>* opened) {
  const uint8_t twoBytes[2] = {76, 0};
  while (!stop) {
    int fd = bench::Connect(port, kFlooder);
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

// One dripping connection after the other: all of `request` but its last
// byte, one byte every kDripByteMs, then silence until the server closes it.
void DripFlood(uint16_t port, const Bytes& request, const std::string& from, const std::atomic<bool>& stop,
               std::atomic<long>* opened, std::atomic<long>* lived) {
  while (!stop) {
    int fd = bench::Connect(port, from);
    if (fd >= 0) {
      ++*opened;
      auto t0 = Clock::now();
      timeval wait{0, kDripByteMs * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
      size_t sent = 0;
      bool open = true;
      while (!stop && open) {
        if (sent + 1 < request.size() && ::send(fd, request.data() + sent++, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          break;
        }
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, 0);
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
      }
      *lived += static_cast<long>(bench::MillisSince(t0));
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Wrong-password sign-ins from `from` for the accounts target0.., one
// after the other, starting at `first`.
void HashFill(uint16_t port, const std::string& from, int first, const std::atomic<bool>& stop, SignInCounts* counts) {
  for (int n = first; !stop; ++n) {
    CountedExchange(port, bench::Login("target" + std::to_string(n % kTargets), bench::DigestFor(999)), from, counts);
  }
}

// Sign-ins with names nobody has, then registrations of a name taken.
void NameProbe(uint16_t port, const std::string& from, int index, const std::atomic<bool>& stop, SignInCounts* signIns,
               std::atomic<long>* registrations) {
  for (int n = 0; !stop; ++n) {
    if (n % 2 == 0) {
      std::string name = "nobody" + std::to_string(index) + "x" + std::to_string(n);
      CountedExchange(port, bench::Login(name, bench::DigestFor(3)), from, signIns);
    } else if (bench::Exchange(port, bench::Register("bystander", bench::DigestFor(3)), from) > 0) {
      ++*registrations;
    }
  }
}

struct PhaseResult {
  BystanderResult bystander;
  double logBytesPerSecond = 0;
  double seconds = 0;
};

void PrintRow(const char* phase, const char* request, const bench::Latency& l, const bench::Latency& quiet,
              const char* logRate, const std::string& flood) {
  std::printf("%-13s %-10s %7ld %7.2f %7.2f %7.1f %7.2f %7.2f %7.1f   %-8s %s\n", phase, request, l.count, l.p50Ms,
              l.p99Ms, l.worstMs, quiet.p50Ms, quiet.p99Ms, quiet.worstMs, logRate, flood.c_str());
}

void PrintPhase(const char* phase, const PhaseResult& r, const BystanderResult& quiet, const std::string& flood) {
  char rate[32], more[96];
  std::snprintf(rate, sizeof(rate), "%.0f", r.logBytesPerSecond);
  std::snprintf(more, sizeof(more), "%s%.1f s with the drain", flood.empty() ? "" : "; ", r.seconds);
  std::string text = flood == "-" ? flood : flood + more;
  if (r.bystander.failed > 0)
    text += "; the bystander went UNANSWERED " + std::to_string(r.bystander.failed) + " times";
  PrintRow(phase, "membership", r.bystander.membership, quiet.membership, rate, text);
  PrintRow(phase, "version", r.bystander.version, quiet.version, "", "");
}

// Registers `name`; false with a message when the server refused.
bool RegisterAccount(uint16_t port, const std::string& name, const std::string& digest, const std::string& from) {
  if (bench::Exchange(port, bench::Register(name, digest), from) == static_cast<int>(sizeof(wire::RegUPOkReply))) {
    return true;
  }
  std::cerr << "could not register " << name << "\n";
  return false;
}

// Runs `threads` copies of `flood` and the bystander for the phase's time.
class PhaseRunner {
public:
  PhaseRunner(bench::InProcessServer& running, const Bytes& membership, double seconds, int versionEveryMs)
      : m_running(running), m_membership(membership), m_seconds(seconds), m_versionEveryMs(versionEveryMs) {}

  template <typename Flood>
  PhaseResult Run(Flood flood, int threads, std::function<void(const std::atomic<bool>&)> beside = nullptr) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> flooders;
    int64_t logBefore = m_running.LogBytes();
    auto start = Clock::now();
    for (int i = 0; i < threads; ++i) flooders.emplace_back([&, i] { flood(stop, i); });
    if (beside) flooders.emplace_back([&] { beside(stop); });
    PhaseResult result;
    std::thread bystander(
        [&] { result.bystander = RunBystander(m_running.server(), m_membership, stop, m_versionEveryMs); });
    std::this_thread::sleep_for(std::chrono::duration<double>(m_seconds));
    stop = true;
    bystander.join();
    for (auto& t : flooders) t.join();
    result.seconds = bench::MillisSince(start) / 1000;
    result.logBytesPerSecond = static_cast<double>(m_running.LogBytes() - logBefore) / result.seconds;
    failed += result.bystander.failed;
    return result;
  }

  long failed = 0;

private:
  bench::InProcessServer& m_running;
  const Bytes& m_membership;
  double m_seconds;
  int m_versionEveryMs;
};

void PrintHeader() {
  std::printf("%-13s %-10s %7s %7s %7s %7s %7s %7s %7s   %-8s %s\n", "phase", "bystander", "answers", "p50 ms",
              "p99 ms", "worst", "quiet50", "quiet99", "qworst", "log B/s", "flood");
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_flood_bench [--seconds S] [--flood-clients N] [--idle-connections N]\n"
                 "                          [--drip-connections N] [--many-addresses N]\n"
                 "                          [any vomsa-server option, e.g. --hashes-per-minute 0]\n"
                 "Defaults: 3 s per phase, 64 flooding clients, 300 idle connections, 800 dripping connections\n"
                 "over 200 addresses, the server's production settings.\n";
    return 2;
  }
  static const char* const kLevelNames[] = {"debug", "info", "warn", "error", "off"};
  vsrv::ServerConfig lifted = opt.config;
  lifted.cheapPerMinute = 0;
  lifted.cheapPrefixPerMinute = 0;
  bench::InProcessServer running(lifted, true);
  if (!running.error().empty()) {
    std::cerr << running.error() << "\n";
    return 1;
  }
  vsrv::Server& server = running.server();
  const uint16_t account = server.AccountPort(), version = server.VersionPort();

  // Registrations have a budget per address: spread them.
  bool registered = RegisterAccount(account, "victim", bench::DigestFor(1), "127.0.0.3") &&
                    RegisterAccount(account, "bystander", bench::DigestFor(2), "127.0.0.3") &&
                    RegisterAccount(account, "honest", bench::DigestFor(4), "127.0.0.3");
  for (int i = 0; registered && i < kTargets; ++i) {
    registered = RegisterAccount(account, "target" + std::to_string(i), bench::DigestFor(100 + i),
                                 "127.0.0." + std::to_string(4 + i / 10));
  }
  Bytes membership = bench::SignedInMembership(account, "bystander", bench::DigestFor(2), kBystander);
  // A sign-in before the floods makes the honest pair a known one.
  bool honestKnown = !bench::SignedInMembership(account, "honest", bench::DigestFor(4), kBystander).empty();
  if (!registered || membership.empty() || !honestKnown) {
    std::cerr << "the bystander could not register or sign in\n";
    return 1;
  }
  std::printf(
      "argon2id ops=%lld mem=%lld KiB, workers=%lld, hash-workers=%lld, hashes-per-minute=%lld, hash-queue=%lld, "
      "max-connections=%lld, per address=%lld, per prefix=%lld, first-bytes-timeout-ms=%lld, "
      "body-timeout-ms=%lld, log level %s, log-repeat-seconds=%lld; %.1f s per phase\n"
      "Times in ms; quiet50/quiet99/qworst: the bystander alone on the same server; log B/s: the server log's "
      "growth.\n\n",
      static_cast<long long>(opt.config.pwhashOps), static_cast<long long>(opt.config.pwhashMemKib),
      static_cast<long long>(opt.config.workers), static_cast<long long>(opt.config.hashWorkers),
      static_cast<long long>(opt.config.hashesPerMinute), static_cast<long long>(opt.config.hashQueue),
      static_cast<long long>(opt.config.maxConnections), static_cast<long long>(opt.config.maxConnectionsPerAddress),
      static_cast<long long>(opt.config.maxConnectionsPerPrefix),
      static_cast<long long>(opt.config.firstBytesTimeoutMs), static_cast<long long>(opt.config.bodyTimeoutMs),
      kLevelNames[static_cast<int>(opt.config.logLevel)], static_cast<long long>(opt.config.logRepeatSeconds),
      opt.seconds);
  std::printf("Cheap-answer budgets lifted; the bystander asks for the version as fast as it can.\n");
  PrintHeader();

  PhaseRunner phases(running, membership, opt.seconds, 0);
  PhaseResult calm = phases.Run([](const std::atomic<bool>&, int) {}, 0);
  const BystanderResult& quiet = calm.bystander;
  PrintPhase("quiet", calm, quiet, "-");

  char text[240];
  std::atomic<long> signIns{0};
  int64_t hashesBefore = server.Stats().hashesRun;
  PhaseResult r =
      phases.Run([&](const std::atomic<bool>& stop, int) { SignInFlood(account, stop, &signIns); }, opt.floodClients);
  int64_t hashes = server.Stats().hashesRun - hashesBefore;
  std::snprintf(text, sizeof(text), "%d clients: %.0f sign-ins/s answered, %.2f hashes/s granted (%lld in all)",
                opt.floodClients, signIns / r.seconds, hashes / r.seconds, static_cast<long long>(hashes));
  PrintPhase("sign-in flood", r, quiet, text);

  std::atomic<long> opened{0};
  int64_t refusedBefore = server.Stats().connectionsRefused;
  r = phases.Run(
      [&](const std::atomic<bool>& stop, int i) {
        IdleFlood(i % 2 ? version : account, stop, &opened);  // half on each port
      },
      opt.idleConnections);
  std::snprintf(text, sizeof(text), "%d connections: %ld opened, %lld closed at once (over the address's cap)",
                opt.idleConnections, opened.load(),
                static_cast<long long>(server.Stats().connectionsRefused - refusedBefore));
  PrintPhase("idle flood", r, quiet, text);

  // Each address drips on both ports: its connections alternate between them.
  int64_t shedBefore = server.Stats().connectionsShed;
  refusedBefore = server.Stats().connectionsRefused;
  opened = 0;
  std::atomic<long> livedMs{0};
  Bytes dripAccount = bench::Membership(1, "0123456789abcdef0123456789abcdef"), dripVersion = bench::Version(1);
  const int many = opt.manyAddresses;
  r = phases.Run(
      [&](const std::atomic<bool>& stop, int i) {
        bool onVersion = (i + i / many) % 2 == 1;
        DripFlood(onVersion ? version : account, onVersion ? dripVersion : dripAccount, ManyAddress(i, many), stop,
                  &opened, &livedMs);
      },
      opt.dripConnections);
  std::snprintf(text, sizeof(text),
                "%d connections from %d networks, both ports: %ld opened (%.1f s each), %lld shed, %lld closed at "
                "once",
                opt.dripConnections, many, opened.load(), opened > 0 ? livedMs / 1000.0 / opened : 0.0,
                static_cast<long long>(server.Stats().connectionsShed - shedBefore),
                static_cast<long long>(server.Stats().connectionsRefused - refusedBefore));
  PrintPhase("drip, many", r, quiet, text);

  // The hash fill: the attackers guess; the bystander also signs in with
  // its right password, one sign-in after the other.
  SignInCounts guesses, honest;
  std::vector<double> honestMs;
  hashesBefore = server.Stats().hashesRun;
  r = phases.Run(
      [&](const std::atomic<bool>& stop, int i) { HashFill(account, ManyAddress(i, many), i, stop, &guesses); }, many,
      [&](const std::atomic<bool>& stop) {
        Bytes signIn = bench::Login("honest", bench::DigestFor(4));
        while (!stop) {
          auto t0 = Clock::now();
          CountedExchange(account, signIn, kBystander, &honest);
          honestMs.push_back(bench::MillisSince(t0));
        }
      });
  hashes = server.Stats().hashesRun - hashesBefore;
  bench::Latency honestLatency = bench::Summarise(honestMs);
  std::snprintf(text, sizeof(text),
                "%d addresses, %d accounts: %.0f guesses/s answered (%ld busy), %.2f hashes/s; bystander's own "
                "sign-ins %ld: %ld signed in, %ld busy, %ld \"wrong password\"",
                many, kTargets, guesses.All() / r.seconds, guesses.busy.load(), hashes / r.seconds, honest.All(),
                honest.ok.load(), honest.busy.load(), honest.wrongPassword.load());
  PrintPhase("hash fill", r, quiet, text);
  PrintRow("hash fill", "sign-in", honestLatency, bench::Latency{}, "", "(the bystander's own, right password)");

  // Name probing, against a server with the cheap-answer budgets in force.
  bench::InProcessServer budgeted(opt.config, true);
  if (!budgeted.error().empty()) {
    std::cerr << budgeted.error() << "\n";
    return 1;
  }
  const uint16_t account2 = budgeted.server().AccountPort();
  Bytes membership2;
  if (RegisterAccount(account2, "bystander", bench::DigestFor(2), "127.0.0.3")) {
    membership2 = bench::SignedInMembership(account2, "bystander", bench::DigestFor(2), kBystander);
  }
  if (membership2.empty()) {
    std::cerr << "the bystander could not sign in to the second server\n";
    return 1;
  }
  std::printf(
      "\nSecond server: cheap-answer budgets %lld per address, %lld per prefix a minute; the bystander asks "
      "for the version every %d ms.\n",
      static_cast<long long>(opt.config.cheapPerMinute), static_cast<long long>(opt.config.cheapPrefixPerMinute),
      kPacedVersionMs);
  PrintHeader();
  PhaseRunner paced(budgeted, membership2, opt.seconds, kPacedVersionMs);
  PhaseResult calm2 = paced.Run([](const std::atomic<bool>&, int) {}, 0);
  PrintPhase("quiet", calm2, calm2.bystander, "-");
  SignInCounts probes;
  std::atomic<long> registrations{0};
  r = paced.Run([&](const std::atomic<bool>& stop,
                    int i) { NameProbe(account2, ManyAddress(i, many), i, stop, &probes, &registrations); },
                many);
  std::snprintf(text, sizeof(text),
                "%d addresses: %.0f unknown-name sign-ins/s answered (%ld busy), %.0f taken-name registrations/s "
                "answered",
                many, probes.All() / r.seconds, probes.busy.load(), registrations / r.seconds);
  PrintPhase("name probing", r, calm2.bystander, text);
  // The same addresses again, within the log's repeat window: what the
  // log costs once the filter has seen them.
  SignInCounts again;
  registrations = 0;
  r = paced.Run([&](const std::atomic<bool>& stop,
                    int i) { NameProbe(account2, ManyAddress(i, many), i, stop, &again, &registrations); },
                many);
  std::snprintf(text, sizeof(text),
                "the same %d addresses again: %.0f unknown-name sign-ins/s (%ld busy), %.0f taken-name "
                "registrations/s",
                many, again.All() / r.seconds, again.busy.load(), registrations / r.seconds);
  PrintPhase("probing again", r, calm2.bystander, text);

  long failed = phases.failed + paced.failed;
  if (failed > 0) std::printf("\nthe bystander went unanswered %ld times\n", failed);
  return failed > 0 || honest.wrongPassword > 0 ? 1 : 0;
}
