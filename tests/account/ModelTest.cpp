// Reply handlers, the user record, the application configuration and the
// facade's decisions, driven through real replies from loopback servers.
#include "tests/support/LibraryFixture.h"

#include <climits>
#include <cstring>

#include "account/Password.h"
#include "channel/VersionCheck.h"

using namespace testing_support;

namespace {

WinsockInit g_winsock;

// 32 characters: fills a 32-byte digest field with no room for a terminator.
const char kDigest[] = "0123456789abcdef0123456789abcdef";

// A login token as the record takes it: its whole 32-byte field.
struct Token {
  // Zeroed and one longer than the field, so copying up to 32 characters always leaves a
  // terminated, zero-padded value.
  char field[33] = {};
  explicit Token(const char* text) { std::strncpy(field, text, 32); }
  operator const char*() const { return field; }
};

using namespace testing_support::replies;

// Identities of the requests that responders pick out, built the way Identity below reads them
// from offset 8.
const int32_t kVipRequest = int32_t(wire::Identity(wire::kKindVip, wire::kCodeReqMain));
const int32_t kLogoutRequest = int32_t(wire::Identity(wire::kKindLogout, wire::kCodeReqLogout));
const int32_t kOrderRequest = int32_t(wire::Identity(wire::kKindQr, wire::kCodeReqQROCfg));

int Identity(const std::string& req) { return ReqInt(req, 8); }  // kind | code << 16

// Sends the object's bytes as they lie in memory, so T must be a reply struct laid out like the
// wire.
template <typename T>
void SendReply(SOCKET s, const T& reply) {
  SendBytes(s, &reply, sizeof reply);
}

// The version server's answer with its two versions.
LoopbackServer::Responder LastVersionReply(int minimum, int latest) {
  // Answers every request alike, ignoring its contents.
  return [=](SOCKET s, const std::string&) {
    const std::string r = PackedVersions(minimum, latest);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
}

// ---- tables ----------------------------------------------------------------
// The tables are checked against the protocol's own numbers rather than the
// names the library builds them from, so a wrong name shows here.

TEST(ResultTable, LooksUpKindCodeAndResult) {
  struct Case {
    int kind, code, result;
    int index;
    int flags;
    bool found;
  };
  // Columns are kind, code, result, expected index, expected flags and whether the row exists.
  // E.g. 2/0x1001 with result 5 is absent: it returns 0 and leaves flags at -7. A found row may
  // return -1 (6/0x1002), so the index alone does not tell found from absent.
  const Case cases[] = {
      {2, 0x1001, 4, 3, 5, true},     {2, 0x1001, 3, 2, 5, true},    {2, 0x1001, 5, 0, 0, false},
      {6, 0x1004, 0, 1, 0x508, true}, {1, 0x1002, 0, 4, 0x20, true}, {6, 0x1002, 0, -1, 0x44, true},
      {4, 0x1001, 0, 1, 7, true},     {4, 0x1001, 1, 0, 0, false},   {6, 0x1006, 0, 0, 0, false},
      {2, 0x1001, 8, 6, 5, true},     {1, 0x1001, 8, 6, 5, true},    {1, 0x1001, 9, 0, 0, false},
  };
  for (const Case& c : cases) {
    // -7 shows that a miss leaves flags unwritten.
    int flags = -7;
    EXPECT_EQ(AppSvc::QueryRsc(c.kind, c.code, c.result, &flags), c.index) << c.kind << "/" << c.code;
    EXPECT_EQ(flags, c.found ? c.flags : -7) << c.kind << "/" << c.code;
  }
  // A null flags pointer is accepted.
  EXPECT_EQ(AppSvc::QueryRsc(6, 0x1004, 0, nullptr), 1);
}

// Derives only to make the protected static queries callable here.
struct MapProbe : AppSvc {
  using AppSvc::imxGetMsgMap;
  using AppSvc::imxQueryMsgDoFun;
  using AppSvc::imxQueryMsgDoWay;
  using AppSvc::imxQueryMsgItem;
  using AppSvc::imxQueryMsgSize;
};
struct VerMapProbe : VerSvc {
  using VerSvc::imxQueryMsgDoFun;
  using VerSvc::imxQueryMsgDoWay;
  using VerSvc::imxQueryMsgSize;
};

TEST(MessageMap, RowsAsDeclared) {
  struct Case {
    int kind, code, size, way;
    bool handler;
  };
  // Columns are kind, code, size, way and whether a handler exists; 7/0x1001 and 0/0 are not in
  // the map and give size 0, way 0 and no handler.
  const Case cases[] = {
      {0x9001, 1, 84, 4, false}, {0x9002, 1, 20, 4, false}, {1, 1, 92, 1, false},      {1, 0x1001, 16, 1, true},
      {2, 0x1002, 56, 1, true},  {5, 0x1001, 16, 1, false}, {6, 0x1001, 636, 1, true}, {6, 0x1005, 460, 1, true},
      {6, 0x1006, 20, 1, true},  {7, 0x1001, 0, 0, false},  {0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapProbe::imxQueryMsgSize(c.kind, c.code), c.size) << c.kind << "/" << c.code;
    EXPECT_EQ(MapProbe::imxQueryMsgDoWay(c.kind, c.code), c.way) << c.kind << "/" << c.code;
    EXPECT_EQ(MapProbe::imxQueryMsgDoFun(c.kind, c.code) != nullptr, c.handler) << c.kind << "/" << c.code;
  }
  EXPECT_EQ(MapProbe::imxGetMsgMap(), AppSvc::s_lstImxMsg);
  // Row 4 of the table is 1/0x1002.
  EXPECT_EQ(MapProbe::imxQueryMsgItem(1, 0x1002), &AppSvc::s_lstImxMsg[4]);
  // The version service has its own map: 1/0x1001 there is 52 bytes with way 4, not the account
  // service's 16 and 1.
  EXPECT_EQ(VerMapProbe::imxQueryMsgSize(1, 0x1001), 52);
  EXPECT_EQ(VerMapProbe::imxQueryMsgDoWay(1, 0x1001), 4);
  EXPECT_NE(VerMapProbe::imxQueryMsgDoFun(1, 0x1001), nullptr);
  EXPECT_EQ(VerMapProbe::imxQueryMsgDoFun(3, 1), nullptr);
}

TEST(MessageBuffer, FillGrowsZeroesAndReleases) {
  // Starts with one reference and no storage.
  cnd_SMsg* m = cnd_SMsg::Create();
  EXPECT_EQ(m->GetRefs(), 1);
  EXPECT_EQ(m->GetCapacity(), 0);
  ASSERT_TRUE(m->Fill("abc", 3, nullptr));
  // The first fill allocates 1024 bytes even for 3.
  EXPECT_EQ(m->GetCapacity(), 1024);
  EXPECT_EQ(m->GetLength(), 3);
  std::string big(1500, 'x');
  ASSERT_TRUE(m->Fill(big.data(), 1500, nullptr));
  // A larger fill grows to exactly its length, 1500.
  EXPECT_EQ(m->GetCapacity(), 1500);
  ASSERT_TRUE(m->Fill("z", 1, nullptr));
  EXPECT_EQ(m->GetCapacity(), 1500);
  // A shorter fill keeps the 1500 bytes and zeroes what follows, so none of the earlier 'x' remain
  // after "z".
  EXPECT_EQ(std::string(m->GetData(), 3), std::string("z\0\0", 3));
  EXPECT_EQ(m->AddRef(), 2);
  EXPECT_EQ(m->Release(), 1);
  // The last Release returns 0; m is not touched after it.
  EXPECT_EQ(m->Release(), 0);
}

TEST(UserRules, LengthsInBytesAndCharacters) {
  // Names take 3 to 15 bytes, and null is refused; passwords take 6 to 16 bytes; wide inviters
  // take 3 to 15 characters.
  EXPECT_EQ(AppUser::CheckName("ab"), 0);
  EXPECT_EQ(AppUser::CheckName("abc"), 1);
  EXPECT_EQ(AppUser::CheckName("abcdefghijklmno"), 1);
  EXPECT_EQ(AppUser::CheckName("abcdefghijklmnop"), 0);
  EXPECT_EQ(AppUser::CheckName(nullptr), 0);
  EXPECT_EQ(AppUser::CheckPwd("12345"), 0);
  EXPECT_EQ(AppUser::CheckPwd("123456"), 1);
  EXPECT_EQ(AppUser::CheckPwd("1234567890123456"), 1);
  EXPECT_EQ(AppUser::CheckPwd("12345678901234567"), 0);
  EXPECT_EQ(AppUser::CheckInviter(L"ab"), 0);
  EXPECT_EQ(AppUser::CheckInviter(L"abc"), 1);
  EXPECT_EQ(AppUser::CheckInviter(L"abcdefghijklmno"), 1);
  EXPECT_EQ(AppUser::CheckInviter(L"abcdefghijklmnop"), 0);
}

TEST(VersionDecision, ComparesPackedVersions) {
  using channel::UpdateNeed;
  const int v25 = channel::PackVersion(2, 5);
  // Major in the high 16 bits, minor in the low: 2.5 is 0x20005.
  EXPECT_EQ(v25, 0x20005);
  // Arguments are current, minimum and latest. At the minimum but below the latest is optional,
  // and below the minimum is forced. A zero minimum with the current as latest needs nothing, and
  // so does all zero.
  EXPECT_EQ(channel::CompareVersion(v25, channel::PackVersion(2, 5), channel::PackVersion(2, 6)),
            UpdateNeed::kOptional);
  EXPECT_EQ(channel::CompareVersion(v25, channel::PackVersion(2, 6), channel::PackVersion(2, 6)), UpdateNeed::kForced);
  EXPECT_EQ(channel::CompareVersion(v25, 0, v25), UpdateNeed::kNone);
  EXPECT_EQ(channel::CompareVersion(v25, 0, 0), UpdateNeed::kNone);
  EXPECT_EQ(channel::CompareVersion(0, 0, 0), UpdateNeed::kNone);
}

// ---- user record -------------------------------------------------------------

class UserTest : public LibraryFixture {};

TEST_F(UserTest, MessagesOfTheNameAndPasswordRules) {
  // The first call fails on the name only, so only the name message shows; the second fails on the
  // password and the third passes, giving two messages.
  EXPECT_EQ(AppUser::CheckNamePwd("ab", "123"), 0);
  EXPECT_EQ(AppUser::CheckNamePwd(L"alice", L"123"), 0);
  EXPECT_EQ(AppUser::CheckNamePwd(L"alice", L"123456"), 1);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0], L"name must have 3 to 15 bytes");
  EXPECT_EQ(ui.messages[1], L"password must have 6 to 16 bytes");
  EXPECT_EQ(ui.messageTypes[0], static_cast<UINT>(MB_OK | MB_ICONSTOP));
}

