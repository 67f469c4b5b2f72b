// Account, QR-login and payment flows over loopback, with the operator's
// command line (the real executable) working on the same database.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Harness.h"
#include "server/Calendar.h"
#include "server/Demo.h"

using namespace vtest;

namespace {

// Fixture run once per database backend. Each test gets a fresh database in its own temporary
// folder and an in-process server on that database. Admin runs the real executable against the
// same database URI, so operator commands and network replies can be checked against each other.
class FlowsTest : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    // The database is created before Start because the server's configuration takes the database
    // URI.
    m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "flows");
    Start(TestConfig(m_db->uri()));
  }

  // The old server is reset before the new one is built. Its threads stop and its ports close
  // before another server opens the same database. m_config keeps the settings of the running
  // server for Admin and for the tests' time arithmetic.
  void Start(const vsrv::ServerConfig& config) {
    m_server.reset();
    m_config = config;
    m_server = std::make_unique<LiveServer>(m_config);
  }

  // One request, one connection: the reply is whatever the account port sent before closing. It is
  // empty when nothing came back.
  Bytes Reply(const Bytes& request) { return Send(m_server->account(), request).reply; }

  ProcessResult Admin(std::vector<std::string> args) {
    // For example, Admin({"users"}) runs the executable as "--db <uri> admin users". The cases
    // below expect status 0 on success, 1 when a well-formed command is refused, and 2 for
    // malformed arguments.
    args.insert(args.begin(), {"--db", m_config.db, "admin"});
    return RunServerTool(args);
  }

  // Replies shorter than 16 bytes give -999, which no expected code equals. A missing reply then
  // fails the comparison instead of GetI32 throwing from its bounds check.
  int32_t Result(const Bytes& reply) { return reply.size() >= 16 ? GetI32(reply, 12) : -999; }

  // A userId of 0 means the sign-in did not succeed.
  struct Login {
    int32_t userId = 0;
    std::string token;
  };
  Login SignIn(const std::string& name, const std::string& password) {
    // Requests carry the password's digest, never the password itself, so the digest is computed
    // here on the client side.
    Bytes r = Reply(LoginRequest(name, Digest(password)));
    // Only a 56-byte reply counts as a sign-in. It holds the user id at offset 16 and the 32-byte
    // token at offset 20.
    if (r.size() != 56) return {};
    return {GetI32(r, 16), GetRaw(r, 20, 32)};
  }
  int32_t Seconds(const Login& login) {
    // Kind 4, code 1 with the session's user id and token. A 28-byte reply carries the remaining
    // membership seconds at offset 12. The tests below see 0 for no membership and -1 for a
    // session that is not valid. Any other reply size gives -999.
    Bytes r = Reply(TokenRequest(4, 1, login.userId, login.token));
    return r.size() == 28 ? GetI32(r, 12) : -999;
  }

  // Members are destroyed in reverse order: the server first, then the database, then the folder.
  // Nothing still writes into a database or folder that is already gone.
  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  vsrv::ServerConfig m_config;
  std::unique_ptr<LiveServer> m_server;
};

