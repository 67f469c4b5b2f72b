// The proxy texts and handshake messages, case by case; base64 against
// OpenSSL's encoder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "channel/ProxyWire.h"

using namespace proxywire;

namespace {

struct SettingCase {
  const char* text;
  Setting want;
  Kind kind = Kind::kHttp;
  const char* host = "";
  int port = 0;
  const char* user = "";
  const char* password = "";
};

TEST(ProxyWire, ParsesSettings) {
  const SettingCase cases[] = {
      {"direct", Setting::kDirect, Kind::kHttp, "", 0, "", ""},
      {" SYSTEM ", Setting::kSystem, Kind::kHttp, "", 0, "", ""},
      {"http://proxy.corp:3128", Setting::kProxy, Kind::kHttp, "proxy.corp", 3128, "", ""},
      {"HTTP://10.0.0.1/", Setting::kProxy, Kind::kHttp, "10.0.0.1", 80, "", ""},
      {"socks5://127.0.0.1", Setting::kProxy, Kind::kSocks5, "127.0.0.1", 1080, "", ""},
      {"socks5h://gw:1081", Setting::kProxy, Kind::kSocks5, "gw", 1081, "", ""},
      {"http://alice:s3cr%3At@p:8080", Setting::kProxy, Kind::kHttp, "p", 8080, "alice", "s3cr:t"},
      {"socks5://bob@p:1", Setting::kProxy, Kind::kSocks5, "p", 1, "bob", ""},
      {"http://a:b:c@p:1", Setting::kProxy, Kind::kHttp, "p", 1, "a", "b:c"},
      {"http://u%00x@p:1", Setting::kInvalid},
      {"http://u%4@p:1", Setting::kInvalid},
      {"http://:pw@p:1", Setting::kInvalid},
      {"ftp://p:21", Setting::kInvalid},
      {"p:3128", Setting::kInvalid},
      {"http://p:0", Setting::kInvalid},
      {"http://p:65536", Setting::kInvalid},
      {"http://p:", Setting::kInvalid},
      {"http://p:80x", Setting::kInvalid},
      {"http://[::1]:80", Setting::kInvalid},
      {"http://p:80/path", Setting::kInvalid},
      {"http://p q:80", Setting::kInvalid},
      {"http://", Setting::kInvalid},
      {"", Setting::kInvalid},
  };
  for (const auto& c : cases) {
    Endpoint e;
    std::memset(&e, 0x5a, sizeof e);
    Setting got = ParseSetting(c.text, &e);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << c.text;
    if (got != Setting::kProxy || c.want != Setting::kProxy) continue;
    EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kind)) << c.text;
    EXPECT_STREQ(e.host, c.host) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
    EXPECT_STREQ(e.user, c.user) << c.text;
    EXPECT_STREQ(e.password, c.password) << c.text;
  }
  EXPECT_EQ(static_cast<int>(ParseSetting(nullptr, nullptr)), static_cast<int>(Setting::kInvalid));
  std::string longHost = "http://" + std::string(128, 'h') + ":1";
  Endpoint e;
  EXPECT_EQ(static_cast<int>(ParseSetting(longHost.c_str(), &e)), static_cast<int>(Setting::kInvalid));
  std::string longUser = "http://" + std::string(256, 'u') + "@p:1";
  EXPECT_EQ(static_cast<int>(ParseSetting(longUser.c_str(), &e)), static_cast<int>(Setting::kInvalid));
}