// One rule for the password, wherever it is typed: the digest of its bytes
// in the code page (1252 here), or a refusal with a message; never the
// code page's stand-in.
TEST_F(UserTest, APasswordTheWireCannotCarryIsRefusedWithAMessage) {
  struct Case {
    const wchar_t* password;
    account::PasswordCheck check;
    const char* digest;      // when accepted
    const wchar_t* message;  // of CheckNamePwd; null: none
  };
  const Case cases[] = {
      {L"secret1", account::PasswordCheck::kOk, "e5e86212b9af265ceaa0d65f329d0f32", nullptr},
      {L"12345", account::PasswordCheck::kLength, nullptr, L"password must have 6 to 16 bytes"},
      {L"12345678901234567", account::PasswordCheck::kLength, nullptr, L"password must have 6 to 16 bytes"},
      // Six characters 1252 has not: as stand-ins they were six '?', a
      // password of the right length the user never typed.
      {L"\x5bc6\x7801\x5bc6\x7801\x5bc6\x7801", account::PasswordCheck::kForeign, nullptr,
       L"password character refused"},
      {L"caf\x00e9s!", account::PasswordCheck::kOk, nullptr, nullptr},  // in 1252: 6 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.password)));
    ui.messages.clear();
    // Prefilled so that a refusal visibly rewrites every byte, the 33rd included.
    char digest[33];
    std::memset(digest, 'x', sizeof digest);
    EXPECT_EQ(account::DigestPassword(c.password, digest), c.check);
    if (c.check != account::PasswordCheck::kOk) {
      EXPECT_EQ(std::string(digest, 33), std::string(33, '\0'));
    }
    if (c.digest) {
      EXPECT_STREQ(digest, c.digest);
    }
    // CheckNamePwd agrees with DigestPassword: it returns 1 exactly when no message is due.
    EXPECT_EQ(AppUser::CheckNamePwd(L"alice", c.password), c.message ? 0 : 1);
    if (c.message) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0], c.message);
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }
}

