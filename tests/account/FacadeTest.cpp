// Every request, byte for byte, from the public facade down to the server,
// with the application id from the package and the source from pub.ini.
#include "tests/support/LibraryFixture.h"

#include <cstring>

using namespace testing_support;

namespace {

WinsockInit g_winsock;

const char kDigest[] = "0123456789abcdef0123456789abcdef";
const char kToken[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // exactly 32 characters
// Raw fields as a server that issues binary codes fills them: NULs inside,
// bytes after them, high bytes.
const char kBinaryToken[33] =
    "\0tok\0\x01\x02\xff\xfe"
    "ABCDEFGHIJKLMNOPQRSTUVW";
const char kBinaryDigest[33] =
    "\x80\0digest\0"
    "0123456789abcdefghijklm";
const char kBinaryCode[9] = "\0A\0B\xff\0C\x7f";
const char kShortToken[33] = "tok";  // a short token in its zero-padded field

// A request as the server must see it, built from the offsets of the
// protocol rather than from the library's structures.
class Expected {
public:
  Expected(int length, int kind, int code, bool version = false) : m_bytes(static_cast<size_t>(length), '\0') {
    Int(0, length);
    if (version) {
      Short(4, kind);
      Short(6, code);
      std::memcpy(&m_bytes[8], "ririve\0\0", 8);
    } else {
      Short(8, kind);
      Short(10, code);
      std::memcpy(&m_bytes[12], "33471195", 8);
      Int(20, 7);   // app id of the package
      Int(24, 12);  // src of pub.ini
    }
  }
  Expected& Int(size_t at, int v) {
    std::memcpy(&m_bytes[at], &v, 4);
    return *this;
  }
  Expected& Short(size_t at, int v) {
    unsigned short s = static_cast<unsigned short>(v);
    std::memcpy(&m_bytes[at], &s, 2);
    return *this;
  }
  Expected& Text(size_t at, const char* text, size_t n) {
    std::memcpy(&m_bytes[at], text, n);
    return *this;
  }
  const std::string& Bytes() const { return m_bytes; }

private:
  std::string m_bytes;
};

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

class FacadeRequestTest : public LibraryFixture {};

TEST_F(FacadeRequestTest, EveryAccountRequestIsSentByteForByte) {
  struct Case {
    const char* name;
    std::function<void()> call;
    Expected expected;
  };
  AppCfg::GetInst()->OnQROCfg(1, 2, "", "", "PRE00000042", 0x1F);
  std::vector<Case> cases = {
      {"RegUP with inviter", [] { ASEasy::RegUP("alice", kDigest, "inv01", nullptr); },
       Expected(92, 1, 1).Text(28, "inv01", 5).Text(44, "alice", 5).Text(60, kDigest, 32)},
      {"RegUP without inviter", [] { ASEasy::RegUP(L"bob", kDigest, nullptr, nullptr); },
       Expected(92, 1, 1).Text(44, "bob", 3).Text(60, kDigest, 32)},
      {"LoginUP", [] { ASEasy::LoginUP(L"alice", kDigest, nullptr); },
       Expected(76, 2, 1).Text(28, "alice", 5).Text(44, kDigest, 32)},
      {"LoginUP, 15-byte name", [] { ASEasy::LoginUP("abcdefghijklmno", kDigest, nullptr); },
       Expected(76, 2, 1).Text(28, "abcdefghijklmno", 15).Text(44, kDigest, 32)},
      {"ReqVip", [] { ASEasy::ReqVip(42, kToken, nullptr); }, Expected(64, 4, 1).Int(28, 42).Text(32, kToken, 32)},
      {"Logout", [] { ASEasy::Logout(42, kToken, nullptr); }, Expected(64, 3, 2).Int(28, 42).Text(32, kToken, 32)},
      {"ReqVip, short token", [] { ASEasy::ReqVip(-3, kShortToken, nullptr); },
       Expected(64, 4, 1).Int(28, -3).Text(32, "tok", 3)},
      {"ReqVip, binary token", [] { ASEasy::ReqVip(9, kBinaryToken, nullptr); },
       Expected(64, 4, 1).Int(28, 9).Text(32, kBinaryToken, 32)},
      {"Logout, binary token", [] { ASEasy::Logout(9, kBinaryToken, nullptr); },
       Expected(64, 3, 2).Int(28, 9).Text(32, kBinaryToken, 32)},
      {"LoginUP, binary digest", [] { ASEasy::LoginUP("alice", kBinaryDigest, nullptr); },
       Expected(76, 2, 1).Text(28, "alice", 5).Text(44, kBinaryDigest, 32)},
      {"RegUP, binary digest", [] { ASEasy::RegUP("alice", kBinaryDigest, nullptr, nullptr); },
       Expected(92, 1, 1).Text(44, "alice", 5).Text(60, kBinaryDigest, 32)},
      {"ReqQRSQry, binary code", [] { ASEasy::ReqQRSQry(6, kBinaryCode, nullptr); },
       Expected(40, 6, 3).Int(28, 6).Text(32, kBinaryCode, 8)},
      {"ReqAppCfg", [] { ASEasy::ReqAppCfg(nullptr); }, Expected(28, 6, 1)},
      {"ReqQRSLsn", [] { ASEasy::ReqQRSLsn(nullptr); }, Expected(28, 6, 2)},
      {"ReqQRSQry", [] { ASEasy::ReqQRSQry(5, "ABCDEFGH", nullptr); },
       Expected(40, 6, 3).Int(28, 5).Text(32, "ABCDEFGH", 8)},
      {"ReqQROCfg", [] { ASEasy::ReqQROCfg(42, nullptr); }, Expected(32, 6, 5).Int(28, 42)},
      {"ReqQRIpnQry", [] { ASEasy::ReqQRIpnQry(); }, Expected(32, 6, 6).Int(28, 42)},
  };
  for (const Case& c : cases) c.call();
  ASSERT_TRUE(WaitRequests(*account, cases.size()));
  std::vector<std::string> got = account->Requests();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Hex(got[i]), Hex(cases[i].expected.Bytes())) << cases[i].name;
  }
}

