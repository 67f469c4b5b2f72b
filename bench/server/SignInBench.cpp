// How long a wrong sign-in takes to be answered for a name that exists and
// for one that does not, on the account port, the phone's sign-in form and
// the operators' console: the two columns of each port should not tell the
// names apart. Every attempt names an account of its own from an address of
// its own, so that no back-off or budget comes into play. The server runs
// in-process with its production settings unless options say otherwise.
//
//   server_signin_bench [--rounds N] [SERVER OPTIONS]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "BenchClient.h"
#include "server/Config.h"
#include "server/Secrets.h"

namespace {

using bench::Bytes;
using bench::Clock;

// One request on its own connection; the whole answer, or empty.
std::string Http(uint16_t port, const std::string& from, const std::string& request) {
  // The connection starts from the source address `from`; a negative descriptor means it could not
  // be made.
  int fd = bench::Connect(port, from);
  if (fd < 0) return std::string();
  std::string answer;
  // The answer is read only when the whole request went out in one send; MSG_NOSIGNAL turns a
  // closed peer into an error instead of SIGPIPE. Reading runs until the server closes, which
  // "Connection: close" asks for, so the answer is the whole response.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[8192];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A Cookie header is sent only when `cookie` is not empty.
std::string Get(uint16_t port, const std::string& from, const std::string& path, const std::string& cookie) {
  return Http(port, from,
              "GET " + path + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\nAccept-Language: en\r\n" +
                  (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n");
}

std::string Post(uint16_t port, const std::string& from, const std::string& path, const std::string& cookie,
                 const std::string& body) {
  return Http(
      port, from,
      "POST " + path + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\nAccept-Language: en\r\nCookie: " + cookie +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body);
}

// Returns the first capture group of the first match, or empty when nothing matches.
std::string Match(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The address of attempt `n`: one per attempt, 200 per network.
std::string From(int n) { return "127.0." + std::to_string(10 + n / 200) + "." + std::to_string(1 + n % 200); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 40;
  vsrv::ServerConfig config;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], error;
    // Options come in pairs; a last option with no value prints the usage.
    if (a == "--help" || a == "-h" || i + 1 >= argc) {
      std::cerr << "server_signin_bench [--rounds N] [SERVER OPTIONS]\n";
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--rounds") {
      // Clamped to 1..1000, so "5000" runs 1000 rounds.
      rounds = std::max(1, std::min(1000, std::atoi(v.c_str())));
    } else if (!bench::ApplyServerOption(&config, a, v, &error)) {
      std::cerr << error << "\n";
      return 2;
    }
  }
  // Port 0 lets the server choose; the chosen ports are read back once it runs.
  config.webPort = 0;
  config.consolePort = 0;
  bench::InProcessServer server(config);
  if (!server.error().empty()) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  const uint16_t account = server.server().AccountPort(), web = server.server().WebPort(),
                 console = server.server().ConsolePort();
  // The operators' password hashes use the same cost as the server's configuration, options
  // included.
  vsrv::PwHashCost cost{static_cast<unsigned long long>(config.pwhashOps), static_cast<size_t>(config.pwhashMemKib)};
  int address = 0;
  // Each round registers "user<i>" with the first digest and adds an operator "op<i>" whose
  // password is "right". The attempts below use another digest and "wrong", so every sign-in
  // fails. Addresses keep counting: with 40 rounds, 40 registrations, 1 listen and 240 attempts
  // use From(0) to From(280), the last being 127.0.11.81.
  for (int i = 0; i < rounds; ++i) {
    if (bench::Exchange(account, bench::Register("user" + std::to_string(i), bench::DigestFor(1)), From(address++)) !=
            static_cast<int>(sizeof(wire::RegUPOkReply)) ||
        !server.store().AddOperator("op" + std::to_string(i), vsrv::HashPassword("right", cost),
                                    vsrv::OperatorRole::Viewer, vsrv::Actor{"bench", "bench"})) {
      std::cerr << "cannot make the accounts\n";
      return 1;
    }
  }
  // One listen for the phone's form: wrong answers leave it waiting.
  Bytes request = bench::ListenRequest(1001), reply;
  if (bench::Exchange(account, request, From(address++), &reply) != static_cast<int>(sizeof(wire::QRSLsnReply))) {
    std::cerr << "cannot open a listen\n";
    return 1;
  }
  wire::QRSLsnReply listen{};
  std::memcpy(&listen, reply.data(), sizeof(listen));
  // The tag is cut at its field length; the listen code is used at its full width.
  std::string tag(listen.listenTag, wire::FieldLength(listen.listenTag, sizeof(listen.listenTag)));
  std::string state = "1001*A*0*B*" + std::to_string(listen.listenId) + "*C*" +
                      std::string(listen.listenCode, sizeof(listen.listenCode));

  // Each attempt: the time from its request to its answer, and what it said.
  using Attempt = std::function<std::string(const std::string& name, const std::string& from, double* ms)>;
  // Each attempt times only its sign-in request; fetching the page for its CSRF value and cookie
  // is not timed.
  struct Port {
    const char* name;
    const char* prefix;  // of the names that exist
    Attempt attempt;
  } ports[] = {
      {"account port", "user",
       [&](const std::string& name, const std::string& from, double* ms) {
         Bytes answer;
         auto start = Clock::now();
         // Accounts were registered with DigestFor(1), so this DigestFor(2) is a wrong password
         // for the known names.
         bench::Exchange(account, bench::Login(name, bench::DigestFor(2)), from, &answer);
         *ms = bench::MillisSince(start);
         // Byte 12 of the reply is printed as a number; a reply shorter than 16 bytes counts as
         // "no answer".
         return answer.size() >= 16 ? "result " + std::to_string(answer[12]) : std::string("no answer");
       }},
      {"phone form", "user",
       [&](const std::string& name, const std::string& from, double* ms) {
         std::string page =
             Get(web, from, "/qrlogin?tag=" + vsrv::PercentEncode(tag) + "&state=" + vsrv::PercentEncode(state), "");
         std::string body = "tag=" + vsrv::PercentEncode(tag) + "&state=" + vsrv::PercentEncode(state) +
                            "&redirect=&csrf=" + vsrv::PercentEncode(Match(page, "name=\"csrf\" value=\"([^\"]+)\"")) +
                            "&name=" + vsrv::PercentEncode(name) + "&password=wrong";
         auto start = Clock::now();
         std::string answer =
             Post(web, from, "/qrlogin/password", Match(page, "Set-Cookie: (vomsa_browser=[A-Za-z0-9]+)"), body);
         *ms = bench::MillisSince(start);
         // Characters 9 to 11 of "HTTP/1.1 200" are the status code; the text of the element with
         // id "error" follows it.
         return answer.substr(9, 3) + " " + Match(answer, "id=\"error\"[^>]*>([^<]*)<");
       }},
      {"console", "op",
       [&](const std::string& name, const std::string& from, double* ms) {
         std::string page = Get(console, from, "/signin", "");
         std::string body = "name=" + vsrv::PercentEncode(name) + "&password=wrong&csrf=" +
                            vsrv::PercentEncode(Match(page, "name=\"csrf\" value=\"([^\"]+)\""));
         auto start = Clock::now();
         std::string answer =
             Post(console, from, "/signin", Match(page, "Set-Cookie: (vomsa_console_browser=[A-Za-z0-9]+)"), body);
         *ms = bench::MillisSince(start);
         return answer.substr(9, 3) + " " + Match(answer, "id=\"error\"[^>]*>([^<]*)<");
       }},
  };
  std::printf("%-13s %-10s %9s %9s %9s  answers\n", "port", "name", "p50 ms", "p99 ms", "worst ms");
  for (const Port& port : ports) {
    std::vector<double> known, unknown;
    std::vector<std::string> knownSaid, unknownSaid;
    // Known and unknown attempts alternate within each round, so any drift in the server's speed
    // falls on both sides alike.
    for (int i = 0; i < rounds; ++i) {
      double ms = 0;
      knownSaid.push_back(port.attempt(port.prefix + std::to_string(i), From(address++), &ms));
      known.push_back(ms);
      unknownSaid.push_back(port.attempt("nobody" + std::to_string(i), From(address++), &ms));
      unknown.push_back(ms);
    }
    for (auto* side : {&known, &unknown}) {
      bool isKnown = side == &known;
      bench::Latency l = bench::Summarise(*side);
      const std::vector<std::string>& said = isKnown ? knownSaid : unknownSaid;
      // Counts the answers equal to the first one; "40 of 40" means every attempt on that side got
      // the same answer.
      long same = std::count(said.begin(), said.end(), said.front());
      std::printf("%-13s %-10s %9.1f %9.1f %9.1f  %ld of %zu \"%s\"\n", port.name, isKnown ? "known" : "unknown",
                  l.p50Ms, l.p99Ms, l.worstMs, same, said.size(), said.front().c_str());
    }
  }
  return 0;
}