TEST_F(UserTest, SuccessfulLoginStoresTheUserAndTellsTheHost) {
  // 32 'T' fill the token field, so the reply carries no terminator and GetToken must still return
  // all 32.
  std::string token(32, 'T');  // fills its field without a terminator
  accountReply = [&](SOCKET s, const std::string&) {
    SendReply(s, LoginOkReply(77, token.c_str(), 5));
  };
  AppUser* user = AppUser::GetInst();
  user->LoginUP(L"alice", kDigest, &sink);
  // The record reads signed in as soon as the request goes out, before any reply.
  EXPECT_EQ(user->GetState(), AppUser::kSignedIn);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindLogin, wire::kCodeReplyOk, wire::kResultOk}));
  EXPECT_EQ(user->GetUID(), 77);
  EXPECT_EQ(std::string(user->GetToken()), token);
  EXPECT_EQ(user->GetLoginMark(), 5);
  EXPECT_STREQ(user->GetName(), L"alice");
  EXPECT_EQ(user->GetState(), AppUser::kSignedIn);
  // The host store gets the name, then the number, then the token, in that order.
  EXPECT_EQ(cfg.calls, (std::vector<std::string>{"SetName", "SetUID", "SetToken"}));
  EXPECT_EQ(cfg.name, L"alice");
  EXPECT_EQ(cfg.token, token);
}

TEST_F(UserTest, RefusedLoginKeepsThePreviousUser) {
  accountReply = [](SOCKET s, const std::string&) {
    const std::string r = ResultOf(wire::kKindLogin, wire::kCodeReply, wire::kResultWrongPassword);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  AppUser* user = AppUser::GetInst();
  // Seeds a previous user directly through the success handler, without a server.
  user->OnLoginUPOk(5, Token("oldtoken"), 0);
  user->LoginUP(L"mallory", kDigest, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindLogin, wire::kCodeReply, wire::kResultWrongPassword}));
  EXPECT_EQ(user->GetUID(), 5);
  EXPECT_STREQ(user->GetToken(), "oldtoken");
}