TEST_P(FlowsTest, RegistrationResultCodes) {
  // "taken1" is registered first so that the taken-name case has a name to collide with. 52 bytes
  // is the size of a successful reply.
  ASSERT_EQ(Reply(RegisterRequest("taken1", Digest("p"))).size(), 52u);
  struct Case {
    const char* what;
    Bytes request;
    uint16_t code;
    int32_t result;
  } cases[] = {
      {"fresh name", RegisterRequest("fresh1", Digest("p")), 0x1002, 0},
      {"name taken", RegisterRequest("taken1", Digest("q")), 0x1001, 2},
      {"name of 2 bytes", RegisterRequest("ab", Digest("p")), 0x1001, 5},
      {"name filling all 16 bytes", RegisterRequest("abcdefghijklmnop", Digest("p")), 0x1001, 5},
      {"control byte in name",
       RegisterRequest("ab\x07"
                       "cd",
                       Digest("p")),
       0x1001, 5},
      {"leading space", RegisterRequest(" abcd", Digest("p")), 0x1001, 5},
      {"code-page bytes are fine", RegisterRequest("\xD5\xC5\xC8\xFD", Digest("p")), 0x1002, 0},
      {"inviter too short", RegisterRequest("fresh2", Digest("p"), "ab"), 0x1001, 6},
      {"inviter with control byte", RegisterRequest("fresh3", Digest("p"), "abc\x01"), 0x1001, 6},
      {"upper-case digest", RegisterRequest("fresh4", "0123456789ABCDEF0123456789abcdef"), 0x1001, 7},
      {"digest with a gap", RegisterRequest("fresh5", std::string("0123456789abcdef") + '\0' + "123456789abcdef"),
       0x1001, 7},
  };
  // Each reply must carry 1 at offset 8 and the expected code and result at offsets 10 and 12. The
  // size assertion stops a case before the readers would throw on a short reply.
  for (const auto& c : cases) {
    Bytes r = Reply(c.request);
    ASSERT_GE(r.size(), 16u) << c.what;
    EXPECT_EQ(GetU16(r, 8), 1) << c.what;
    EXPECT_EQ(GetU16(r, 10), c.code) << c.what;
    EXPECT_EQ(Result(r), c.result) << c.what;
  }
  // The name made of high bytes signs in, while "TAKEN1" fails although "taken1" exists. Names are
  // matched exactly, with no case folding.
  EXPECT_EQ(SignIn("\xD5\xC5\xC8\xFD", "p").userId > 0, true) << "names are compared byte for byte";
  EXPECT_EQ(SignIn("TAKEN1", "p").userId, 0);
}

TEST_P(FlowsTest, SecretsAreNeitherStoredNorLogged) {
  ASSERT_EQ(Reply(RegisterRequest("dave", Digest("pa55word"), "INV001")).size(), 52u);
  Login login = SignIn("dave", "pa55word");
  ASSERT_GT(login.userId, 0);
  // The listen reply holds the 8-byte listen code at offset 16. The code must not leak into
  // storage or the log either.
  Bytes listen = Reply(AccountRequest(6, 2, 28));
  ASSERT_EQ(listen.size(), 42u);
  std::string code = GetRaw(listen, 16, 8);

  for (const auto& hash : m_db->Column("SELECT pwhash FROM users WHERE pwhash IS NOT NULL")) {
    // Every stored hash is an encoded argon2id string, checked by its prefix at position 0. None
    // of them embeds the digest the client sent.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash.find(Digest("pa55word")), std::string::npos);
  }
  // Nothing secret is anywhere in what the database keeps, in any form.
  std::string files = m_db->Contents();
  // A non-empty dump is required, or the absence checks below would pass on nothing.
  ASSERT_GT(files.size(), 0u);
  EXPECT_EQ(files.find(login.token), std::string::npos);
  EXPECT_EQ(files.find(code), std::string::npos);
  EXPECT_EQ(files.find(Digest("pa55word")), std::string::npos);
  EXPECT_NE(files.find("dave"), std::string::npos) << "the search does see what is stored";

  // The server is stopped first so that every thread has finished writing before the log is read.
  // The login event check shows the log is not empty.
  m_server->Stop();
  std::string log = m_server->Log();
  EXPECT_NE(log.find("\"event\":\"login\""), std::string::npos) << "the log is written";
  EXPECT_EQ(log.find(Digest("pa55word")), std::string::npos);
  EXPECT_EQ(log.find(login.token), std::string::npos);
  EXPECT_EQ(log.find(code), std::string::npos);
}