TEST(ProxyWire, PicksFromWinHttpLists) {
  struct Case {
    const char* list;
    bool found;
    Kind kind = Kind::kHttp;
    const char* host = "";
    int port = 0;
  } cases[] = {
      {"proxy:3128", true, Kind::kHttp, "proxy", 3128},
      {"http=h:1;https=s:2", true, Kind::kHttp, "s", 2},
      {"http=h:1 https=s:2 socks=k:3", true, Kind::kSocks5, "k", 3},
      {"ftp=f:21;http=h:1", true, Kind::kHttp, "h", 1},
      {"ftp=f:21", false},
      {"socks=k", true, Kind::kSocks5, "k", 1080},
      {"http://web:8080", true, Kind::kHttp, "web", 8080},
      {"https=b@d;http=h:1", true, Kind::kHttp, "h", 1},
      {"socks=:1;plain:2", true, Kind::kHttp, "plain", 2},
      {"user:pw@h:1", false},
      {"", false},
      {" ; ;", false},
  };
  for (const auto& c : cases) {
    Endpoint e;
    std::memset(&e, 0, sizeof e);
    ASSERT_EQ(PickFromList(c.list, &e), c.found) << c.list;
    if (!c.found) continue;
    EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kind)) << c.list;
    EXPECT_STREQ(e.host, c.host) << c.list;
    EXPECT_EQ(e.port, c.port) << c.list;
    EXPECT_STREQ(e.user, "") << c.list;
  }
}