TEST_F(UserTest, QrLoginStoresTheUserNumberToo) {
  accountReply = [](SOCKET s, const std::string&) {
    SendReply(s, QrConfirmedReply(31, "qrtoken", 9001));
  };
  // Stores listen number 44 and its code; ReqQRSQry then sends them at offsets 28 and 32.
  AppCfg::GetInst()->OnQRSLsn(44, "CODECODE", "TAGTAGTAGTAGTAGTAG");
  AppCfg::GetInst()->ReqQRSQry(&sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindQr, wire::kCodeQRSQryOk, 0}));
  EXPECT_EQ(ReqInt(account->Requests()[0], 28), 44);
  EXPECT_EQ(account->Requests()[0].substr(32, 8), "CODECODE");
  // A confirmed sign-in clears the listen, so GetQRSLsn returns 0.
  EXPECT_EQ(AppCfg::GetInst()->GetQRSLsn(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(AppUser::GetInst()->GetUID(), 31);
  EXPECT_EQ(AppUser::GetInst()->GetENO(), 9001);
  // A QR sign-in also stores ENO, after the three stores of a password login.
  EXPECT_EQ(cfg.calls, (std::vector<std::string>{"SetName", "SetUID", "SetToken", "SetENO"}));
  EXPECT_EQ(cfg.eno, 9001);
}

TEST_F(UserTest, MembershipReplyFillsTheRecord) {
  accountReply = [](SOCKET s, const std::string&) {
    wire::VipReply r = MembershipReply(3600, 2);
    // The start is set by hand so that every part of the date is seen to pass through.
    r.start = wire::MpfDateTime{2026, 12, 13, 14, 15, 16, 0};
    SendReply(s, r);
  };
  AppUser::GetInst()->ReqVip(&sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  AppUser* user = AppUser::GetInst();
  EXPECT_EQ(user->GetState(), AppUser::kMembershipKnown);
  EXPECT_EQ(user->GetVSeconds(), 3600);
  EXPECT_EQ(user->GetVLevel(), 2);
  _stMpfDateTime start;
  user->GetVStart(&start);
  EXPECT_EQ(start.wYear, 2026);
  EXPECT_EQ(start.bMonth, 12);
  EXPECT_EQ(start.bSecond, 16);
}

TEST_F(UserTest, RejectedTokenSignsTheUserOut) {
  accountReply = [](SOCKET s, const std::string& req) {
    // Only the VIP request is answered; the logout that follows gets no reply.
    if (Identity(req) == kVipRequest) SendReply(s, MembershipReply(wire::kSecondsTokenRejected));
  };
  cfg.uid = 9;
  cfg.name = L"remembered";
  cfg.token = "tok9";
  // Turns the payment order on, so its reset at the end shows.
  AppCfg::GetInst()->OnQROCfg(1, 2, "", "", "PRE00000042", 1);
  // The remembered number 9 and token come from the host store; the record reads signed in before
  // any reply.
  AppUser::GetInst()->AutoLogin();
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedIn);
  ASSERT_TRUE(PumpUntil([&] { return HostWindow::Count(VOMSA_WM_SIGNED_OUT) == 1; }));
  // The second request is the logout sent after the rejection, carrying the same number and token.
  ASSERT_TRUE(WaitRequests(*account, 2));
  std::vector<std::string> reqs = account->Requests();
  EXPECT_EQ(Identity(reqs[0]), kVipRequest);
  EXPECT_EQ(ReqInt(reqs[0], 28), 9);
  EXPECT_EQ(reqs[0].substr(32, 5), std::string("tok9\0", 5));
  EXPECT_EQ(Identity(reqs[1]), kLogoutRequest);  // with the same login
  EXPECT_EQ(ReqInt(reqs[1], 28), 9);
  EXPECT_EQ(reqs[1].substr(32, 5), std::string("tok9\0", 5));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], L"login no longer valid");
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
  EXPECT_STREQ(AppUser::GetInst()->GetName(), L"");
  EXPECT_EQ(cfg.uid, 0);
  EXPECT_EQ(cfg.calls.back(), "ClearLogin");
  EXPECT_EQ(AppCfg::GetInst()->QRPayTest(), 0);  // the logout reset the payment order
}

TEST_F(UserTest, RejectedTokenStillReachesTheSink) {
  accountReply = [](SOCKET s, const std::string& req) {
    if (Identity(req) == kVipRequest) SendReply(s, MembershipReply(wire::kSecondsTokenRejected));
  };
  AppUser::GetInst()->OnLoginUPOk(3, Token("t"), 0);
  AppUser::GetInst()->ReqVip(&sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  // The sink still gets the reply, with result 0, besides the signed-out post.
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindVip, wire::kCodeReply, 0}));
  EXPECT_EQ(HostWindow::Count(VOMSA_WM_SIGNED_OUT), 1);
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
}

// The host tears the library and its environment down while the message box
// of a refused token is open (it ends, or unloads the library): the handler
// must not bring any of it back, and nothing may reach the server after.
TEST_F(UserTest, ATearDownDuringTheRefusedTokenBoxEndsTheHandler) {
  accountReply = [](SOCKET s, const std::string& req) {
    if (Identity(req) == kVipRequest) SendReply(s, MembershipReply(wire::kSecondsTokenRejected));
  };
  // Static so the capture-free lambda below can count into it.
  static int boxes;
  boxes = 0;
  channel::GetUiBridge().showMessage = [](HWND, const wchar_t*, UINT) {
    ++boxes;
    // Everything is torn down from inside the message box, as a host ending there would.
    VomsaCm::Destroy();
    KerAssist::Destroy();
    ResAssist::Destroy();
    PubAssist::Destroy();
    CComponentMgr::Destroy();
    return static_cast<int>(IDOK);
  };
  AppUser::GetInst()->OnLoginUPOk(3, Token("t"), 0);
  AppUser::GetInst()->ReqVip(&sink);
  ASSERT_TRUE(PumpUntil([&] { return boxes == 1; }));
  PumpFor(500);
  // Only the VIP request reached the server.
  EXPECT_EQ(account->Count(), 1u) << "a sign-out went out after the tear-down";
  EXPECT_EQ(AppSvc::s_lpThis, nullptr) << "a new account service (and its threads) was made";
  EXPECT_EQ(VerSvc::s_lpThis, nullptr);
  EXPECT_EQ(AppUser::s_lpThis, nullptr);
  EXPECT_EQ(AppCfg::s_lpThis, nullptr);
  EXPECT_EQ(VomsaCm::s_lpThis, nullptr);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(HostWindow::Count(VOMSA_WM_SIGNED_OUT), 0);
}

TEST_F(UserTest, AutoLoginWithoutARememberedUserSendsNothing) {
  AppUser::GetInst()->AutoLogin();
  // With nothing remembered, the state stays signed out.
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
  // The 28-byte configuration request is the only one seen, even after 200 ms more of pumping, so
  // AutoLogin queued nothing before it.
  ASEasy::ReqAppCfg(nullptr);  // the probe
  ASSERT_TRUE(WaitRequests(*account, 1));
  PumpFor(200);
  EXPECT_EQ(account->Count(), 1u);
  EXPECT_EQ(account->Requests()[0].size(), 28u);
}

