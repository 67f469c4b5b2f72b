// Every request the client sends and every reply the server gives, byte for
// byte. Requests are assembled from byte offsets here, not from the shared
// wire structs, so a layout slip on either side shows up.

#include <gtest/gtest.h>

#include "Harness.h"
#include "server/Calendar.h"

using namespace vtest;

namespace {

// 2024-01-31 12:00:00 UTC: one month later is the last day of February.
constexpr int64_t kJan31Noon = 1706702400;

class WireTest : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "wire");
    m_config = TestConfig(m_db->uri());
    m_config.qrPollSeconds = 4;
    m_config.qrDeadPollSeconds = 77;
    m_config.payPollSeconds = 5;
    m_config.paySwitch = 0;
    m_server = std::make_unique<LiveServer>(m_config);
    m_server->clock().fixed = kJan31Noon;
  }

  // Every reply in this suite except the version reply comes from the account port; `Reply` keeps
  // only the bytes and drops the rest of the exchange.
  Bytes Reply(const Bytes& request) { return Send(m_server->account(), request).reply; }

  // Registers and signs in; returns (user id, token).
  std::pair<int32_t, std::string> SignedIn(const std::string& name) {
    // Registration must answer 52 bytes and sign-in 56 bytes. On a short sign-in it returns user
    // id 0, so the caller's `ASSERT_GT(userId, 0)` stops the test instead of reading past the
    // buffer. The user id is read at offset 16 and the 32-byte raw token at offset 20.
    Bytes reg = Reply(RegisterRequest(name, Digest("pw-" + name)));
    EXPECT_EQ(reg.size(), 52u);
    Bytes login = Reply(LoginRequest(name, Digest("pw-" + name)));
    EXPECT_EQ(login.size(), 56u);
    if (login.size() != 56) return {0, ""};
    return {GetI32(login, 16), GetRaw(login, 20, 32)};
  }

  // Builds the expected reply: a zero-filled buffer with the length as int32 at 0, the kind at 8
  // and the code at 10. Bytes 4..7 and everything from 12 on stay zero, so each test writes only
  // its nonzero fields. For example, Header(16, 1, 0x1001) followed by PutI32 at 12 with value 2
  // is the whole name-taken reply.
  static Bytes Header(size_t length, uint16_t kind, uint16_t code) {
    Bytes b(length, 0);
    PutI32(b, 0, static_cast<int32_t>(length));
    PutU16(b, 8, kind);
    PutU16(b, 10, code);
    return b;
  }

  // Returns false for an empty string, so an empty extract can never pass as valid. A raw field
  // with a zero byte also fails, because zero is not alphanumeric; this is how the tests check
  // that a token fills every byte.
  static bool Alnum(const std::string& s) {
    for (char c : s) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return !s.empty();
  }

  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  vsrv::ServerConfig m_config;
  std::unique_ptr<LiveServer> m_server;
};

// A promo code on registration does not change the reply: it is still 52 bytes with only the
// header set.
TEST_P(WireTest, RegistrationRepliesAreExact) {
  Bytes ok = Reply(RegisterRequest("alice", Digest("secret1"), "PROMO1"));
  Bytes expectOk = Header(52, 1, 0x1002);  // result 0 at 12, bytes 16..51 zero
  EXPECT_EQ(ok, expectOk);

  // Registering a name that is already taken gives the short 16-byte form, with result 2 at offset
  // 12.
  Bytes taken = Reply(RegisterRequest("alice", Digest("other")));
  Bytes expectTaken = Header(16, 1, 0x1001);
  PutI32(expectTaken, 12, 2);
  EXPECT_EQ(taken, expectTaken);
}

