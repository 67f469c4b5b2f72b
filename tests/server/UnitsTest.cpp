// The server's pure pieces: calendar arithmetic, configuration parsing and
// checks, the operator's value parsers, log escaping and password hashing.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "Harness.h"
#include "server/Admin.h"
#include "server/Calendar.h"
#include "server/Config.h"
#include "server/Database.h"
#include "server/Deadline.h"
#include "server/Listener.h"
#include "server/Log.h"
#include "server/Secrets.h"
#include "server/SignIn.h"

using namespace vsrv;

namespace {

int64_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return UnixFromCivil({y, mo, d, h, mi, s}); }

TEST(Calendar, CivilRoundTripsAgainstKnownInstants) {
  EXPECT_EQ(At(1970, 1, 1), 0);
  EXPECT_EQ(At(2000, 3, 1), 951868800);
  EXPECT_EQ(At(2024, 1, 31, 12), 1706702400);
  EXPECT_EQ(At(1969, 12, 31, 23, 59, 59), -1);
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1709164800}, int64_t{4102444799}, int64_t{-86401}}) {
    EXPECT_EQ(UnixFromCivil(CivilFromUnix(t)), t) << t;
  }
}

TEST(Calendar, AddingMonthsClampsToTheLastDay) {
  struct Case {
    int64_t from;
    int months;
    int64_t to;
  } cases[] = {
      {At(2024, 1, 31, 12), 1, At(2024, 2, 29, 12)},  // leap year
      {At(2023, 1, 31), 1, At(2023, 2, 28)},
      {At(2024, 3, 31), 1, At(2024, 4, 30)},
      {At(2024, 12, 15, 8, 30), 1, At(2025, 1, 15, 8, 30)},
      {At(2024, 2, 29), 12, At(2025, 2, 28)},
      {At(2023, 6, 10), 12, At(2024, 6, 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(AddMonths(c.from, c.months), c.to) << c.from << " + " << c.months;
}

TEST(Calendar, WireDateTimeFields) {
  wire::MpfDateTime t = ToWireDateTime(At(2024, 2, 29, 23, 59, 58), 0);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(t.unused, 0);
  wire::MpfDateTime shifted = ToWireDateTime(At(2024, 2, 29, 23), 8 * 3600);
  EXPECT_EQ(shifted.month, 3);
  EXPECT_EQ(shifted.day, 1);
  EXPECT_EQ(shifted.hour, 7);
}

TEST(Config, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEncode("http://a.b/c d?x=1&y=~_-"), "http%3A%2F%2Fa.b%2Fc%20d%3Fx%3D1%26y%3D~_-");
  EXPECT_EQ(PercentEncode("\xE4\xB8\xAD"), "%E4%B8%AD");
  EXPECT_EQ(PercentEncode(""), "");
}

TEST(Config, QrFormatNeedsExactlyThreeStrings) {
  struct Case {
    const char* format;
    bool ok;
  } cases[] = {
      {"%s%s%s", true},    {"a=%s&b=%s&c=%s 100%%", true},
      {"%s%s", false},     {"%s%s%s%s", false},
      {"%s%s%s%d", false}, {"%n%s%s%s", false},
      {"%s%s%s%", false},  {"%.9s%s%s", false},
      {"%ls%s%s", false},  {"", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(CheckQrFormat(c.format, &why), c.ok) << c.format << " " << why;
  }
}

TEST(Config, FileThenFlagsAndEveryProblemNamed) {
  vtest::TempDir dir;
  std::string path = dir.File("server.conf");
  {
    std::ofstream out(path);
    out << "# comment\n"
           "account-port = 18001\n"
           "  app-text = \" padded \"  \n"
           "demo = yes\n"
           "db-sync = normal\n";
  }
  const char* argv[] = {"vomsa-server", "--config", path.c_str(), "--account-port=18002", "--log-level", "warn"};
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(6, argv, &line, &error)) << error;
  EXPECT_EQ(line.config.accountPort, 18002) << "a flag wins over the file";
  EXPECT_EQ(line.config.appText, " padded ");
  EXPECT_TRUE(line.config.demo);
  EXPECT_FALSE(line.config.fullSync);
  EXPECT_EQ(line.config.logLevel, LogLevel::Warn);
  EXPECT_TRUE(ValidateConfig(line.config).empty());

  struct Bad {
    std::vector<const char*> args;
    const char* mentions;
  } bad[] = {
      {{"vomsa-server", "--account-port", "70000"}, "account-port"},
      {{"vomsa-server", "--nope"}, "nope"},
      {{"vomsa-server", "--workers"}, "needs a value"},
      {{"vomsa-server", "stray"}, "stray"},
      {{"vomsa-server", "--db-sync", "sometimes"}, "db-sync"},
      {{"vomsa-server", "--config", "/nonexistent/file.conf"}, "/nonexistent/file.conf"},
  };
  for (const auto& b : bad) {
    CommandLine l;
    std::string e;
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(b.args.size()), b.args.data(), &l, &e));
    EXPECT_NE(e.find(b.mentions), std::string::npos) << e;
  }

  std::string fileError;
  ServerConfig c;
  EXPECT_FALSE(LoadConfigText("workers = 2\nno equals sign\n", "x.conf", &c, &fileError));
  EXPECT_NE(fileError.find("x.conf:2"), std::string::npos) << fileError;

  ServerConfig invalid;
  invalid.qrUriFormat = "%s%s";
  invalid.payHost = std::string(40, 'h');
  invalid.orderHead = "bad head";
  invalid.orderText1 = "\xC3";  // cut UTF-8
  invalid.versionPort = invalid.accountPort;
  invalid.qrUri = std::string(60, '/');
  invalid.proxyFrom = "10.0.0.1, lb.example.net";
  auto problems = ValidateConfig(invalid);
  EXPECT_EQ(problems.size(), 7u);
  EXPECT_NE(problems.back().find("proxy-from: 'lb.example.net'"), std::string::npos) << problems.back();
}