TEST_F(UserTest, AutoLoginCutsALongRememberedNameForDisplay) {
  cfg.uid = 4;
  cfg.eno = 12;
  // 20 characters and 40 bytes: the name is cut to 15 for display, the token to its 32-byte field,
  // and the request sends those 32.
  cfg.name = L"abcdefghijklmnopqrst";
  cfg.token = std::string(40, 'k');  // a host that hands back too much
  AppUser::GetInst()->AutoLogin();
  EXPECT_STREQ(AppUser::GetInst()->GetName(), L"abcdefghijklmno");
  EXPECT_EQ(std::string(AppUser::GetInst()->GetToken()), std::string(32, 'k'));
  EXPECT_EQ(AppUser::GetInst()->GetENO(), 12);
  ASSERT_TRUE(WaitRequests(*account, 1));
  EXPECT_EQ(account->Requests()[0].substr(32, 32), std::string(32, 'k'));
}

TEST_F(UserTest, WithoutAHostStoreNothingIsRemembered) {
  // Init(nullptr) leaves no host store, so none of the calls below may record anything.
  VomsaCm::GetInst()->Init(nullptr);
  AppUser* user = AppUser::GetInst();
  user->OnLoginUPOk(8, Token("tok"), 0);
  user->OnLoginOk(8, Token("tok"), 1, 0);
  EXPECT_EQ(user->GetUID(), 8);
  user->AutoLogin();
  user->OnLogout();
  EXPECT_EQ(user->GetState(), AppUser::kSignedOut);
  EXPECT_TRUE(cfg.calls.empty());
}

TEST_F(UserTest, MinuteTicksCountDown) {
  _stMpfDateTime start = {};
  AppUser* user = AppUser::GetInst();
  // 130 seconds; each minute tick takes 60 and stops at 0, giving 70, 10, 0, 0.
  user->OnVip(130, 1, start);
  const int expected[] = {70, 10, 0, 0};
  for (int e : expected) {
    user->OnTimerMinute();
    EXPECT_EQ(user->GetVSeconds(), e);
  }
}

TEST_F(UserTest, LogoutClearsTheRecord) {
  AppUser* user = AppUser::GetInst();
  // The last argument, 6, is the login mark: it survives the logout while everything else is
  // cleared.
  user->OnLoginOk(8, Token("tok"), 3, 6);
  _stMpfDateTime start = {2026, 1, 2, 3, 4, 5, 0};
  user->OnVip(100, 2, start);
  user->OnLogout();
  EXPECT_EQ(user->GetState(), AppUser::kSignedOut);
  EXPECT_EQ(user->GetUID(), 0);
  EXPECT_EQ(user->GetENO(), 0);
  EXPECT_EQ(user->GetVSeconds(), 0);
  EXPECT_EQ(user->GetVLevel(), 0);
  EXPECT_STREQ(user->GetToken(), "");
  EXPECT_EQ(user->GetLoginMark(), 6);
  EXPECT_EQ(cfg.calls.back(), "ClearLogin");
}

// ---- application configuration ----------------------------------------------

class ConfigTest : public LibraryFixture {};

TEST_F(ConfigTest, FreshObject) {
  AppCfg* c = AppCfg::GetInst();
  // Before any order configuration each amount is 999999999.
  EXPECT_EQ(c->GetAmount(0), 999999999);
  EXPECT_EQ(c->GetAmount(1), 999999999);
  EXPECT_EQ(c->GetAmount(2), 999999999);
  EXPECT_EQ(c->QRPayTest(), 0);
  EXPECT_EQ(c->AppayTest(), 0);
  EXPECT_EQ(c->GetQRSNextTimer(), 60000);
  // Nothing is requested until ReqAppCfg, which sets kRequested before its reply.
  EXPECT_EQ(c->GetState(), AppCfg::kNotRequested);
}

TEST_F(ConfigTest, PayAddressAndItsSwitch) {
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 0, "", "pay.example", "a/b");
  EXPECT_STREQ(c->GetPayUrl(), "https://pay.example/a/b");
  EXPECT_EQ(c->AppayTest(), 1);
  EXPECT_EQ(c->GetState(), AppCfg::kReceived);
  // A switch value set only above bit 31 turns it off, and the address from before is kept.
  c->OnAppCfg("", "", 0x100000000ull, "", "other", "x");
  EXPECT_EQ(c->AppayTest(), 0);
  EXPECT_STREQ(c->GetPayUrl(), "https://pay.example/a/b");
  // An address longer than its 127 characters is not kept cut.
  std::string path(120, 'p');
  c->OnAppCfg("", "", 0, "", "host", path.c_str());
  EXPECT_STREQ(c->GetPayUrl(), "");
  EXPECT_EQ(c->AppayTest(), 0);
}