TEST_P(FlowsTest, LogoutAndTokenExpiryEndTheSession) {
  Reply(RegisterRequest("erin", Digest("pw1234")));
  Login a = SignIn("erin", "pw1234");
  // Two sessions of one user, so that ending one can be checked against the other.
  Login b = SignIn("erin", "pw1234");
  ASSERT_GT(a.userId, 0);
  EXPECT_EQ(Seconds(a), 0);
  EXPECT_EQ(Seconds({a.userId + 1, a.token}), -1) << "a token belongs to its own user";
  // Kind 3, code 2 with session a's token signs out that session only.
  Reply(TokenRequest(3, 2, a.userId, a.token));
  EXPECT_EQ(Seconds(a), -1);
  EXPECT_EQ(Seconds(b), 0) << "signing out one session leaves the others";

  // Moves the clock just past the token lifetime. With tokenDays of 30, the offset is 30 × 86400 +
  // 10 = 2592010 seconds.
  m_server->clock().offset = m_config.tokenDays * 86400 + 10;
  EXPECT_EQ(Seconds(b), -1);
}

TEST_P(FlowsTest, QrLoginThroughTheOperatorCommands) {
  Reply(RegisterRequest("frank", Digest("pw9999")));
  // The listen reply is 42 bytes: listen id at 12, 8-byte code at 16, 18-byte tag at 24. The
  // operator names the listen by this tag.
  Bytes listen = Reply(AccountRequest(6, 2, 28, 12, 3));
  ASSERT_EQ(listen.size(), 42u);
  int32_t id = GetI32(listen, 12);
  std::string code = GetRaw(listen, 16, 8);
  std::string tag = GetRaw(listen, 24, 18);

  ProcessResult list = Admin({"listens"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(tag), std::string::npos);
  EXPECT_NE(list.out.find("waiting"), std::string::npos);

  // Before confirmation, a query with the right code gets code 0x1003. A wrong code gets result 2,
  // the same as an unknown id.
  EXPECT_EQ(GetU16(Reply(ListenQueryRequest(id, code)), 10), 0x1003);
  EXPECT_EQ(GetI32(Reply(ListenQueryRequest(id, "WRONGCOD")), 12), 2) << "a wrong code is an unknown listen";

  ProcessResult confirm = Admin({"confirm", tag, "--user", "frank"});
  ASSERT_EQ(confirm.status, 0) << confirm.err;
  // Once confirmed, the query reply is 64 bytes with the user id at 20 and a 32-byte token at 24.
  // The user is the same one that signs in with frank's password.
  Bytes ok = Reply(ListenQueryRequest(id, code));
  ASSERT_EQ(ok.size(), 64u);
  Login frank{GetI32(ok, 20), GetRaw(ok, 24, 32)};
  EXPECT_EQ(frank.userId, SignIn("frank", "pw9999").userId);
  EXPECT_EQ(Seconds(frank), 0);

  // A second listen confirmed for a new user without a name.
  Bytes second = Reply(AccountRequest(6, 2, 28));
  int32_t id2 = GetI32(second, 12);
  EXPECT_NE(id2, id);
  // A numeric listen id with --new creates a user. The reply's field at offset 60 is
  // kUserNumberBase plus the new id, and "users" lists that number with "-" as the name.
  EXPECT_EQ(Admin({"confirm", std::to_string(id2), "--new"}).status, 0);
  Bytes ok2 = Reply(ListenQueryRequest(id2, GetRaw(second, 16, 8)));
  ASSERT_EQ(ok2.size(), 64u);
  int32_t newUser = GetI32(ok2, 20);
  EXPECT_EQ(GetI32(ok2, 60), vsrv::kUserNumberBase + newUser);
  EXPECT_EQ(Seconds({newUser, GetRaw(ok2, 24, 32)}), 0);
  ProcessResult users = Admin({"users"});
  EXPECT_NE(users.out.find(std::to_string(vsrv::kUserNumberBase + newUser) + "\t-\t"), std::string::npos) << users.out;

  // Status 1 marks well-formed commands the store refuses. Status 2 marks missing or conflicting
  // options and unknown commands.
  struct Refusal {
    std::vector<std::string> args;
    int status;
  } refusals[] = {
      {{"confirm", std::to_string(id), "--new"}, 1},  // already used
      {{"confirm", "99999", "--new"}, 1},             // no such listen
      {{"confirm", std::to_string(id2)}, 2},          // whom for?
      {{"confirm", std::to_string(id2), "--new", "--user", "frank"}, 2},
      {{"confirm", std::to_string(id2), "--user", "nobody"}, 1},
      {{"frobnicate"}, 2},
  };
  // A vector cannot be streamed, so the failure message shows the first argument and the argument
  // count.
  for (const auto& r : refusals) EXPECT_EQ(Admin(r.args).status, r.status) << r.args[0] << " " << r.args.size();
}

TEST_P(FlowsTest, ListensExpireWhenNobodyPolls) {
  Bytes listen = Reply(AccountRequest(6, 2, 28));
  int32_t id = GetI32(listen, 12);
  std::string code = GetRaw(listen, 16, 8);
  // Moving the clock past qrIdleSeconds leaves the listen unpolled for longer than allowed.
  m_server->clock().offset = m_config.qrIdleSeconds + 1;
  Bytes r = Reply(ListenQueryRequest(id, code));
  // An expired listen gets a 20-byte reply: result 1, and qrDeadPollSeconds at offset 16. The
  // store then refuses to confirm it with NotWaiting.
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(GetU16(r, 10), 0x1003);
  EXPECT_EQ(GetI32(r, 12), 1);
  EXPECT_EQ(GetI32(r, 16), m_config.qrDeadPollSeconds);
  EXPECT_EQ(m_server->store().ConfirmListen(id, std::nullopt), vsrv::ConfirmResult::NotWaiting);
}

TEST_P(FlowsTest, PaymentThroughTheOperatorCommandsExtendsOnce) {
  ASSERT_EQ(Admin({"set-prices", "9.90", "99.00"}).status, 0);
  Reply(RegisterRequest("grace", Digest("pw5555")));
  Login grace = SignIn("grace", "pw5555");

  Bytes offer = Reply(IntRequest(5, grace.userId));
  ASSERT_EQ(offer.size(), 460u);
  // Prices are sent in cents: 9.90 becomes 990 and 99.00 becomes 9900.
  EXPECT_EQ(GetI32(offer, 12), 990);
  EXPECT_EQ(GetI32(offer, 16), 9900);
  // The order prefix at offset 428 ends in the serial's eight digits. A prefix ending in
  // "00000042" gives serial 42.
  std::string prefix = GetText(offer, 428, 32);
  int32_t serial = std::stoi(prefix.substr(prefix.size() - 8));
  char hex[24];
  // The yearly order number appends "Y" and the 64-bit value at offset 420 in upper-case
  // hexadecimal without padding. A value of 255 gives "FF".
  std::snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(GetI64(offer, 420)));
  std::string yearly = prefix + "Y" + hex;  // what the payment page receives as tnox

  // While the order is unpaid, asking again returns the same order rather than a new one.
  Bytes again = Reply(IntRequest(5, grace.userId));
  EXPECT_EQ(GetText(again, 428, 32), prefix) << "the open order is offered again";

  ProcessResult open = Admin({"orders", "--open"});
  ASSERT_EQ(open.status, 0);
  EXPECT_NE(open.out.find(yearly), std::string::npos) << open.out;

  // A bare serial needs --plan. A full number whose hexadecimal part does not match is refused.
  // "Y" with --plan 0 conflicts, since "Y" pays plan 1 as the later checks show. The order state
  // query (code 6) still reports 1, meaning open.
  EXPECT_EQ(Admin({"pay", std::to_string(serial)}).status, 2) << "a bare serial needs a plan";
  EXPECT_EQ(Admin({"pay", prefix + "Y1"}).status, 1) << "a forged order number is refused";
  EXPECT_EQ(Admin({"pay", yearly, "--plan", "0"}).status, 2) << "plan letter and --plan disagree";
  EXPECT_EQ(GetI32(Reply(IntRequest(6, serial)), 12), 1);

  ProcessResult pay = Admin({"pay", yearly});
  ASSERT_EQ(pay.status, 0) << pay.err;
  EXPECT_EQ(GetI32(Reply(IntRequest(6, serial)), 12), 0);
  // The server's clock is real time here, so the five seconds of slack cover the time between the
  // payment and the check.
  int32_t afterYear = Seconds(grace);
  int64_t now = vsrv::SystemClock();
  int64_t expected = vsrv::AddMonths(now, 12) - now;
  EXPECT_NEAR(afterYear, expected, 5);

  // A second payment, by full number or by serial with its plan, is refused with status 1, and the
  // remaining time stays where it was.
  EXPECT_EQ(Admin({"pay", yearly}).status, 1) << "already paid";
  EXPECT_EQ(Admin({"pay", std::to_string(serial), "--plan", "1"}).status, 1);
  EXPECT_NEAR(Seconds(grace), afterYear, 5) << "an order extends the membership once";

  ProcessResult orders = Admin({"orders"});
  // The order listing shows the plan, 1, and the price, 99.00, tab-separated at the end of the
  // paid order's line.
  EXPECT_NE(orders.out.find("\t1\t99.00\n"), std::string::npos) << orders.out;

  Bytes next = Reply(IntRequest(5, grace.userId));
  EXPECT_NE(GetText(next, 428, 32), prefix) << "a paid order is not offered again";
}