TEST_P(WireTest, LoginRepliesAreExact) {
  Reply(RegisterRequest("bob", Digest("hunter22")));

  // The id, token and login mark cannot be predicted, so they are read out of the reply and
  // written back into the expected buffer. Comparing whole buffers then still checks every other
  // byte, including the zero padding.
  Bytes ok = Reply(LoginRequest("bob", Digest("hunter22")));
  ASSERT_EQ(ok.size(), 56u);
  int32_t userId = GetI32(ok, 16);
  std::string token = GetRaw(ok, 20, 32);
  int32_t mark = GetI32(ok, 52);
  EXPECT_GT(userId, 0);
  EXPECT_TRUE(Alnum(token)) << "a token fills its 32 bytes with printable characters, no terminator";
  EXPECT_GT(mark, 0);
  Bytes expect = Header(56, 2, 0x1002);
  PutI32(expect, 16, userId);
  PutText(expect, 20, token);
  PutI32(expect, 52, mark);
  EXPECT_EQ(ok, expect);

  Bytes second = Reply(LoginRequest("bob", Digest("hunter22")));
  ASSERT_EQ(second.size(), 56u);
  EXPECT_NE(GetRaw(second, 20, 32), token) << "every sign-in gets a fresh token";

  struct Case {
    std::string name, password;
    int32_t result;
  } cases[] = {// An unknown name, even one that could be no name at all, reads as a wrong password.
               {"nobody", "hunter22", 4},
               {"bob", "wrong-one", 4},
               {"x", "hunter22", 4}};
  // Each refusal is the 16-byte form with result 4 at offset 12; the expected buffer is rebuilt
  // for each case so that nothing carries over between cases.
  for (const auto& c : cases) {
    Bytes refused = Reply(LoginRequest(c.name, Digest(c.password)));
    Bytes expectRefused = Header(16, 2, 0x1001);
    PutI32(expectRefused, 12, c.result);
    EXPECT_EQ(refused, expectRefused) << c.name;
  }
}