TEST_F(ConfigTest, ConfigurationReplyWithFullFields) {
  accountReply = [](SOCKET s, const std::string&) {
    // Every text field full, without a terminator.
    wire::AppCfgReply r = ReplyOf<wire::AppCfgReply>(wire::kKindQr, wire::kCodeAppCfg);
    // Fields are filled to their last byte with no terminator; payPath only to 20.
    std::memset(r.qrUriText, 'u', sizeof r.qrUriText);
    std::memset(r.qrUriFormat, 'f', sizeof r.qrUriFormat);
    std::memset(r.text, 't', sizeof r.text);
    std::memset(r.payHost, 'h', sizeof r.payHost);
    std::memset(r.payPath, 'p', 20);
    r.switchValue = 0;
    SendReply(s, r);
  };
  AppCfg::GetInst()->ReqAppCfg(&sink);
  EXPECT_EQ(AppCfg::GetInst()->GetState(), AppCfg::kRequested);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindQr, wire::kCodeAppCfg, 0}));
  char text[128], format[256];
  // The text comes back as all 128 bytes, so it is compared by length rather than as a C string.
  EXPECT_EQ(AppCfg::GetInst()->GetQRSUri(text, sizeof text, format, sizeof format), 256);
  EXPECT_EQ(std::string(text, 128), std::string(128, 'u'));
  EXPECT_EQ(std::string(AppCfg::GetInst()->GetPayUrl()),
            "https://" + std::string(32, 'h') + "/" + std::string(20, 'p'));
}

TEST_F(ConfigTest, ListenAndQueryInterval) {
  AppCfg* c = AppCfg::GetInst();
  // The code and tag are cut to 8 and 18 characters.
  c->OnQRSLsn(17, "12345678XXXX", "abcdefghijklmnopqrZZZ");
  char code[9], tag[19];
  EXPECT_EQ(c->GetQRSLsn(code, sizeof code, tag, sizeof tag), 17);
  EXPECT_STREQ(code, "12345678");
  EXPECT_STREQ(tag, "abcdefghijklmnopqr");
  char small[4];
  // A 4-byte buffer gets 3 characters and a terminator; a null tag buffer is skipped.
  c->GetQRSLsn(small, sizeof small, nullptr, 0);
  EXPECT_STREQ(small, "123");
  c->OnQRSQry(0);
  EXPECT_EQ(c->GetQRSNextTimer(), 0);
  // Seconds become milliseconds: 3 gives 3000, 0 gives 0.
  c->OnQRSQry(3);
  EXPECT_EQ(c->GetQRSNextTimer(), 3000);
  // Seconds beyond what an int of milliseconds holds are cut there, not
  // wrapped into another (or a negative) interval.
  const struct {
    int seconds;
    int ms;
  } intervals[] = {
      {2147483, 2147483000}, {2147484, 2147483000},   {INT_MAX, 2147483000},
      {-1, -1000},           {-2147484, -2147483000}, {INT_MIN, -2147483000},
  };
  // 2147484 s is 2147484000 ms, past INT_MAX (2147483647), so it is held at 2147483000, the last
  // whole second; the negative side mirrors it.
  for (const auto& i : intervals) {
    c->OnQRSQry(i.seconds);
    EXPECT_EQ(c->GetQRSNextTimer(), i.ms) << i.seconds;
  }
  // A confirmed query clears the listen.
  c->OnQRSQryOk();
  EXPECT_EQ(c->GetQRSLsn(code, sizeof code, tag, sizeof tag), 0);
}

TEST_F(ConfigTest, OrderSerialNumbers) {
  struct Case {
    const char* prefix;
    int serial;
  };
  // The cases agree with reading the number in the prefix's last eight characters: "VM12345678"
  // gives 12345678, "XX -0000012" gives -12, and "ABC0001", shorter than eight, gives 0.
  const Case cases[] = {{"", 0},
                        {"ABC0001", 0},
                        {"AB00000042", 42},
                        {"00000042ABCD", 42},
                        {"VM12345678", 12345678},
                        {"XX -0000012", -12}};
  for (const Case& c : cases) {
    AppCfg::GetInst()->OnQROCfg(1, 2, "", "", c.prefix, 1);
    EXPECT_EQ(AppCfg::GetInst()->GetOSN(), c.serial) << c.prefix;
  }
  // A prefix that fills its 32-byte field is kept whole; a longer one (which
  // no reply can carry) is not kept cut.
  AppCfg::GetInst()->OnQROCfg(1, 2, "", "", "ABCDEFGHIJKLMNOPQRSTUVWX00000042", 1);
  EXPECT_STREQ(AppCfg::GetInst()->GetOrderPrefix(), "ABCDEFGHIJKLMNOPQRSTUVWX00000042");
  EXPECT_EQ(AppCfg::GetInst()->GetOSN(), 42);
  // 34 characters, more than the 32-byte field: the prefix is dropped and the serial is 0, while
  // the payment order stays on.
  AppCfg::GetInst()->OnQROCfg(1, 2, "", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ00000042", 1);
  EXPECT_STREQ(AppCfg::GetInst()->GetOrderPrefix(), "");
  EXPECT_EQ(AppCfg::GetInst()->GetOSN(), 0);
  EXPECT_EQ(AppCfg::GetInst()->QRPayTest(), 1);
}

TEST_F(ConfigTest, PaymentOrderReplyAndLogoutReset) {
  accountReply = [](SOCKET s, const std::string& req) {
    if (Identity(req) == kOrderRequest) {
      // Amounts 1990 and 19900 come back under indexes 0 and 1.
      wire::QROCfgReply r = PayOrderReply(1990, 19900, "ORD00000042", 0x1F);
      Put(r.text1, "text one");
      Put(r.text2, "text two");
      SendReply(s, r);
    }
  };
  AppUser::GetInst()->OnLoginUPOk(55, Token("tok"), 0);
  AppCfg::GetInst()->OnAppCfg("", "", 0, "", "pay.example", "p");
  AppCfg::GetInst()->ReqQROCfg(&sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  // The order request carries the signed-in number 55 at offset 28.
  EXPECT_EQ(ReqInt(account->Requests()[0], 28), 55);
  AppCfg* c = AppCfg::GetInst();
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindQr, wire::kCodeQROCfg, 0}));
  EXPECT_EQ(c->QRPayTest(), 1);
  EXPECT_EQ(c->GetAmount(0), 1990);
  EXPECT_EQ(c->GetAmount(1), 19900);
  EXPECT_STREQ(c->GetOrderPrefix(), "ORD00000042");
  EXPECT_EQ(c->GetOSN(), 42);
  // Logout through the facade resets the order: payment goes off and both pay codes are gone.
  ASEasy::Logout(55, Token("tok"), nullptr);
  EXPECT_EQ(c->QRPayTest(), 0);
  EXPECT_EQ(c->QRPayGet(0)->Symbol(), nullptr);
  EXPECT_EQ(c->QRPayGet(1)->Symbol(), nullptr);
}