TEST_P(FlowsTest, MembershipStacksAndRestarts) {
  const int64_t t0 = 1700000000;  // 2023-11-14T22:13:20Z
  // Freezing the clock makes every expected length exact, with no slack.
  m_server->clock().fixed = t0;
  Reply(RegisterRequest("heidi", Digest("pw7777")));
  Login heidi = SignIn("heidi", "pw7777");
  vsrv::Store& store = m_server->store();

  // Each call asks the store for an offer. After a payment the next call yields a new serial, so
  // every PayOrder below pays a distinct order.
  auto order = [&] {
    return store.OfferFor(heidi.userId).serial;
  };
  ASSERT_EQ(store.PayOrder(order(), 0), vsrv::PayResult::Paid);
  ASSERT_EQ(store.PayOrder(order(), 1), vsrv::PayResult::Paid);
  // Plan 0 adds one month and plan 1 adds twelve. The second payment starts from the first one's
  // end, not from t0, so the two stack.
  int64_t end = vsrv::AddMonths(vsrv::AddMonths(t0, 1), 12);
  EXPECT_EQ(Seconds(heidi), end - t0);

  // After the membership ran out, a payment starts a new one from now.
  const int64_t later = end + 1000;
  // 1000 seconds after the membership ended, with the clock still frozen.
  m_server->clock().fixed = later;
  Bytes lapsed = Reply(TokenRequest(4, 1, heidi.userId, heidi.token));
  EXPECT_EQ(GetI32(lapsed, 12), -1) << "the session itself expired meanwhile";
  // A fresh session reports no remaining time (0 at offsets 12 and 16) but keeps the old start
  // year at offset 20.
  heidi = SignIn("heidi", "pw7777");
  Bytes none = Reply(TokenRequest(4, 1, heidi.userId, heidi.token));
  EXPECT_EQ(GetI32(none, 12), 0);
  EXPECT_EQ(GetI32(none, 16), 0);
  EXPECT_EQ(GetU16(none, 20), 2023) << "the old start is still reported";

  // After the lapse, a one-month payment counts from the current instant, not from the old end.
  ASSERT_EQ(store.PayOrder(order(), 0), vsrv::PayResult::Paid);
  Bytes renewed = Reply(TokenRequest(4, 1, heidi.userId, heidi.token));
  EXPECT_EQ(GetI32(renewed, 12), vsrv::AddMonths(later, 1) - later);
  // The start date fields are the year as u16 at offset 20, the month at 22 and the day at 23, as
  // ToWireDateTime gives for the current instant.
  wire::MpfDateTime start = vsrv::ToWireDateTime(later, 0);
  EXPECT_EQ(GetU16(renewed, 20), start.year);
  EXPECT_EQ(renewed[22], start.month);
  EXPECT_EQ(renewed[23], start.day);
}