TEST(ProxyWire, MatchesBypassLists) {
  struct Case {
    const char* list;
    const char* host;
    bool bypassed;
  } cases[] = {
      {"<local>", "accounts", true},
      {"<local>", "accounts.example", false},
      {"<local>", "127.0.0.1", false},
      {"*.corp;10.*", "a.b.CORP", true},
      {"*.corp;10.*", "corp", false},
      {"*.corp, 10.*", "10.1.2.3", true},
      {"127.0.0.1 <local>", "127.0.0.1", true},
      {"http://intra", "intra", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*", "anything.at.all", true},
      {"", "host", false},
      {"host", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Bypassed(c.list, c.host), c.bypassed) << c.list << " / " << c.host;
  EXPECT_FALSE(Bypassed(nullptr, "h"));
}

TEST(ProxyWire, Base64AgreesWithOpenSsl) {
  std::mt19937 random(7);
  for (int len = 0; len < 300; ++len) {  // every padding, several lines' worth
    std::vector<uint8_t> in(static_cast<size_t>(len));
    for (auto& b : in) b = static_cast<uint8_t>(random());
    std::vector<unsigned char> want(static_cast<size_t>(len / 3 * 4 + 8));
    int n = EVP_EncodeBlock(want.data(), in.data(), len);
    std::vector<char> got(static_cast<size_t>(n + 1));
    ASSERT_TRUE(Base64(in.data(), len, got.data(), n + 1)) << len;
    EXPECT_EQ(std::string(got.data()), std::string(reinterpret_cast<char*>(want.data()), static_cast<size_t>(n)));
    if (n > 0) {
      EXPECT_FALSE(Base64(in.data(), len, got.data(), n)) << "no room for the terminator";
    }
  }
}

TEST(ProxyWire, BuildsConnectRequests) {
  Endpoint proxy;
  std::memset(&proxy, 0, sizeof proxy);
  char out[1024];
  int n = BuildHttpConnect("accounts.example", 17995, proxy, out, sizeof out);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
            "CONNECT accounts.example:17995 HTTP/1.1\r\nHost: accounts.example:17995\r\n\r\n");
  std::strcpy(proxy.user, "Aladdin");
  std::strcpy(proxy.password, "open sesame");
  n = BuildHttpConnect("10.0.0.2", 80, proxy, out, sizeof out);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
            "CONNECT 10.0.0.2:80 HTTP/1.1\r\nHost: 10.0.0.2:80\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  // No header injection through the host; no request cut at the buffer.
  for (const char* bad : {"a\r\nX: y", "a b", "a:1", "", "a/b", "a@b"}) {
    EXPECT_EQ(BuildHttpConnect(bad, 80, proxy, out, sizeof out), 0) << bad;
  }
  EXPECT_EQ(BuildHttpConnect("host", 80, proxy, out, 40), 0);
  // The longest credentials still fit the request buffer the engine uses.
  std::memset(proxy.user, 'u', 255);
  std::memset(proxy.password, 'p', 255);
  EXPECT_GT(BuildHttpConnect(std::string(127, 'h').c_str(), 65535, proxy, out, sizeof out), 700);
}

TEST(ProxyWire, ParsesConnectReplies) {
  struct Case {
    const char* reply;
    Parse want;
    int status = 0;
    int headLen = 0;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", Parse::kDone, 200, 39},
      {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", Parse::kDone, 200, 35},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", Parse::kDone, 407,
       83},
      {"HTTP/1.1 403\n\n", Parse::kDone, 403, 14},
      {"HTTP/1.1 200 OK\r\n", Parse::kNeedMore},
      {"HTTP/1.", Parse::kNeedMore},
      {"", Parse::kNeedMore},
      {"HTTP/2 200\r\n\r\n", Parse::kMalformed},
      {"SSH-2.0-x\r\n\r\n", Parse::kMalformed},
      {"HTTP/1.1 2x0 OK\r\n\r\n", Parse::kMalformed},
      {"HTTP/1.1 2000 OK\r\n\r\n", Parse::kMalformed},
      {"HTTP/1.1 20\n\n", Parse::kMalformed},
  };
  for (const auto& c : cases) {
    int status = -1, headLen = -1;
    Parse got = ParseHttpReply(c.reply, static_cast<int>(std::strlen(c.reply)), &status, &headLen);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << c.reply;
    if (got == Parse::kDone) {
      EXPECT_EQ(status, c.status) << c.reply;
      EXPECT_EQ(headLen, c.headLen) << c.reply;
    }
  }
  std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(kMaxHttpHead, 'x');
  int status = 0, headLen = 0;
  EXPECT_EQ(static_cast<int>(ParseHttpReply(endless.data(), static_cast<int>(endless.size()), &status, &headLen)),
            static_cast<int>(Parse::kMalformed));
}

TEST(ProxyWire, BuildsSocksRequests) {
  uint8_t out[600];
  ASSERT_EQ(BuildSocksGreeting(false, out, sizeof out), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{5, 1, 0}));
  ASSERT_EQ(BuildSocksGreeting(true, out, sizeof out), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{5, 2, 0, 2}));
  EXPECT_EQ(BuildSocksGreeting(true, out, 3), 0);

  ASSERT_EQ(BuildSocksPassword("ab", "xyz", out, sizeof out), 8);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 2, 'a', 'b', 3, 'x', 'y', 'z'}));
  EXPECT_EQ(BuildSocksPassword("", "x", out, sizeof out), 0);
  EXPECT_EQ(BuildSocksPassword(std::string(256, 'u').c_str(), "x", out, sizeof out), 0);
  EXPECT_EQ(BuildSocksPassword("u", std::string(256, 'p').c_str(), out, sizeof out), 0);
  EXPECT_EQ(BuildSocksPassword("u", std::string(255, 'p').c_str(), out, sizeof out), 3 + 1 + 255);
  EXPECT_EQ(BuildSocksPassword("ab", "xyz", out, 7), 0);

  ASSERT_EQ(BuildSocksConnect("127.0.0.1", 17995, out, sizeof out), 10);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), (std::vector<uint8_t>{5, 1, 0, 1, 127, 0, 0, 1, 0x46, 0x4b}));
  ASSERT_EQ(BuildSocksConnect("acc.test", 1, out, sizeof out), 15);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 15),
            (std::vector<uint8_t>{5, 1, 0, 3, 8, 'a', 'c', 'c', '.', 't', 'e', 's', 't', 0, 1}));
  EXPECT_EQ(BuildSocksConnect("", 1, out, sizeof out), 0);
  EXPECT_EQ(BuildSocksConnect(std::string(256, 'n').c_str(), 1, out, sizeof out), 0);
  EXPECT_EQ(BuildSocksConnect(std::string(255, 'n').c_str(), 1, out, sizeof out), 262);
  EXPECT_EQ(BuildSocksConnect("acc.test", 1, out, 14), 0);
}