// A prefix that fills the reply's whole 32-byte field (no terminator) works
// end to end: kept, in both order numbers and codes, and in the serial of the
// payment queries.
TEST_F(ConfigTest, AFullWidthOrderPrefixWorksEndToEnd) {
  const std::string prefix = "VIPORDER-2024-ABCDEFGH-00000077";
  ASSERT_EQ(prefix.size(), 31u);
  // 31 characters plus '9' fill the 32-byte field exactly; the last eight, "00000779", give serial
  // 779.
  const std::string full = prefix + "9";  // 32 bytes: ...00000779
  accountReply = [&](SOCKET s, const std::string& req) {
    if (Identity(req) == kOrderRequest) SendReply(s, PayOrderReply(100, 1000, full.c_str(), 0xAB));
  };
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 0, "", "pay.example", "p");
  c->ReqQROCfg(&sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(c->QRPayTest(), 1);
  EXPECT_EQ(std::string(c->GetOrderPrefix()), full);
  EXPECT_EQ(c->GetOSN(), 779);
  EXPECT_NE(c->QRPayGet(0)->Symbol(), nullptr) << "no monthly code";
  EXPECT_NE(c->QRPayGet(1)->Symbol(), nullptr) << "no yearly code";
  ASEasy::ReqQRIpnQry();
  ASSERT_TRUE(WaitRequests(*account, 2));
  // The payment query that follows carries 779 at offset 28.
  EXPECT_EQ(ReqInt(account->Requests()[1], 28), 779);
}

// ---- payment notifications ----------------------------------------------------

class IpnTest : public LibraryFixture {};

TEST_F(IpnTest, EnableQueriesAndPostsTheAnswer) {
  accountReply = [](SOCKET s, const std::string&) {
    const std::string r = PayState(1, 5);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  // The query sends serial 77 from "VM00000077"; PayState(1, 5) arrives as wParam 1 and lParam 5
  // of the posted message.
  AppCfg::GetInst()->OnQROCfg(1, 2, "", "", "VM00000077", 3);
  ASEasy::EnableIpn(host.hwnd);
  ASSERT_TRUE(PumpUntil([] { return HostWindow::Count(VOMSA_WM_PAYMENT_STATE) == 1; }));
  const PostedMsg& m = HostWindow::Received().back();
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, 5);
  EXPECT_EQ(ReqInt(account->Requests()[0], 28), 77);
}

TEST_F(IpnTest, DisableRightAfterEnablePostsNothing) {
  accountReply = [](SOCKET s, const std::string&) {
    const std::string r = PayState(wire::kPaymentPaid, 0);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  ASEasy::EnableIpn(host.hwnd);
  // Disabled before the answer arrives: the query still goes out, but its answer is not posted.
  ASEasy::DisableIpn();
  ASSERT_TRUE(WaitRequests(*account, 1));
  // Its sink call shows the payment reply was handled before the count is checked.
  ASEasy::ReqAppCfg(&sink);  // dispatched after the payment reply
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(account->Count(), 2u);
  EXPECT_EQ(HostWindow::Count(VOMSA_WM_PAYMENT_STATE), 0);
}

// ---- renewal entry and version check -------------------------------------------

class RenewTest : public LibraryFixture {};

TEST_F(RenewTest, ChoosesTheDialogFromTheMembership) {
  struct Case {
    int state;
    int seconds;
    int show;
    bool renewal;
    const wchar_t* message;
  };
  // Columns are state (2 known membership with seconds, 1 login pending, 0 fresh), seconds, show,
  // whether renewal opens, and the message. Renewal opens only for a known membership with no
  // seconds left (0 or -5), and show 0 brings no message.
  const Case cases[] = {
      {2, 0, 1, true, L"membership has run out"}, {2, -5, 0, true, nullptr}, {2, 1, 1, false, L"please sign in"},
      {1, 0, 1, false, L"please sign in"},        {0, 0, 0, false, nullptr},
  };
  HWND parent = host.hwnd;
  for (const Case& c : cases) {
    // A fresh record each round, so no case inherits the state of the one before.
    AppUser::Destroy();
    AppUser* user = AppUser::GetInst();
    _stMpfDateTime start = {};
    if (c.state == 2) user->OnVip(c.seconds, 1, start);
    if (c.state == 1) user->LoginUP(L"someone", kDigest, nullptr);
    ui.messages.clear();
    ui.renewDialogs.clear();
    ui.userDialogs.clear();
    ASEasy::Renew(parent, c.show);
    EXPECT_EQ(ui.renewDialogs.size(), c.renewal ? 1u : 0u) << c.state << " " << c.seconds;
    EXPECT_EQ(ui.userDialogs.size(), c.renewal ? 0u : 1u) << c.state << " " << c.seconds;
    if (c.renewal) {
      EXPECT_EQ(ui.renewDialogs[0], parent);
    }
    if (c.message) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0], c.message);
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }
}