TEST(Config, MonitoringSettings) {
  ServerConfig c;
  EXPECT_TRUE(ValidateConfig(c).empty());
  // By default only this machine reads the metrics.
  NetworkList defaults;
  std::string why;
  ASSERT_TRUE(defaults.Parse(c.metricsFrom, &why)) << why;
  for (const char* local : {"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(defaults.Contains(asio::ip::make_address(local))) << local;
  for (const char* other : {"10.0.0.1", "192.168.1.1", "::2", "fe80::1"})
    EXPECT_FALSE(defaults.Contains(asio::ip::make_address(other))) << other;

  c.metricsFrom = "10.0.0.0/8, monitor.example.net";
  auto problems = ValidateConfig(c);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("metrics-from: 'monitor.example.net'"), std::string::npos) << problems[0];
  c.metricsFrom = "";
  EXPECT_TRUE(ValidateConfig(c).empty());

  // The pay page cannot take the monitoring routes' paths.
  c = ServerConfig();
  c.webPort = 0;
  for (const char* path : {"metrics", "livez", "readyz/x"}) {
    c.payPath = path;
    EXPECT_EQ(ValidateConfig(c).size(), 1u) << path;
  }
}

TEST(Config, HelpDocumentsEveryOption) {
  std::string help = HelpText();
  std::istringstream names(
      "--bind --account-port --version-port --db --db-sync --pwhash-ops --qr-uri-format --pay-host "
      "--pay-path --demo --demo-plan --demo-confirm --demo-pay --config --max-connections --request-timeout-ms "
      "--log-level "
      "--time-zone --max-connections-per-address --first-bytes-timeout-ms --proxy-from --hash-workers "
      "--hash-queue --address-hash-queue --hashes-per-minute --account-free-failures "
      "--address-free-failures --failure-backoff-max-seconds --registrations-per-hour --listens-per-minute "
      "--max-listens --orders-per-hour --throttle-delay-ms --tracked-addresses --purge-seconds "
      "--log-repeat-seconds --db-pool-size --metrics-from --request-deadline-ms");
  for (std::string name; names >> name;) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

TEST(Admin, ValueParsers) {
  EXPECT_EQ(ParseAmount("19.90"), 1990);
  EXPECT_EQ(ParseAmount("19.9"), 1990);
  EXPECT_EQ(ParseAmount("199"), 19900);
  EXPECT_EQ(ParseAmount("0.05"), 5);
  for (const char* bad : {"", "1.", ".5", "1.234", "-1", "1e3", "12345678"}) EXPECT_FALSE(ParseAmount(bad)) << bad;

  EXPECT_EQ(ParseVersion("2.5"), (2 << 16) | 5);
  EXPECT_EQ(FormatVersion((2 << 16) | 6), "2.6");
  for (const char* bad : {"2", "2.", "a.b", "32768.0", "1.65536"}) EXPECT_FALSE(ParseVersion(bad)) << bad;

  auto bare = ParseOrderNumber("42");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->serial, 42);
  EXPECT_FALSE(bare->plan);
  auto full = ParseOrderNumber("VM00000042Y1F");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->serial, 42);
  EXPECT_EQ(full->plan, 1);
  EXPECT_EQ(full->value, 0x1F);
  auto monthly = ParseOrderNumber("AB00000007M10000000000A");
  ASSERT_TRUE(monthly);
  EXPECT_EQ(monthly->plan, 0);
  EXPECT_EQ(monthly->value, 0x10000000000A);
  for (const char* bad : {"VM0000004Y1F", "VM00000042X1F", "VM00000042Y", "VM00000042Y1g", "x"})
    EXPECT_FALSE(ParseOrderNumber(bad)) << bad;
}