TEST(ProxyWire, ParsesSocksReplies) {
  const uint8_t none[] = {5, 0}, password[] = {5, 2}, refused[] = {5, 0xff}, other[] = {5, 1}, v4[] = {4, 0};
  EXPECT_EQ(static_cast<int>(ParseSocksMethod(none, 2)), static_cast<int>(Method::kNone));
  EXPECT_EQ(static_cast<int>(ParseSocksMethod(password, 2)), static_cast<int>(Method::kPassword));
  EXPECT_EQ(static_cast<int>(ParseSocksMethod(refused, 2)), static_cast<int>(Method::kRejected));
  EXPECT_EQ(static_cast<int>(ParseSocksMethod(other, 2)), static_cast<int>(Method::kRejected));
  EXPECT_EQ(static_cast<int>(ParseSocksMethod(v4, 2)), static_cast<int>(Method::kMalformed));
  EXPECT_EQ(static_cast<int>(ParseSocksMethod(none, 1)), static_cast<int>(Method::kMalformed));
  const uint8_t ok[] = {1, 0}, bad[] = {1, 1}, wrongVersion[] = {5, 0};
  EXPECT_TRUE(SocksPasswordAccepted(ok, 2));
  EXPECT_FALSE(SocksPasswordAccepted(bad, 2));
  EXPECT_FALSE(SocksPasswordAccepted(wrongVersion, 2));
  EXPECT_FALSE(SocksPasswordAccepted(ok, 1));

  struct Case {
    std::vector<uint8_t> reply;
    Parse want;
    int needed;
    int code;
  } cases[] = {
      {{5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}, Parse::kDone, 10, 0},
      {{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, Parse::kDone, 10, 5},
      {{5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80}, Parse::kDone, 10, 0},
      {std::vector<uint8_t>(22, 0), Parse::kMalformed, 0, 0},
      {{5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Parse::kDone, 22, 0},
      {{5, 0, 0, 1, 127}, Parse::kNeedMore, 10, 0},
      {{5, 0, 0, 3, 255}, Parse::kNeedMore, 262, 0},
      {{5, 0}, Parse::kNeedMore, 5, 0},
      {{}, Parse::kNeedMore, 5, 0},
      {{5, 0, 0, 3, 0, 0, 80}, Parse::kMalformed, 0, 0},
      {{5, 0, 0, 9, 1}, Parse::kMalformed, 0, 0},
      {{5, 0, 1, 1, 127}, Parse::kMalformed, 0, 0},
      {{4, 90}, Parse::kMalformed, 0, 0},
      {{5, 0, 0, 1, 127, 0, 0, 1, 0, 80, 0xaa}, Parse::kMalformed, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    int needed = -1, code = -1;
    Parse got = ParseSocksReply(c.reply.data(), static_cast<int>(c.reply.size()), &needed, &code);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << "case " << i;
    if (got != Parse::kMalformed) {
      EXPECT_EQ(needed, c.needed) << "case " << i;
    }
    if (got == Parse::kDone) {
      EXPECT_EQ(code, c.code) << "case " << i;
    }
  }
  EXPECT_STREQ(SocksReplyText(2), "not allowed by the rule set");
  EXPECT_STREQ(SocksReplyText(99), "unknown reply");
}

TEST(ProxyWire, WipeClearsCredentials) {
  Endpoint e;
  ASSERT_EQ(static_cast<int>(ParseSetting("http://u:secret@h:1", &e)), static_cast<int>(Setting::kProxy));
  Wipe(&e);
  EXPECT_EQ(e.password[0], 0);
  EXPECT_EQ(e.user[0], 0);
  EXPECT_EQ(e.host[0], 0);
}

}  // namespace