class VersionTest : public LibraryFixture, public ::testing::WithParamInterface<std::tuple<int, int, int, int, int>> {};

// (minimum, latest) against the package's version 2.5: update dialogs shown,
// process ends, sink calls.
TEST_P(VersionTest, ComparesWithTheRunningVersion) {
  int minimum, latest, dialogs, exits, sinkCalls;
  // Parameters are minimum, latest, expected dialogs, expected process ends and expected sink
  // calls.
  std::tie(minimum, latest, dialogs, exits, sinkCalls) = GetParam();
  versionReply = LastVersionReply(minimum, latest);
  // A forced update ends the process inside the dispatch; the recorder
  // stands in for the end, so nothing after it must have run.
  static RecordingVersionSink* vsinkPtr;
  RecordingVersionSink vsink;
  vsinkPtr = &vsink;
  channel::GetUiBridge().endProcess = [](int code) {
    UiRecorder::Self()->exits.push_back(code);
    // Forgetting the sink stands for the process being gone, so a forced update reaches no sink.
    VerSvc::ForgetSink(vsinkPtr);  // what the real end would make moot
  };
  ASEasy::ReqLastVerS(1, 2, 3, 4, &vsink);
  ASSERT_TRUE(PumpUntil([&] { return !vsink.calls.empty() || !ui.exits.empty(); }));
  // A further 50 ms catches calls that would come late.
  PumpFor(50);
  EXPECT_EQ(ui.updateDialogs, dialogs);
  // Every update dialog comes with the system's default sound.
  EXPECT_EQ(ui.beeps, std::vector<UINT>(static_cast<size_t>(dialogs), MB_OK));
  EXPECT_EQ(static_cast<int>(ui.exits.size()), exits);
  if (exits) {
    EXPECT_EQ(ui.exits[0], 0);
  }
  EXPECT_EQ(static_cast<int>(vsink.calls.size()), sinkCalls);
  if (sinkCalls) {
    EXPECT_EQ(vsink.calls[0], (Reply{wire::kKindLastVerReply, wire::kCodeReply, 0}));
  }
}

// In the last case -1, compared signed, lies below 2.5, so nothing is forced, while 0x7fffffff
// above it offers the update.
INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(std::make_tuple(0x20005, 0x20006, 1, 0, 1),  // optional
                                           std::make_tuple(0x20006, 0x20006, 1, 1, 0),  // forced
                                           std::make_tuple(0x20004, 0x20005, 0, 0, 1),  // current
                                           std::make_tuple(0, 0, 0, 0, 1),              // no entry
                                           std::make_tuple(-1, 0x7fffffff, 1, 0, 1)));  // signed compare

TEST_F(RenewTest, AForgottenVersionSinkIsNotCalled) {
  versionReply = LastVersionReply(0, 0x20006);
  RecordingVersionSink gone, kept;
  ASEasy::ReqLastVerS(1, 2, 3, 4, &gone);
  ASEasy::ReqLastVerS(1, 2, 3, 4, &kept);
  // Forgotten before either reply arrives.
  VerSvc::ForgetSink(&gone);
  ASSERT_TRUE(PumpUntil([&] { return kept.calls.size() == 1; }));
  EXPECT_TRUE(gone.calls.empty());
  // Both replies were still handled: latest 2.6 above 2.5 shows a dialog for each.
  EXPECT_EQ(ui.updateDialogs, 2);  // the replies themselves were handled
}

// ---- holder ------------------------------------------------------------------

TEST(Holder, LifecycleOfTheSingletons) {
  UiRecorder ui;
  EXPECT_EQ(VomsaCm::GetInst()->GetCfg(), nullptr);
  // Index 2 with a made-up handle creates neither service.
  VomsaCm::GetInst()->SetMsgWnd(2, reinterpret_cast<HWND>(1));
  EXPECT_EQ(AppSvc::s_lpThis, nullptr);
  EXPECT_EQ(VerSvc::s_lpThis, nullptr);
  HostWindow host;
  // Index 0 creates the version service bound to the window; the account service still does not
  // exist.
  VomsaCm::GetInst()->SetMsgWnd(0, host.hwnd);
  ASSERT_NE(VerSvc::s_lpThis, nullptr);
  EXPECT_EQ(VerSvc::s_lpThis->GetMsgWnd(), host.hwnd);
  EXPECT_EQ(AppSvc::s_lpThis, nullptr);
  VomsaCm::GetInst()->SetMsgWnd(1, host.hwnd);
  AppUser::GetInst();
  AppCfg::GetInst();
  // Destroying the holder removes every singleton, and the recorder counts one busy destruction.
  VomsaCm::Destroy();
  EXPECT_EQ(ui.busyDestroyed, 1);
  EXPECT_EQ(AppSvc::s_lpThis, nullptr);
  EXPECT_EQ(VerSvc::s_lpThis, nullptr);
  EXPECT_EQ(AppUser::s_lpThis, nullptr);
  EXPECT_EQ(AppCfg::s_lpThis, nullptr);
  EXPECT_EQ(VomsaCm::s_lpThis, nullptr);
  // GetInst after the tear-down makes a fresh account service with no window; it is destroyed
  // below with the helpers, as no fixture cleans up here.
  EXPECT_EQ(AppSvc::GetInst()->GetMsgWnd(), nullptr);
  AppSvc::Destroy();
  KerAssist::Destroy();
  ResAssist::Destroy();
  CComponentMgr::Destroy();
}

}  // namespace
