// What the web front reads from a request before it looks anything up: the
// link's tag and state, forms, Accept-Language, the proxy chain, the CSRF
// tokens, the password digest and the QR-login defaults the web front sets.

#include <gtest/gtest.h>

#include "server/Config.h"
#include "server/Secrets.h"
#include "server/TextRules.h"
#include "server/web/Csrf.h"
#include "server/web/SignInPages.h"
#include "server/web/WebForms.h"

using namespace vsrv;
using namespace vsrv::web;

namespace {

// A state is app*A*source*B*listen*C*code. App and source accept any int32, including negatives.
// Listen must be at least 1 and fit in an int32. The code must be exactly 8 ASCII letters or
// digits. A sign, a space, an empty number or letters out of order are all refused.
TEST(WebForms, LoginStateTable) {
  struct Case {
    const char* text;
    bool ok;
    int32_t app = 0, source = 0, listen = 0;
  } cases[] = {
      {"12*A*3*B*4567*C*AbCd1234", true, 12, 3, 4567},
      {"-1*A*0*B*1*C*zzzzzzzz", true, -1, 0, 1},
      {"2147483647*A*-2147483648*B*2147483647*C*00000000", true, 2147483647, INT32_MIN, 2147483647},
      {"12*A*3*B*4567*C*AbCd123", false},         // code too short
      {"12*A*3*B*4567*C*AbCd12345", false},       // too long
      {"12*A*3*B*4567*C*AbCd-234", false},        // not alphanumeric
      {"12*A*3*B*0*C*AbCd1234", false},           // no listen 0
      {"12*A*3*B*-5*C*AbCd1234", false},          // nor a negative one
      {"12*A*3*B*2147483648*C*AbCd1234", false},  // past int32
      {"+12*A*3*B*4567*C*AbCd1234", false},
      {" 12*A*3*B*4567*C*AbCd1234", false},
      {"12*A**B*4567*C*AbCd1234", false},
      {"12*B*3*A*4567*C*AbCd1234", false},
      {"12*A*3*B*4567*AbCd1234", false},
      {"", false},
      {"*A**B**C*", false},
      {"-*A*1*B*1*C*AbCd1234", false},
      {"1*A*1*B*99999999999*C*AbCd1234", false},
  };
  for (const auto& c : cases) {
    auto state = ParseLoginState(c.text);
    ASSERT_EQ(state.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(state->appId, c.app) << c.text;
    EXPECT_EQ(state->source, c.source) << c.text;
    EXPECT_EQ(state->listenId, c.listen) << c.text;
    // Every accepted state keeps its 8-character code.
    EXPECT_EQ(state->code.size(), 8u);
  }
}

// A valid tag has exactly 18 ASCII letters or digits. Seventeen or nineteen characters, a dash, a
// space or non-ASCII bytes all make it invalid.
TEST(WebForms, TagTable) {
  EXPECT_TRUE(ValidTag("abcdefghijklmnopqR"));
  EXPECT_TRUE(ValidTag("012345678901234567"));
  for (const char* bad : {"", "abcdefghijklmnopq", "abcdefghijklmnopqrs", "abcdefghijklmnop-r", "abcdefghijklmnop r",
                          "abcdefghijklmnop\xc3\xa4"}) {
    EXPECT_FALSE(ValidTag(bad)) << bad;
  }
}

// Names must be non-empty and unique, and pairs must be non-empty with no trailing &. A + becomes
// a space and a bare name gets an empty value. Escapes need two hex digits and must decode to
// valid UTF-8 with no control characters. The empty string is an empty form, and a value over
// kMaxFieldBytes or a 65-byte name is refused.
TEST(WebForms, FormTable) {
  struct Case {
    std::string text;
    bool ok;
    FormFields fields;
  } cases[] = {
      {"", true, {}},
      {"a=1&b=2", true, {{"a", "1"}, {"b", "2"}}},
      {"name=%3Cb%3E+x&empty=", true, {{"name", "<b> x"}, {"empty", ""}}},
      {"flag", true, {{"flag", ""}}},
      {"n=%E4%B8%AD", true, {{"n", "\xe4\xb8\xad"}}},
      {"a=1&a=2", false, {}},   // a name twice
      {"a=1&&b=2", false, {}},  // an empty pair
      {"a=1&", false, {}},
      {"=1", false, {}},    // no name
      {"a=%4", false, {}},  // cut escape
      {"a=%", false, {}},
      {"a=%zz", false, {}},
      {"a=%00", false, {}},  // control character
      {"a=%0A", false, {}},
      {"a=%C3%28", false, {}},     // broken UTF-8
      {"a=%ED%A0%80", false, {}},  // a surrogate
      {"a=%C0%AF", false, {}},     // overlong
      {"a=" + std::string(kMaxFieldBytes + 1, 'x'), false, {}},
      {std::string(65, 'n') + "=1", false, {}},
  };
  for (const auto& c : cases) {
    auto form = ParseForm(c.text);
    ASSERT_EQ(form.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*form, c.fields) << c.text;
    }
  }
  std::string many;
  // Builds f0=1&f1=1 and so on up to kMaxFormFields + 1 distinct fields, one more than allowed, so
  // the form is refused for its count alone.
  for (size_t i = 0; i <= kMaxFormFields; ++i) many += (i ? "&f" : "f") + std::to_string(i) + "=1";
  EXPECT_FALSE(ParseForm(many).has_value());
}

TEST(WebForms, LanguageTable) {
  struct Case {
    const char* header;
    Language language;
  } cases[] = {
      {"", Language::Zh},
      {"en-US,en;q=0.9", Language::En},
      {"zh-CN,zh;q=0.9,en;q=0.8", Language::Zh},
      {"en;q=0.5, zh-TW;q=0.8", Language::Zh},
      {"de-DE, en;q=0.1", Language::En},
      {"de-DE, fr", Language::Zh},
      {"EN", Language::En},
      {"en;q=0, zh;q=0.1", Language::Zh},
      {"en;q=bogus", Language::Zh},
      {"en, zh", Language::En},  // a tie goes to the first
      {"zh, en", Language::Zh},
  };
  // Without an English or Chinese preference the answer is Chinese. Otherwise the higher q wins
  // and a tie keeps the first listed. Region subtags and letter case do not matter. q=0 counts for
  // nothing, and an unreadable q is not taken as English.
  for (const auto& c : cases) EXPECT_EQ(PickLanguage(c.header), c.language) << c.header;
}

TEST(WebForms, ForwardedChains) {
  using Chain = std::vector<std::string>;
  struct Case {
    const char* header;
    bool ok;
    Chain chain;
  } forwarded[] = {
      {"for=192.0.2.60;proto=http;by=203.0.113.43", true, {"192.0.2.60"}},
      {"for=192.0.2.43, for=198.51.100.17", true, {"192.0.2.43", "198.51.100.17"}},
      {"For=\"[2001:db8:cafe::17]:4711\"", true, {"2001:db8:cafe::17"}},
      {"for=\"192.0.2.43:80\"", true, {"192.0.2.43"}},
      {"for=unknown", true, {""}},
      {"for=_hidden, for=10.0.0.1", true, {"", "10.0.0.1"}},
      {"proto=https", true, {""}},
      {"for=1.2.3.4;for=5.6.7.8", false, {}},
      {"for=", false, {}},
      {"for=\"1.2.3.4", false, {}},
      {"for=1.2.3.4,,for=5.6.7.8", false, {}},
      {"for=1.2.3.4 junk", false, {}},
      {"", false, {}},
  };
  // In Forwarded, each comma-separated element is one hop and only its for= counts. Quoted values
  // lose their port and IPv6 brackets. "unknown", underscore names and elements without for become
  // empty entries. A repeated for, an empty value, an open quote, an empty element, trailing text
  // or an empty header refuses the whole header.
  for (const auto& c : forwarded) {
    auto chain = ParseForwarded(c.header);
    ASSERT_EQ(chain.has_value(), c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(*chain, c.chain) << c.header;
    }
  }
  struct Case xff[] = {
      {"203.0.113.195", true, {"203.0.113.195"}},
      {"203.0.113.195, 70.41.3.18 ,150.172.238.178", true, {"203.0.113.195", "70.41.3.18", "150.172.238.178"}},
      {"2001:db8::1", true, {"2001:db8::1"}},
      {"[2001:db8::1]:8080", true, {"2001:db8::1"}},
      {"1.2.3.4:5", true, {"1.2.3.4"}},
      {"<script>", true, {""}},
      {"1.2.3.4,", false, {}},
      {"", false, {}},
  };
  // In X-Forwarded-For, spaces around commas are trimmed and ports and brackets are stripped. An
  // entry that is not an address becomes empty, while a trailing comma or an empty header refuses
  // the whole list.
  for (const auto& c : xff) {
    auto chain = ParseXForwardedFor(c.header);
    ASSERT_EQ(chain.has_value(), c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(*chain, c.chain) << c.header;
    }
  }
}

TEST(WebForms, CsrfTokensBindBrowserPurposeAndTime) {
  ASSERT_TRUE(InitSecrets());
  // InitSecrets is called before any guard is made. The guard's lifetime is 3600 s, so a token
  // made at 1000 still passes at 4600 and fails one second later.
  CsrfGuard guard(3600);
  std::string browser = CsrfGuard::NewBrowserId();
  std::string token = guard.Token(browser, "qrlogin|7", 1000);
  EXPECT_TRUE(guard.Check(browser, "qrlogin|7", token, 1000));
  EXPECT_TRUE(guard.Check(browser, "qrlogin|7", token, 4600));
  EXPECT_FALSE(guard.Check(browser, "qrlogin|7", token, 4601));                    // too old
  EXPECT_FALSE(guard.Check(browser, "qrlogin|8", token, 1000));                    // another listen
  EXPECT_FALSE(guard.Check(CsrfGuard::NewBrowserId(), "qrlogin|7", token, 1000));  // another browser
  EXPECT_FALSE(guard.Check("", "qrlogin|7", token, 1000));
  EXPECT_FALSE(guard.Check(browser, "qrlogin|7", "", 1000));
  std::string forged = token;
  // Flipping the last character between '0' and '1' changes the part after the '.' and keeps its
  // length.
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_FALSE(guard.Check(browser, "qrlogin|7", forged, 1000));
  // A token made at another time with the same MAC does not pass.
  EXPECT_FALSE(guard.Check(browser, "qrlogin|7", "1001" + token.substr(token.find('.')), 1001));
  // Another server's key makes other tokens.
  EXPECT_FALSE(CsrfGuard(3600).Check(browser, "qrlogin|7", token, 1000));

  // The cookie is matched only by its whole name. A longer name that contains it, or a value of
  // the wrong length, gives an empty id.
  EXPECT_EQ(CsrfGuard::BrowserIdOf("a=1; vomsa_browser=" + browser + "; b=2"), browser);
  EXPECT_EQ(CsrfGuard::BrowserIdOf("vomsa_browser=" + browser), browser);
  EXPECT_EQ(CsrfGuard::BrowserIdOf("vomsa_browser=short"), "");
  EXPECT_EQ(CsrfGuard::BrowserIdOf("xvomsa_browser=" + browser), "");
  EXPECT_EQ(CsrfGuard::BrowserIdOf(""), "");
}

TEST(WebForms, PasswordDigestIsTheClientsMd5) {
  // RFC 1321's test vectors.
  EXPECT_EQ(PasswordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(PasswordDigest("abc"), "9098b617171e5464c43a69093fed6963");
  EXPECT_EQ(*ToClientCharset("\xe4\xb8\xad", "CP936"), "\xd6\xd0");  // 中
  EXPECT_EQ(*ToClientCharset("abc", "CP1252"), "abc");
  // A character the target charset cannot hold, or an unknown charset name, gives no value at all
  // rather than a substitute.
  EXPECT_FALSE(ToClientCharset("\xe4\xb8\xad", "CP1252").has_value());
  EXPECT_FALSE(ToClientCharset("abc", "no-such-charset").has_value());
}

// Only plain ASCII digits are accepted, leading zeros included, up to and including max. Nineteen
// digits are refused even when the value is under INT64_MAX.
TEST(TextRules, DigitsTable) {
  struct Row {
    const char* text;
    int64_t max;
    std::optional<int64_t> expected;
  } rows[] = {
      {"0", 10, 0},
      {"007", 10, 7},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1a", 10, std::nullopt},
      {"999999999999999999", INT64_MAX, 999999999999999999},
      {"1000000000000000000", INT64_MAX, std::nullopt},  // 19 digits could overflow
  };
  for (const Row& row : rows) EXPECT_EQ(ParseDigits(row.text, row.max), row.expected) << row.text;
}

TEST(TextRules, CharsetsBothWays) {
  EXPECT_EQ(*ConvertCharset("\xd6\xd0", "CP936", "UTF-8"), "\xe4\xb8\xad");  // 中 from a client
  // Input cut inside a multibyte character, or bytes that are not valid in the source charset,
  // give no value.
  EXPECT_FALSE(ConvertCharset("\xd6", "CP936", "UTF-8").has_value());        // half a character
  EXPECT_FALSE(ConvertCharset("\xff\xfe", "UTF-8", "CP936").has_value());    // not UTF-8
}

TEST(WebForms, QrDefaultsLeadToTheWebFrontUnlessSet) {
  ServerConfig off;
  // On a default config the QR format stays at its default value.
  LeadQrToWebFront(&off, 8080);
  EXPECT_EQ(off.qrUriFormat, ServerConfig().qrUriFormat);

  CommandLine line;
  std::string error;
  const char* argv[] = {"vomsa-server", "--web-port", "0", "--bind", "127.0.0.1"};
  ASSERT_TRUE(ParseCommandLine(5, argv, &line, &error)) << error;
  // With the web port on, both QR addresses point at the bind address and the port passed in here,
  // and the result passes validation.
  LeadQrToWebFront(&line.config, 41234);
  EXPECT_EQ(line.config.qrUriFormat, "http://127.0.0.1:41234/qrlogin?tag=%s&redirect=%s&state=%s");
  EXPECT_EQ(line.config.qrUri, "http://127.0.0.1:41234/qrlogin/done");
  EXPECT_TRUE(ValidateConfig(line.config).empty());

  CommandLine given;
  const char* argv2[] = {"vomsa-server",    "--web-port=8443",
                         "--qr-uri-format", "https://x.example/q?t=%s&r=%s&s=%s",
                         "--web-url",       "https://login.example.net/"};
  ASSERT_TRUE(ParseCommandLine(6, argv2, &given, &error)) << error;
  // A QR format given on the command line is kept. qrUri is built from --web-url, and the URL's
  // trailing slash is not doubled.
  LeadQrToWebFront(&given.config, 8443);
  EXPECT_EQ(given.config.qrUriFormat, "https://x.example/q?t=%s&r=%s&s=%s");
  EXPECT_EQ(given.config.qrUri, "https://login.example.net/qrlogin/done");

  static const std::string longUrl = std::string("--web-url=https://").append(200, 'h');
  // https:// + 14 + / + 104 = 127 fits, one more does not.
  static const std::string fitPayPath = std::string("--pay-path=").append(104, 'p');
  static const std::string longPayPath = std::string("--pay-path=").append(105, 'p');
  const char* fits[] = {"vomsa-server", "--pay-host=127.0.0.1:8443", fitPayPath.c_str()};
  CommandLine fitting;
  // The pay host with a port, together with a 104-character path, is the longest configuration
  // that passes.
  ASSERT_TRUE(ParseCommandLine(3, fits, &fitting, &error)) << error;
  EXPECT_TRUE(ValidateConfig(fitting.config).empty()) << "a pay host with a port, and 127 characters in all";
  struct Case {
    std::vector<const char*> args;
    const char* problem;
  } cases[] = {
      {{"--web-port=0", "--bind=0.0.0.0"}, "web-url must say"},
      {{"--web-port=0", "--web-url=ftp://x"}, "web-url must start"},
      {{"--web-port=0", "--web-url=https://x/?a"}, "web-url must be a plain"},
      {{"--web-port=0", "--web-tls-cert=c.pem"}, "go together"},
      {{"--web-port=17995"}, "web-port is the port"},
      {{"--web-port=0", "--qr-uri=http://x/done?a=1&b=2"}, "qr-uri must not"},
      {{"--web-port=0", longUrl.c_str()}, "qr-uri is longer than 127"},
      {{"--web-port=0", "--pay-path=qrlogin"}, "web front's own paths (qrlogin)"},
      {{"--web-port=0", "--pay-path=notify/sandbox"}, "web front's own paths (notify)"},
      {{"--web-port=0", "--pay-path=p%61y"}, "without '%'"},
      {{"--pay-host=127.0.0.1:8443", longPayPath.c_str()}, "longer than the 127"},
      {{"--pay-currency=cny"}, "three letters"},
      {{"--pay-sandbox-secret=short"}, "at least 16 bytes"},
      {{"--pay-relay-secret=relay-secret-0123456789"}, "wants pay-relay-url"},
      // The sandbox beside a real provider would pay for nothing: refused at start.
      {{"--pay-sandbox-secret=sandbox-secret-0123456789", "--pay-relay-secret=relay-secret-0123456789",
        "--pay-relay-url=https://relay.invalid/pay"},
       "exclude each other"},
  };
  // Each case must parse, so the refusal comes from ValidateConfig. Its problems are joined and
  // must contain the case's words as a substring.
  for (const auto& c : cases) {
    CommandLine bad;
    std::vector<const char*> all = {"vomsa-server"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(all.size()), all.data(), &bad, &error)) << error;
    std::string problems;
    for (const auto& p : ValidateConfig(bad.config)) problems += p + "\n";
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.args.back() << ": " << problems;
  }
  // A port above 65535 is refused while parsing, before validation is reached.
  const char* badPort[] = {"vomsa-server", "--web-port", "70000"};
  CommandLine bad;
  EXPECT_FALSE(ParseCommandLine(3, badPort, &bad, &error));
}

}  // namespace