TEST_P(WireTest, MembershipLogoutAndPaymentRepliesAreExact) {
  auto [userId, token] = SignedIn("carol");
  ASSERT_GT(userId, 0);

  // Before any payment, the membership reply is 28 bytes with every field after the header zero.
  Bytes none = Reply(TokenRequest(4, 1, userId, token));
  EXPECT_EQ(none, Header(28, 4, 0x1001)) << "no membership yet: 0 seconds, level 0, no start";

  // Order configuration: prices, texts, order value and prefix.
  Bytes offer = Reply(IntRequest(5, userId));
  // Layout of the offer reply: two prices at 12 and 16, texts at 36 and 100, the order value as
  // int64 at 420, and the prefix, up to 32 bytes, at 428.
  ASSERT_EQ(offer.size(), 460u);
  std::string prefix = GetText(offer, 428, 32);
  int64_t value = GetI64(offer, 420);
  ASSERT_EQ(prefix.size(), 10u);
  EXPECT_EQ(prefix.substr(0, 2), "VM");
  // The serial is the last 8 characters of the 10-character prefix, parsed as a number, and it is
  // used as the order id in the state queries.
  int32_t serial = std::stoi(prefix.substr(prefix.size() - 8));
  EXPECT_GT(serial, 0);
  EXPECT_GT(value, 0);
  Bytes expectOffer = Header(460, 6, 0x1005);
  PutI32(expectOffer, 12, 1990);
  PutI32(expectOffer, 16, 19900);
  PutText(expectOffer, 36, m_config.orderText1);
  PutText(expectOffer, 100, m_config.orderText2);
  // The value is written little-endian one byte at a time, shifting the unsigned copy by 8·i for
  // byte i.
  for (int i = 0; i < 8; ++i) expectOffer[420 + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  PutText(expectOffer, 428, prefix);
  EXPECT_EQ(offer, expectOffer);

  // An unpaid order reports state 1 at offset 12 and payPollSeconds (5) at offset 16 as the wait
  // before the next query.
  Bytes open = Reply(IntRequest(6, serial));
  Bytes expectOpen = Header(20, 6, 0x1006);
  PutI32(expectOpen, 12, 1);
  PutI32(expectOpen, 16, 5);
  EXPECT_EQ(open, expectOpen);

  // The order is paid directly through the store, so the test depends only on the server's reply
  // once the order is paid.
  ASSERT_EQ(m_server->store().PayOrder(serial, 0), vsrv::PayResult::Paid);
  Bytes paid = Reply(IntRequest(6, serial));
  Bytes expectPaid = Header(20, 6, 0x1006);  // state 0, no further query
  EXPECT_EQ(paid, expectPaid);

  Bytes member = Reply(TokenRequest(4, 1, userId, token));
  Bytes expectMember = Header(28, 4, 0x1001);
  // The fixed clock is 2024-01-31 12:00. One month clamps to Feb 29, so the remaining time is 29 ×
  // 86400 = 2505600 s. After the level at 16, the start is the year as u16 at 20, then month, day
  // and hour bytes at 22 to 24.
  PutI32(expectMember, 12, 29 * 86400);  // Jan 31 + one month = Feb 29 (2024)
  PutI32(expectMember, 16, 1);
  PutU16(expectMember, 20, 2024);
  expectMember[22] = 1;
  expectMember[23] = 31;
  expectMember[24] = 12;
  EXPECT_EQ(member, expectMember);

  // A logout reply is a bare 16-byte header. After it the same token is refused with -1 at offset
  // 12 instead of a membership.
  Bytes logout = Reply(TokenRequest(3, 2, userId, token));
  EXPECT_EQ(logout, Header(16, 3, 0x1001));

  Bytes revoked = Reply(TokenRequest(4, 1, userId, token));
  Bytes expectRevoked = Header(28, 4, 0x1001);
  PutI32(expectRevoked, 12, -1);
  EXPECT_EQ(revoked, expectRevoked);
}

TEST_P(WireTest, ApplicationConfigurationReplyIsExact) {
  // The configuration reply is 636 bytes, with texts at 12, 140, 396, 428 and 460. The two fields
  // taken from m_config follow the fixture's settings; the others are literals the server must
  // produce.
  Bytes cfg = Reply(AccountRequest(6, 1, 28));
  Bytes expect = Header(636, 6, 0x1001);
  PutText(expect, 12, "http%3A%2F%2F127.0.0.1%2Fqrlogin%2Fdone");
  PutText(expect, 140, m_config.qrUriFormat);
  PutText(expect, 396, "vomsa");
  PutText(expect, 428, "127.0.0.1");
  PutText(expect, 460, "pay");
  // switch value 0 at 588..595, reserved 596..635
  EXPECT_EQ(cfg, expect);
}

TEST_P(WireTest, QrListenRepliesAreExact) {
  // The listen reply is 42 bytes: the id at 12, an 8-character code at 16 and an 18-character tag
  // at 24, none with a terminator.
  Bytes listen = Reply(AccountRequest(6, 2, 28));
  ASSERT_EQ(listen.size(), 42u);
  int32_t id = GetI32(listen, 12);
  std::string code = GetRaw(listen, 16, 8);
  std::string tag = GetRaw(listen, 24, 18);
  EXPECT_GT(id, 0);
  EXPECT_TRUE(Alnum(code));
  EXPECT_TRUE(Alnum(tag));
  Bytes expect = Header(42, 6, 0x1002);
  PutI32(expect, 12, id);
  PutText(expect, 16, code);
  PutText(expect, 24, tag);
  EXPECT_EQ(listen, expect);

  // A listen that is not yet confirmed answers state 0 at 12 and qrPollSeconds (4) at 16.
  Bytes wait = Reply(ListenQueryRequest(id, code));
  Bytes expectWait = Header(20, 6, 0x1003);
  PutI32(expectWait, 16, 4);
  EXPECT_EQ(wait, expectWait);

  // Confirming through the store stands in for the phone side, so the next query must hand out the
  // login.
  auto user = m_server->store().CreateNamelessUser();
  ASSERT_EQ(m_server->store().ConfirmListen(id, user), vsrv::ConfirmResult::Confirmed);
  Bytes ok = Reply(ListenQueryRequest(id, code));
  ASSERT_EQ(ok.size(), 64u);
  std::string token = GetRaw(ok, 24, 32);
  EXPECT_TRUE(Alnum(token));
  // The confirmed form is 64 bytes: the user at 20, the token at 24, the login mark at 56, and
  // kUserNumberBase plus the user at 60.
  Bytes expectOk = Header(64, 6, 0x1004);
  PutI32(expectOk, 20, static_cast<int32_t>(user));
  PutText(expectOk, 24, token);
  PutI32(expectOk, 56, GetI32(ok, 56));
  PutI32(expectOk, 60, static_cast<int32_t>(vsrv::kUserNumberBase + user));
  EXPECT_EQ(ok, expectOk);
  EXPECT_GT(GetI32(ok, 56), 0) << "login mark";

  // The login is handed out once; afterwards the listen is over and the
  // client is told to come back much later.
  Bytes after = Reply(ListenQueryRequest(id, code));
  // A listen that has already handed out its login answers state 1, with qrDeadPollSeconds (77) as
  // the wait.
  Bytes expectAfter = Header(20, 6, 0x1003);
  PutI32(expectAfter, 12, 1);
  PutI32(expectAfter, 16, 77);
  EXPECT_EQ(after, expectAfter);

  // An id that was never issued answers state 2, with the same long wait of 77.
  Bytes unknown = Reply(ListenQueryRequest(id + 1000, code));
  Bytes expectUnknown = Header(20, 6, 0x1003);
  PutI32(expectUnknown, 12, 2);
  PutI32(expectUnknown, 16, 77);
  EXPECT_EQ(unknown, expectUnknown);
}

TEST_P(WireTest, VersionReplyIsExact) {
  // Versions are packed as major << 16 | minor, so 2.5 is 131077. The version header differs from
  // the account one: the kind and code are at 4 and 6, and the two versions are at 8 and 12.
  m_server->store().SetVersion(7, {(2 << 16) | 5, (2 << 16) | 6});
  Bytes reply = Send(m_server->version(), VersionRequest(7)).reply;
  Bytes expect(52, 0);
  PutI32(expect, 0, 52);
  PutU16(expect, 4, 1);
  PutU16(expect, 6, 0x1001);
  PutI32(expect, 8, (2 << 16) | 5);
  PutI32(expect, 12, (2 << 16) | 6);
  EXPECT_EQ(reply, expect);

  Bytes unknownApp = Send(m_server->version(), VersionRequest(99)).reply;
  Bytes expectZero(52, 0);
  PutI32(expectZero, 0, 52);
  PutU16(expectZero, 4, 1);
  PutU16(expectZero, 6, 0x1001);
  EXPECT_EQ(unknownApp, expectZero) << "an unknown application never triggers an update";
}

// For a user with no account, the offer keeps the prices and texts but leaves the order value and
// prefix zero.
TEST_P(WireTest, OrderConfigurationForAnUnknownUserCarriesNoOrder) {
  Bytes offer = Reply(IntRequest(5, 424242));
  Bytes expect = Header(460, 6, 0x1005);
  PutI32(expect, 12, 1990);
  PutI32(expect, 16, 19900);
  PutText(expect, 36, m_config.orderText1);
  PutText(expect, 100, m_config.orderText2);
  EXPECT_EQ(offer, expect);

  // Order 0 is unknown: state 2 and a wait of 0 seconds.
  Bytes state = Reply(IntRequest(6, 0));
  Bytes expectState = Header(20, 6, 0x1006);
  PutI32(expectState, 12, 2);  // unknown, and 0 seconds: the client stops asking
  EXPECT_EQ(state, expectState);
}

// Every wire test runs once against each database backend, and the replies must be identical.
INSTANTIATE_TEST_SUITE_P(Backends, WireTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