// What the server hands out in raw fields comes back to it unchanged, all
// bytes of it: the login token through the user record, the listen code
// through the configuration, the digest through the pending sign-in.
TEST_F(FacadeRequestTest, RawFieldsTravelBackByteForByte) {
  accountReply = [](SOCKET s, const std::string& req) {
    const int identity = ReqInt(req, 8);
    std::string r;
    if (identity == 0x10002) {  // 2/1: signed in with the binary token
      r.assign(56, '\0');
      const int values[] = {56, 0, 0x10020002, 0, 31};
      std::memcpy(&r[0], values, sizeof values);
      std::memcpy(&r[20], kBinaryToken, 32);
    } else if (identity == 0x20006) {  // 6/2: a listen with a binary code
      r.assign(42, '\0');
      const int values[] = {42, 0, 0x10020006, 8};
      std::memcpy(&r[0], values, sizeof values);
      std::memcpy(&r[16], kBinaryCode, 8);
    } else {
      return;
    }
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  AppUser* user = AppUser::GetInst();
  user->LoginUP(L"alice", kBinaryDigest, &sink);
  ASEasy::ReqQRSLsn(&sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 2; }));
  user->ReqVip(nullptr);
  user->Logout(nullptr);
  AppCfg::GetInst()->ReqQRSQry(nullptr);
  ASSERT_TRUE(WaitRequests(*account, 5));
  const std::vector<std::string> got = account->Requests();
  EXPECT_EQ(Hex(got[0].substr(44, 32)), Hex(std::string(kBinaryDigest, 32)));
  EXPECT_EQ(Hex(got[2].substr(32, 32)), Hex(std::string(kBinaryToken, 32)));
  EXPECT_EQ(Hex(got[3].substr(32, 32)), Hex(std::string(kBinaryToken, 32)));
  EXPECT_EQ(Hex(got[4].substr(32, 8)), Hex(std::string(kBinaryCode, 8)));
}

TEST_F(FacadeRequestTest, NamesThatDoNotFitTheirFieldAreNotSent) {
  ASEasy::LoginUP("abcdefghijklmnop", kDigest, nullptr);         // 16 bytes
  ASEasy::RegUP("alice", kDigest, "inviter_too_long", nullptr);  // 16 bytes
  ASEasy::ReqAppCfg(nullptr);                                    // the probe behind them
  ASSERT_TRUE(WaitRequests(*account, 1));
  PumpFor(200);
  std::vector<std::string> got = account->Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 28u);
}

TEST_F(FacadeRequestTest, VersionRequestCarriesTheSystemVersion) {
  // Oracle: the file version of kernel32.dll as the version API reports it.
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(L"kernel32.dll", &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(L"kernel32.dll", 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  int major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);

  RecordingVersionSink vsink;
  ASEasy::ReqLastVerS(101, -2, 303, 404, &vsink);
  ASSERT_TRUE(WaitRequests(*version, 1));
  Expected expected(52, 3, 1, true);
  expected.Int(16, 7).Int(20, 12).Int(24, 101).Int(28, -2).Int(32, 303).Int(36, 404).Int(40, major).Int(44, minor);
  EXPECT_EQ(Hex(version->Requests()[0]), Hex(expected.Bytes()));
  EXPECT_GT(major, 0);
}

// Wide names travel in the system ANSI code page: 1252 under LC_ALL=C,
// 936 under LC_ALL=zh_CN.UTF-8.
TEST_F(FacadeRequestTest, WideNamesAreConvertedToTheAnsiCodePage) {
  UINT acp = GetACP();
  ASSERT_TRUE(acp == 1252 || acp == 936) << acp;
  const wchar_t* name = acp == 936 ? L"\u5f20\u4e09\u4e30" : L"J\u00fcrgen";
  std::string bytes = acp == 936 ? std::string("\xd5\xc5\xc8\xfd\xb7\xe1") : std::string("J\xfcrgen");
  ASEasy::LoginUP(name, kDigest, nullptr);
  AppUser::GetInst()->LoginUP(name, kDigest, nullptr);
  ASEasy::RegUP(name, kDigest, nullptr, nullptr);
  ASSERT_TRUE(WaitRequests(*account, 3));
  std::vector<std::string> got = account->Requests();
  EXPECT_EQ(Hex(got[0].substr(28, 16)), Hex(bytes + std::string(16 - bytes.size(), '\0')));
  EXPECT_EQ(Hex(got[1].substr(28, 16)), Hex(bytes + std::string(16 - bytes.size(), '\0')));
  EXPECT_EQ(Hex(got[2].substr(44, 16)), Hex(bytes + std::string(16 - bytes.size(), '\0')));
  EXPECT_STREQ(AppUser::GetInst()->GetName(), L"");  // pending until the server accepts
}

TEST_F(FacadeRequestTest, ANameOfFifteenCharactersButMoreBytesIsRefused) {
  if (GetACP() != 936) GTEST_SKIP() << "needs a double-byte code page (LC_ALL=zh_CN.UTF-8)";
  // Eight Chinese characters are 16 bytes in code page 936.
  const wchar_t* name = L"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b";
  AppUser::GetInst()->LoginUP(name, kDigest, nullptr);
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
  ASEasy::ReqAppCfg(nullptr);
  ASSERT_TRUE(WaitRequests(*account, 1));
  PumpFor(200);
  EXPECT_EQ(account->Count(), 1u);
}

}  // namespace