TEST(Database, UrisSelectPostgresAndNeverShowAPassword) {
  struct Case {
    const char* db;
    bool postgres;
    const char* shown;
  } cases[] = {
      {"/var/lib/vomsa/vomsa.db", false, "/var/lib/vomsa/vomsa.db"},
      {"vomsa.db", false, "vomsa.db"},
      {"postgresql-data.db", false, "postgresql-data.db"},
      {"postgresql://", true, "postgresql://"},
      {"postgresql://db.example.net/vomsa", true, "postgresql://db.example.net/vomsa"},
      {"postgres://vomsa@db/vomsa", true, "postgresql://vomsa@db/vomsa"},
      {"postgresql://vomsa:s3cret@db:5432/vomsa", true, "postgresql://vomsa:***@db:5432/vomsa"},
      {"postgresql://vomsa:Secr?t9@host/db", true, "postgresql://vomsa:***@host/db"},
      {"postgresql://vomsa:Se%2Fcr%40t@[2001:db8::5]:6432/vomsa", true,
       "postgresql://vomsa:***@[2001:db8::5]:6432/vomsa"},
      {"postgresql://vomsa:s3cret@db/vomsa?sslpassword=k3y", true, "postgresql://vomsa:***@db/vomsa?sslpassword=***"},
      {"postgresql://db/vomsa?sslmode=require&password=s3cret", true, "postgresql://:***@db/vomsa?sslmode=require"},
      {"postgresql://db/vomsa?password=s3cret&sslmode=require", true, "postgresql://:***@db/vomsa?sslmode=require"},
      {"postgresql://db/vomsa?application_name=xpassword=1", true, "postgresql://(a URI libpq does not accept)"},
      {"postgresql://db/vomsa?password=s3=cret", true, "postgresql://(a URI libpq does not accept)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPostgresUri(c.db), c.postgres) << c.db;
    EXPECT_EQ(RedactDbName(c.db), c.shown) << c.db;
  }
}

TEST(Listener, AtTheCapANewcomerOutranksTheDripsAndTheIdle) {
  // Each pair: the first must rank above the second (the lower is closed).
  const struct {
    size_t bytesA;
    double msA;
    size_t bytesB;
    double msB;
    const char* why;
  } kCases[] = {
      {0, 0, 20, 1600, "just accepted, its request not read yet, beside a header dripped a byte per 80 ms"},
      {0, 20, 20, 1600, "a few ms old and still unread, beside the drip"},
      {0, 20, 2, 1000, "a few ms old, beside one that sent 2 bytes a second ago and nothing since"},
      {20, 1600, 0, 1000, "the drip, beside one that has sent nothing for a second"},
      {12, 1000, 0, 1000, "more bytes in the same time"},
      {5, 100, 5, 1000, "the same bytes in less time"},
      {64, 1, 1, 0, "a whole request at once"},
  };
  for (const auto& c : kCases) {
    EXPECT_GT(SendingRate(c.bytesA, c.msA), SendingRate(c.bytesB, c.msB)) << c.why;
  }
}

// A one-byte service: request 'h' holds its worker until released; every
// answer says whether its work ran under a deadline.
class HoldingService : public Protocol {
public:
  const char* Name() const override { return "holding"; }
  size_t HeaderSize() const override { return 1; }
  size_t RequestLength(const uint8_t*) const override { return 1; }
  Answer Handle(const uint8_t* request, size_t, const Peer&) override {
    ++handled;
    Message reply{WorkDeadline::Current() ? uint8_t('D') : uint8_t('-')};
    if (request[0] == 'h') {
      holding = true;
      m_release.wait();
    }
    return reply;
  }
  Answer Unavailable(const uint8_t*, size_t) override { return Message{'U'}; }
  void Release() { m_released.set_value(); }

  std::atomic<int> handled{0};
  std::atomic<bool> holding{false};

private:
  std::promise<void> m_released;
  std::shared_future<void> m_release = m_released.get_future().share();
};

TEST(Listener, ARequestThatWaitedOutItsDeadlineIsAnsweredUnavailableWithoutBeingWorkedOn) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread ioThread([&] { io.run(); });
  WorkPools pools(1, 1, 1);
  std::ostringstream logText;
  Logger log(logText, LogLevel::Info);
  LogRepeats repeats(log, 60000);
  ServerStats stats;
  NetworkList proxies;
  HoldingService service;
  ListenerLimits limits;
  limits.deadline = std::chrono::milliseconds(100);
  auto listener = std::make_shared<Listener>(ListenerContext{io, pools, log, repeats, stats, proxies}, service, limits);
  listener->Open(asio::ip::make_address("127.0.0.1"), 0);
  listener->Start();

  Bytes held, queued;
  std::thread first([&] { held = vtest::Send(listener->Port(), Bytes{'h'}).reply; });
  ASSERT_TRUE(vtest::WaitUntil([&] { return service.holding.load(); }));
  std::thread second([&] { queued = vtest::Send(listener->Port(), Bytes{'x'}).reply; });
  ASSERT_TRUE(vtest::WaitUntil([&] { return stats.requestsRead == 2; }));
  // The second was read by now and waits behind the first: past its deadline
  // once this has passed.
  std::this_thread::sleep_for(limits.deadline * 2);
  service.Release();
  first.join();
  second.join();
  EXPECT_EQ(held, Bytes{'D'}) << "the work runs under the request's deadline";
  EXPECT_EQ(queued, Bytes{'U'}) << "answered as unavailable";
  EXPECT_EQ(service.handled.load(), 1) << "the expired request was worked on";
  EXPECT_EQ(stats.expired.load(), 1);
  EXPECT_NE(logText.str().find("\"event\":\"deadline_passed\""), std::string::npos) << logText.str();

  listener->Close();
  guard.reset();
  io.stop();
  ioThread.join();
  pools.Wait();
  pools.Join();
}