TEST_P(FlowsTest, PricesAndVersionsFromTheOperator) {
  EXPECT_EQ(Admin({"set-version", "12", "2.5", "2.6"}).status, 0);
  // A version without a minor part, "2", is rejected as a usage error.
  EXPECT_EQ(Admin({"set-version", "12", "2", "2.6"}).status, 2);
  Bytes v = Send(m_server->version(), VersionRequest(12)).reply;
  ASSERT_EQ(v.size(), 52u);
  // Versions are sent as major << 16 | minor: 2.5 becomes 131077 and 2.6 becomes 131078.
  EXPECT_EQ(GetI32(v, 8), (2 << 16) | 5);
  EXPECT_EQ(GetI32(v, 12), (2 << 16) | 6);
  ProcessResult versions = Admin({"versions"});
  EXPECT_NE(versions.out.find("12\t2.5\t2.6"), std::string::npos);

  // One price alone or a non-number are usage errors. 12.34 and 123.40 become 1234 and 12340
  // cents.
  EXPECT_EQ(Admin({"set-prices", "1.5"}).status, 2);
  EXPECT_EQ(Admin({"set-prices", "abc", "1"}).status, 2);
  EXPECT_EQ(Admin({"set-prices", "12.34", "123.40"}).status, 0);
  // User id 0 still gets the prices in the offer.
  Bytes offer = Reply(IntRequest(5, 0));
  EXPECT_EQ(GetI32(offer, 12), 1234);
  EXPECT_EQ(GetI32(offer, 16), 12340);
  EXPECT_NE(Admin({"prices"}).out.find("monthly\t12.34"), std::string::npos);
}

