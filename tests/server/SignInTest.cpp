// The one sign-in path on every port that takes a name and a password: the
// account port, the phone's sign-in form and the operators' console. Real
// sockets on loopback, clients from many addresses (127.0.X.Y); what is
// asserted is answers, counted hashes and what changed, never times.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <regex>

#include "Harness.h"
#include "server/Config.h"
#include "server/Secrets.h"

using namespace vtest;

namespace {

struct HttpReply {
  int status = 0;
  std::string head, body;
};

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& f : fields) body += (body.empty() ? "" : "&") + f.first + "=" + vsrv::PercentEncode(f.second);
  return body;
}

HttpReply Http(uint16_t port, const std::string& method, const std::string& target, const std::string& from,
               const std::string& cookie = "", const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "Accept-Language: en\r\n";
  if (method == "POST") {
    request +=
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  Exchange e = Send(port, Bytes(request.begin(), request.end()), 10000, from);
  std::string text(e.reply.begin(), e.reply.end());
  HttpReply reply;
  size_t end = text.find("\r\n\r\n");
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(text.c_str() + 9);
  reply.head = text.substr(0, end);
  reply.body = text.substr(end + 4);
  return reply;
}

// NAME=VALUE of a Set-Cookie header of the reply; empty when none.
std::string CookieSet(const HttpReply& reply, const std::string& name) {
  std::smatch m;
  std::regex re("Set-Cookie: (" + name + "=[A-Za-z0-9]+)", std::regex::icase);
  return std::regex_search(reply.head, m, re) ? m[1].str() : std::string();
}

std::string CsrfOf(const HttpReply& reply) {
  std::smatch m;
  return std::regex_search(reply.body, m, std::regex("name=\"csrf\" value=\"([^\"]+)\"")) ? m[1].str() : std::string();
}

std::string ErrorOf(const HttpReply& reply) {
  std::smatch m;
  return std::regex_search(reply.body, m, std::regex("id=\"error\"[^>]*>([^<]*)<")) ? m[1].str() : std::string();
}

int32_t LoginResult(const Bytes& reply) {
  if (reply.size() == 56) return GetI32(reply, 12);
  return reply.size() == 16 ? GetI32(reply, 12) : -1;
}

constexpr const char* kOperator = "boss";
constexpr const char* kOperatorPassword = "console-pw-1";

class SignInTest : public ::testing::Test {
public:  // the ports' table below drives the fixture from outside
  void Start(vsrv::ServerConfig c) {
    c.webPort = 0;
    c.consolePort = 0;
    m_server = std::make_unique<LiveServer>(c);
    for (const char* name : {"alice", "bert"})
      ASSERT_EQ(Send(account(), RegisterRequest(name, Digest("user-pw"))).reply.size(), 52u);
    ASSERT_TRUE(m_server->store().AddOperator(kOperator, vsrv::HashPassword(kOperatorPassword, {1, 8}),
                                              vsrv::OperatorRole::Admin, vsrv::Actor{"test", "setup"}));
  }
  vsrv::ServerConfig Config() {
    vsrv::ServerConfig c = TestConfig(m_dir.File("signin.db"));
    c.accountFreeFailures = 2;
    c.addressFreeFailures = 1000;
    c.failureBackoffMaxSeconds = 300;
    return c;
  }
  uint16_t account() { return m_server->account(); }
  uint16_t web() { return m_server->web(); }
  uint16_t console() { return m_server->console(); }

  struct Listen {
    int32_t id;
    std::string code, tag;
    std::string State() const { return "12*A*3*B*" + std::to_string(id) + "*C*" + code; }
  };
  Listen OpenListen() {
    Bytes r = Send(account(), AccountRequest(6, 2, 28, 12, 3)).reply;
    EXPECT_EQ(r.size(), 42u);
    if (r.size() != 42u) return {};
    return {GetI32(r, 12), GetRaw(r, 16, 8), GetText(r, 24, 18)};
  }
  bool Waiting(const Listen& l) {
    return GetU16(Send(account(), ListenQueryRequest(l.id, l.code)).reply, 10) == 0x1003;
  }

  // The phone's form, from `from`: the page (its cookie and token), then the post.
  HttpReply PostPhone(const Listen& l, const std::string& path, const std::string& from,
                      std::vector<std::pair<std::string, std::string>> fields = {}) {
    std::string query =
        "/qrlogin?tag=" + vsrv::PercentEncode(l.tag) + "&state=" + vsrv::PercentEncode(l.State()) + "&redirect=";
    HttpReply page = Http(web(), "GET", query, from);
    EXPECT_EQ(page.status, 200) << page.body;
    fields.push_back({"tag", l.tag});
    fields.push_back({"state", l.State()});
    fields.push_back({"redirect", ""});
    fields.push_back({"csrf", CsrfOf(page)});
    return Http(web(), "POST", path, from, CookieSet(page, "vomsa_browser"), Form(fields));
  }

  // A console browser: the cookie that names it, once it has shown the form.
  struct Browser {
    std::string cookie;
  };
  HttpReply ConsoleSignIn(Browser* browser, const std::string& from, const std::string& name,
                          const std::string& password) {
    HttpReply page = Http(console(), "GET", "/signin", from, browser->cookie);
    EXPECT_EQ(page.status, 200);
    if (browser->cookie.empty()) browser->cookie = CookieSet(page, "vomsa_console_browser");
    return Http(console(), "POST", "/signin", from, browser->cookie,
                Form({{"name", name}, {"password", password}, {"csrf", CsrfOf(page)}}));
  }

  TempDir m_dir;
  std::unique_ptr<LiveServer> m_server;
};

// What one port answers to a wrong password: its answer reduced to what a
// client sees, "wrong" or "busy" (or something else, which fails the test).
// Each port its own names: the back-off of a name holds on every port.
struct Port {
  const char* name;
  const char* known;
  const char* unknown;
  int freeFailures;  // of an account before its back-off
  std::function<std::string(SignInTest*, const std::string& name, const std::string& from)> attempt;
};

TEST_F(SignInTest, UnknownNamesAreAnsweredAndCountedAsWrongPasswordsOnEveryPort) {
  Start(Config());
  Listen listen = OpenListen();
  std::string wrongPage;  // the phone's page for a wrong password, the same for every name
  Port ports[] = {
      {"account", "alice", "nobody", 2,
       [](SignInTest* t, const std::string& name, const std::string& from) -> std::string {
         int32_t r = LoginResult(Send(t->account(), LoginRequest(name, Digest("not-it")), 10000, from).reply);
         return r == 4 ? "wrong" : r == 8 ? "busy" : "result " + std::to_string(r);
       }},
      {"phone form", "bert", "nobody2", 2,
       [&](SignInTest* t, const std::string& name, const std::string& from) -> std::string {
         HttpReply r = t->PostPhone(listen, "/qrlogin/password", from, {{"name", name}, {"password", "not-it"}});
         if (r.status == 200 && !ErrorOf(r).empty()) {
           if (wrongPage.empty()) wrongPage = ErrorOf(r);
           return ErrorOf(r) == wrongPage ? "wrong" : "error " + ErrorOf(r);
         }
         return r.status == 429 ? "busy" : "status " + std::to_string(r.status);
       }},
      {"console", kOperator, "nobody3", 3,
       [](SignInTest* t, const std::string& name, const std::string& from) -> std::string {
         Browser browser;
         HttpReply r = t->ConsoleSignIn(&browser, from, name, "not-it");
         if (r.status == 200 && ErrorOf(r) == "The name or the password is not right.") return "wrong";
         return r.status == 429 ? "busy" : "status " + std::to_string(r.status);
       }},
  };
  int network = 0;
  for (const Port& port : ports) {
    for (const std::string& name : {std::string(port.known), std::string(port.unknown)}) {
      SCOPED_TRACE(std::string(port.name) + ", name " + name);
      ++network;
      int64_t hashesBefore = m_server->stats().hashesRun;
      std::vector<std::string> answers;
      // Each from an address of its own: only the name's back-off can hold them.
      for (int i = 0; i < port.freeFailures + 3; ++i) {
        answers.push_back(port.attempt(this, name, "127.0." + std::to_string(network) + "." + std::to_string(i + 1)));
      }
      // The free failures and the one that begins the wait are checked and
      // told wrong; two more within the wait are turned away unchecked.
      for (int i = 0; i <= port.freeFailures; ++i) EXPECT_EQ(answers[i], "wrong") << i;
      EXPECT_EQ(answers.back(), "busy");
      int wrong = static_cast<int>(std::count(answers.begin(), answers.end(), "wrong"));
      int busy = static_cast<int>(std::count(answers.begin(), answers.end(), "busy"));
      EXPECT_EQ(wrong + busy, static_cast<int>(answers.size()));
      if (port.name != std::string("console")) {
        // The console counts its hashes apart; the users' path, in the server's figures.
        EXPECT_TRUE(WaitUntil([&] { return m_server->stats().hashesRun - hashesBefore == wrong; }))
            << "every checked attempt, known name or not, cost one hash: "
            << m_server->stats().hashesRun - hashesBefore;
      }
    }
  }
  EXPECT_TRUE(Waiting(listen)) << "no wrong answer confirmed the listen";
}

TEST_F(SignInTest, AnonymousSignUpsOnThePhoneSpendTheAddressRegistrationBudget) {
  vsrv::ServerConfig c = Config();
  c.registrationsPerHour = 3;
  Start(c);  // alice's registration came from 127.0.0.1
  const std::string from = "127.0.50.1";
  std::vector<int> statuses;
  std::vector<Listen> listens;
  for (int i = 0; i < 3; ++i) {
    listens.push_back(OpenListen());
    statuses.push_back(PostPhone(listens.back(), "/qrlogin/anonymous", from).status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
  Listen refused = OpenListen();
  EXPECT_EQ(PostPhone(refused, "/qrlogin/anonymous", from).status, 429);
  EXPECT_TRUE(Waiting(refused)) << "no user was made for it";
  EXPECT_EQ(LoginResult(Send(account(), RegisterRequest("carol", Digest("pw")), 10000, from).reply), 8)
      << "the account port's registrations share the budget";
  EXPECT_EQ(PostPhone(refused, "/qrlogin/anonymous", "127.0.51.1").status, 200) << "another address has its own";
  EXPECT_FALSE(Waiting(refused));
}

TEST_F(SignInTest, StrangersAtAnOperatorsNameDoNotLockOutABrowserThatSignedInBefore) {
  Start(Config());
  Browser own;
  HttpReply first = ConsoleSignIn(&own, "127.0.60.1", kOperator, kOperatorPassword);
  ASSERT_EQ(first.status, 303) << first.body;
  ASSERT_FALSE(own.cookie.empty());
  // Wrong passwords at the operator's name from rotating addresses, each a
  // fresh browser. Whenever one of them is turned away (the name is in
  // back-off for strangers), a newcomer with the right password is turned
  // away too, while the operator's own browser signs in, from its own
  // address or a new one.
  int held = 0;
  for (int i = 1; i <= 10; ++i) {
    Browser stranger;
    int status =
        ConsoleSignIn(&stranger, "127.0.61." + std::to_string(i), kOperator, "guess" + std::to_string(i)).status;
    ASSERT_TRUE(status == 200 || status == 429) << status;
    if (status != 429) continue;
    ++held;
    Browser newcomer;
    EXPECT_EQ(ConsoleSignIn(&newcomer, "127.0.62." + std::to_string(i), kOperator, kOperatorPassword).status, 429)
        << "even with the right password, a stranger waits";
    std::string from = i % 2 ? "127.0.60.1" : "127.0.63." + std::to_string(i);
    EXPECT_EQ(ConsoleSignIn(&own, from, kOperator, kOperatorPassword).status, 303) << "from " << from;
  }
  EXPECT_GT(held, 0) << "the name's back-off held strangers";
}

// ---- a check that cannot run: the real executable under a memory limit

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process's mapped size in bytes, from /proc.
uint64_t VmSize(int pid) {
  std::smatch m;
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  return std::regex_search(status, m, std::regex("VmSize:\\s+([0-9]+) kB")) ? std::stoull(m[1].str()) * 1024 : 0;
}

TEST(SignInMemoryTest, AHashThatCannotRunIsBusyCountsNothingAndTheRightPasswordThenSignsIn) {
  TempDir dir;
  std::string portFile = dir.File("port");
  // Hashes of 32 MiB: more than the limit below leaves the process. Generous
  // time-outs: a loaded machine hashes slowly, and time is not the point.
  ServerProcess server(
      {"--db=" + dir.File("mem.db"), "--account-port=0", "--version-port=0", "--pwhash-ops=1", "--pwhash-mem-kib=32768",
       "--hashes-per-minute=3", "--registrations-per-hour=0", "--account-free-failures=1", "--sign-in-floor-ms=0",
       "--sign-in-jitter-ms=0", "--log-level=info", "--request-timeout-ms=60000"},
      portFile);
  ASSERT_TRUE(server.running());
  ASSERT_EQ(Send(server.account(), RegisterRequest("dora", Digest("dora-pw")), 60000).reply.size(), 52u);

  struct rlimit original {};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, nullptr, &original), 0);
  uint64_t size = VmSize(server.pid());
  ASSERT_GT(size, 0u);
  struct rlimit tight = original;
  tight.rlim_cur = size + 16 * 1024 * 1024;  // room for a request, not for a hash
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &tight, nullptr), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(LoginResult(Send(server.account(), LoginRequest("dora", Digest("dora-pw")), 60000).reply), 8)
        << "busy, never wrong: " << i;
  }
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &original, nullptr), 0);
  std::string log = ReadFile(portFile + ".log");
  EXPECT_NE(log.find("\"event\":\"hash_failed\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"reason\":\"out_of_memory\""), std::string::npos) << log;
  // With one free failure, three counted ones would have put the account in
  // back-off, and with three hashes a minute (one spent on the registration)
  // three counted hashes would have spent the address's budget: the right
  // password would then be answered busy.
  Bytes ok = Send(server.account(), LoginRequest("dora", Digest("dora-pw")), 60000).reply;
  EXPECT_EQ(ok.size(), 56u);
  EXPECT_EQ(LoginResult(ok), 0);
}

}  // namespace