TEST(Log, EscapesEverythingThatIsNotPrintableAscii) {
  EXPECT_EQ(JsonEscape("a\"b\\c\n\x01\xD6\xD0"), "a\\\"b\\\\c\\n\\u0001\\u00d6\\u00d0");
  std::ostringstream out;
  Logger log(out, LogLevel::Info);
  { LogLine(log, LogLevel::Debug, "hidden").Int("x", 1); }
  { LogLine(log, LogLevel::Info, "shown").Str("name", "\xD6\xD0").Int("n", -5).Bool("b", true); }
  std::string text = out.str();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("\"event\":\"shown\",\"name\":\"\\u00d6\\u00d0\",\"n\":-5,\"b\":true}\n"), std::string::npos)
      << text;
}

TEST(Secrets, HashesAreSaltedAndVerifyOnlyTheirSecret) {
  ASSERT_TRUE(InitSecrets());
  PwHashCost cheap{1, 8};
  std::string a = HashPassword("0123456789abcdef0123456789abcdef", cheap);
  std::string b = HashPassword("0123456789abcdef0123456789abcdef", cheap);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(a, b) << "salted";
  EXPECT_EQ(a.find("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(a, "0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(VerifyPassword(a, "0123456789abcdef0123456789abcdee"));
  EXPECT_FALSE(VerifyPassword("", "x"));
  EXPECT_FALSE(NeedsRehash(a, cheap));
  EXPECT_TRUE(NeedsRehash(a, PwHashCost{2, 8}));

  std::string t1 = RandomText(32), t2 = RandomText(32);
  EXPECT_EQ(t1.size(), 32u);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(SecretDigest(t1).size(), 32u);
  EXPECT_TRUE(SameBytes(SecretDigest(t1), SecretDigest(t1)));
  EXPECT_FALSE(SameBytes(SecretDigest(t1), SecretDigest(t2)));
}

TEST(SignIn, PasswordChecksHaveThreeOutcomes) {
  ASSERT_TRUE(InitSecrets());
  const std::string secret = "0123456789abcdef0123456789abcdef";
  std::string stored = HashPassword(secret, PwHashCost{1, 8});
  std::string other = HashPassword(secret, PwHashCost{2, 16});
  ASSERT_FALSE(stored.empty());
  std::string tag = stored.substr(stored.rfind('$') + 1);
  struct Case {
    const char* what;
    std::string stored, secret;
    HashOutcome outcome;
  } cases[] = {
      {"right", stored, secret, HashOutcome::Match},
      {"right, other cost", other, secret, HashOutcome::Match},
      {"wrong", stored, "0123456789abcdef0123456789abcdee", HashOutcome::Mismatch},
      {"empty secret", stored, "", HashOutcome::Mismatch},
      {"empty hash", "", secret, HashOutcome::NotChecked},
      {"not argon2id", "$argon2i$v=19$m=8,t=1,p=1$" + stored.substr(stored.rfind('$', stored.rfind('$') - 1) + 1),
       secret, HashOutcome::NotChecked},
      {"two lanes", "$argon2id$v=19$m=8,t=1,p=2$" + stored.substr(stored.rfind('$', stored.rfind('$') - 1) + 1), secret,
       HashOutcome::NotChecked},
      {"no tag", stored.substr(0, stored.rfind('$')), secret, HashOutcome::NotChecked},
      {"cut tag", stored.substr(0, stored.size() - tag.size() + 4), secret, HashOutcome::NotChecked},
  };
  for (const Case& c : cases) {
    HashCheck check = CheckPasswordHash(c.stored, c.secret);
    EXPECT_EQ(check.outcome, c.outcome) << c.what;
    EXPECT_EQ(std::string(check.reason).empty(), c.outcome != HashOutcome::NotChecked) << c.what;
    if (c.outcome != HashOutcome::NotChecked) {
      EXPECT_EQ(VerifyPassword(c.stored, c.secret), c.outcome == HashOutcome::Match) << "as libsodium says: " << c.what;
    }
  }
}

}  // namespace