TEST_P(FlowsTest, DemoModeConfirmsAndPaysByItself) {
  // The server is reset before m_db is replaced, so the old server is gone before its database is
  // dropped.
  m_server.reset();
  m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "demo");
  vsrv::ServerConfig demo = TestConfig(m_db->uri());
  demo.demo = true;
  demo.demoDelaySeconds = 0;
  demo.demoPlan = 1;
  Start(demo);

  Bytes listen = Reply(AccountRequest(6, 2, 28));
  int32_t id = GetI32(listen, 12);
  std::string code = GetRaw(listen, 16, 8);
  Bytes ok;
  // Polls up to 50 times at 100 ms, about five seconds, until the 64-byte confirmation arrives.
  for (int i = 0; i < 50 && ok.size() != 64; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Bytes r = Reply(ListenQueryRequest(id, code));
    if (r.size() == 64) ok = r;
  }
  ASSERT_EQ(ok.size(), 64u) << "the demo confirms a listen within a few seconds";
  Login nameless{GetI32(ok, 20), GetRaw(ok, 24, 32)};

  Bytes offer = Reply(IntRequest(5, nameless.userId));
  std::string prefix = GetText(offer, 428, 32);
  int32_t serial = std::stoi(prefix.substr(prefix.size() - 8));
  int32_t state = 1;
  // State 1 is an open order and 0 a paid one, polled on the same five-second budget.
  for (int i = 0; i < 50 && state != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = GetI32(Reply(IntRequest(6, serial)), 12);
  }
  EXPECT_EQ(state, 0) << "the demo pays an order within a few seconds";
  int64_t now = vsrv::SystemClock();
  EXPECT_NEAR(Seconds(nameless), vsrv::AddMonths(now, 12) - now, 5) << "with the configured plan (yearly)";
}

