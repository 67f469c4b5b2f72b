// The format scanner and the per-id rules, on their own.
#include <gtest/gtest.h>

#include "hostenv/PackageIds.h"
#include "respack/PrintfFormat.h"
#include "respack/Rules.h"

// Each case runs FormatSignature on one string. An accepted format gives one letter per
// conversion, in order: i for the integer conversions, f for the floating ones, s for %s and %S,
// and p for %p. Plain text and %% add no letter. Flags, width and precision are allowed. A
// trailing or unfinished %, %n, '*', length modifiers and unknown letters are refused with an
// error text.
TEST(PrintfFormat, Signatures) {
  const struct {
    std::u16string format;
    bool ok;
    const char* signature;
  } cases[] = {
      {u"plain", true, ""},       {u"100%%", true, ""},
      {u"%d", true, "i"},         {u"%-08.3x|%+i|% u|%#o|%c", true, "iiiii"},
      {u"%.1f元/月", true, "f"},  {u"%e %G %a", true, "fff"},
      {u"%s %S %p", true, "ssp"}, {u"%d%", false, ""},
      {u"%5", false, ""},         {u"%n", false, ""},
      {u"%*d", false, ""},        {u"%.*f", false, ""},
      {u"%ld", false, ""},        {u"%I64d", false, ""},
      {u"%y", false, ""},
  };
  for (const auto& c : cases) {
    // "unset" is not empty, so an accepted format must overwrite it, even with the empty signature
    // of a format that has no conversions.
    std::string signature = "unset", error;
    EXPECT_EQ(respack::FormatSignature(c.format, &signature, &error), c.ok);
    if (c.ok)
      EXPECT_EQ(signature, c.signature);
    else
      EXPECT_FALSE(error.empty());
  }
  // DescribeSignature counts a run of the same letter ("two integers") and joins different letters
  // with ", then".
  EXPECT_EQ(respack::DescribeSignature("ii"), "two integers");
  EXPECT_EQ(respack::DescribeSignature("fis"), "one floating-point value, then one integer, then one string");
}

// Each limit is probed at its last accepted length and one past it, for example 259 characters
// against 260 for the close tooltip.
TEST(Rules, LimitsSitExactlyAtTheBuffers) {
  EXPECT_TRUE(respack::CheckText(pkg::kTipClose, std::u16string(259, u'x')).empty());
  EXPECT_FALSE(respack::CheckText(pkg::kTipClose, std::u16string(260, u'x')).empty());
  EXPECT_TRUE(respack::CheckText(pkg::kTitleUpdate, std::u16string(300, u'x')).empty());
  // Item 4 takes fifteen of these characters and refuses sixteen; the source compiler reports this
  // rule as a 32-byte unit word buffer.
  std::vector<std::u16string> units = {u"", u"", u"", u"", std::u16string(15, u'天')};
  EXPECT_TRUE(respack::CheckMultiText(pkg::kListUnitWords, units).empty());
  units[4].push_back(u'天');
  EXPECT_FALSE(respack::CheckMultiText(pkg::kListUnitWords, units).empty());
  // Item 2 is the host: 127 characters pass and 128 fail. The failing call uses the version server
  // list, so both server lists keep this limit.
  std::vector<std::u16string> servers = {u"1", u"1", std::u16string(127, u'h')};
  EXPECT_TRUE(respack::CheckMultiText(pkg::kListAccountServers, servers).empty());
  servers[2].push_back(u'h');
  EXPECT_FALSE(respack::CheckMultiText(pkg::kListVersionServers, servers).empty());
  EXPECT_TRUE(respack::CheckMultiText(pkg::kListAccountServers, {u"0"}).empty());  // service switched off
  EXPECT_TRUE(respack::CheckMultiText(9, {u"%n"}).empty());                        // nobody formats item 0 of 9
  std::vector<std::u16string> messages = {u"0", u"1", u"2", u"3", u"4", u"5", u"6"};
  EXPECT_TRUE(respack::CheckMultiText(pkg::kListMessages, messages).empty());
  messages.pop_back();  // a list from before the busy message
  EXPECT_FALSE(respack::CheckMultiText(pkg::kListMessages, messages).empty());
  // The strip passes at 125 and fails at 126, in line with its multiple-of-5 width rule; the user
  // face passes at an odd 471x341.
  EXPECT_TRUE(respack::CheckBitmap(pkg::kBitmapBusyFrames, 600, 150).empty());
  EXPECT_TRUE(respack::CheckBitmap(pkg::kStripTitleClose, 125, 20).empty());
  EXPECT_FALSE(respack::CheckBitmap(pkg::kStripTitleClose, 126, 20).empty());
  EXPECT_TRUE(respack::CheckBitmap(pkg::kBitmapUserFace, 471, 341).empty());
}

TEST(Rules, IdText) {
  // Small ids print in decimal and wide ones as 0x with eight uppercase hex digits; a negative id
  // prints as its unsigned bit pattern.
  EXPECT_EQ(respack::IdText(3), "3");
  EXPECT_EQ(respack::IdText(0x1000100A), "0x1000100A");
  EXPECT_EQ(respack::IdText(static_cast<int32_t>(0x80000001)), "0x80000001");
}
