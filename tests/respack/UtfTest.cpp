// Strict UTF-8 decoding and the wide-text bridge used by the writer.
#include <gtest/gtest.h>

#include "respack/Utf.h"

TEST(Utf, DecodesValidAndRefusesMalformed) {
  const struct {
    std::string in;
    bool ok;
    std::u16string out;
  } cases[] = {
      {"", true, u""},
      {"abc", true, u"abc"},
      {"天", true, u"天"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"\xC0\xAF", false, u""},          // overlong '/'
      {"\xE0\x80\xAF", false, u""},      // overlong, three bytes
      {"\xED\xA0\x80", false, u""},      // surrogate
      {"\xF4\x90\x80\x80", false, u""},  // above U+10FFFF
      {"\xE5\xA4", false, u""},          // cut short
      {"\x80", false, u""},              // lone continuation
      {"a\xFF", false, u""},
  };
  for (const auto& c : cases) {
    // The sentinel shows that a refused input leaves the output exactly as it was, while an
    // accepted one replaces it whole, so the empty input must turn the sentinel into an empty
    // string.
    std::u16string out = u"untouched";
    EXPECT_EQ(respack::Utf8ToUtf16(c.in, &out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.out : u"untouched") << c.in;
  }
}

TEST(Utf, EncodesBackAndReplacesLoneSurrogates) {
  EXPECT_EQ(respack::Utf16ToUtf8(u"天\U0001F600"), "天\xF0\x9F\x98\x80");
  // A lone high surrogate cannot be encoded, and the encoder has no way to fail, so it writes the
  // replacement bytes in its place.
  EXPECT_EQ(respack::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf, WideTextBecomesUtf16) {
  std::u16string out;
  ASSERT_TRUE(respack::WideToUtf16(L"登录\U0001F600", &out));
  EXPECT_EQ(out, u"登录\U0001F600");
}