TEST_P(FlowsTest, DemoModeLeavesTheSignInAndThePaymentToThePhoneWhenTold) {
  // The server runs without demo mode; the demo's steps are taken here, one
  // at a time, with the settings the command line gives.
  auto demoWith = [](std::vector<const char*> flags) {
    // The flags are parsed exactly as the executable would parse them: demo mode on, no delay,
    // then the given switches. The resulting configuration drives one RunDemoStep.
    flags.insert(flags.begin(), {"vomsa-server", "--demo", "--demo-delay-seconds=0"});
    vsrv::CommandLine line;
    std::string error;
    EXPECT_TRUE(vsrv::ParseCommandLine(static_cast<int>(flags.size()), flags.data(), &line, &error)) << error;
    return line.config;
  };
  std::ostringstream logText;
  // A separate logger shows what the demo step itself writes.
  vsrv::Logger log(logText, vsrv::LogLevel::Info);

  Bytes listen = Reply(AccountRequest(6, 2, 28));
  int32_t id = GetI32(listen, 12);
  std::string code = GetRaw(listen, 16, 8);
  ASSERT_EQ(Reply(RegisterRequest("buyer1", Digest("pw1"))).size(), 52u);
  Login buyer = SignIn("buyer1", "pw1");
  ASSERT_GT(buyer.userId, 0);
  std::string prefix = GetText(Reply(IntRequest(5, buyer.userId)), 428, 32);
  ASSERT_GE(prefix.size(), 8u);
  int32_t serial = std::stoi(prefix.substr(prefix.size() - 8));
  auto confirmed = [&] {
    return Reply(ListenQueryRequest(id, code)).size() == 64;
  };
  auto state = [&] {
    return GetI32(Reply(IntRequest(6, serial)), 12);
  };
  ASSERT_EQ(state(), 1);

  // With both switches off, one step changes nothing and logs nothing.
  vsrv::RunDemoStep(m_server->store(), log, demoWith({"--demo-confirm=off", "--demo-pay=off"}));
  EXPECT_FALSE(confirmed()) << "left to the phone";
  EXPECT_EQ(state(), 1) << "left to the payment provider";
  EXPECT_EQ(logText.str(), "");

  // With only confirmation off, the open order is paid and a demo_pay event is logged, while the
  // listen stays unconfirmed.
  vsrv::RunDemoStep(m_server->store(), log, demoWith({"--demo-confirm=off"}));
  EXPECT_FALSE(confirmed());
  EXPECT_EQ(state(), 0) << "paid by the demo";
  // 27 days is 2332800 seconds.
  EXPECT_GT(Seconds(buyer), 27 * 86400);
  EXPECT_NE(logText.str().find("\"demo_pay\""), std::string::npos) << logText.str();

  // With only payment off, the still-waiting listen is confirmed.
  vsrv::RunDemoStep(m_server->store(), log, demoWith({"--demo-pay=off"}));
  EXPECT_TRUE(confirmed()) << "confirmed by the demo";
}

TEST_P(FlowsTest, StrongerHashCostRehashesAtSignIn) {
  Reply(RegisterRequest("ivan", Digest("pw3333")));
  // The hash stored under the test configuration's 8 KiB memory cost.
  std::string before = m_db->Column("SELECT pwhash FROM users WHERE pwhash IS NOT NULL").at(0);
  vsrv::ServerConfig stronger = m_config;
  stronger.pwhashMemKib = 16;
  // Restarting with a larger memory cost leaves the stored hash as it was until a sign-in. That
  // sign-in verifies the old hash and rewrites it with m=16. The second sign-in checks that the
  // new hash verifies.
  Start(stronger);
  EXPECT_GT(SignIn("ivan", "pw3333").userId, 0);
  std::string after = m_db->Column("SELECT pwhash FROM users WHERE pwhash IS NOT NULL").at(0);
  EXPECT_NE(before, after);
  EXPECT_NE(after.find("m=16"), std::string::npos) << after;
  EXPECT_GT(SignIn("ivan", "pw3333").userId, 0);
}

// Every test runs against SQLite and PostgreSQL, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, FlowsTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
