// The texts the dialogs build from outside formats: the server's QR-login
// format filled with byte strings, the QR-login text as a whole, and the
// membership's days.
#include <gtest/gtest.h>

#include <cstring>

#include "dialogs/ByteFormat.h"
#include "dialogs/QrLoginText.h"
#include "dialogs/VUInfo.h"

namespace {

std::string Fill(const char* format, size_t size = 256, size_t max = 4095) {
  return FormatStrings(format, size, {"A", "B", "C"}, max);
}

TEST(FormatStrings, TakesStringConversionsAndCopiesEverythingElse) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%s|%s|%s", "A|B|C"},
      {"", ""},
      {"plain", "plain"},
      {"%s %s %s %s %s", "A B C %s %s"},  // no argument beyond the three
      {"%d%n%x%p%%%s", "%d%n%x%p%A"},
      {"100%% %s", "100% A"},
      {"%-10s|%.2s|%5s", "%-10s|%.2s|%5s"},
      {"%", "%"},
      {"a%", "a%"},
      {"%%s", "%s"},
      {"%ls%s", "%lsA"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fill(c.format), c.expected) << c.format;
}

TEST(FormatStrings, StopsAtTheFieldEndAndTheLimit) {
  // A format field without a terminator is read only to its size.
  const char field[6] = {'%', 's', '-', '%', 's', 'X'};
  EXPECT_EQ(FormatStrings(field, 5, {"one", "two"}, 100), "one-two");
  EXPECT_EQ(FormatStrings("%s%s", 4, {"abcdef", "ghijkl"}, 8), "abcdefgh");
  EXPECT_EQ(FormatStrings("%s", 2, {nullptr}, 10), "");
  EXPECT_EQ(FormatStrings(nullptr, 10, {"A"}, 10), "");
}

TEST(QrLoginText, IsTheFormatFilledWithTagAddressAndContent) {
  char format[256] = "https://q.example/?t=%s&r=%s&c=%s";
  char uri[128] = "https%3A%2F%2Fq.example%2Fdone%3Fa%3D1+2";
  const std::string content = QrLoginContent(12, 3, 4567, "abcdefgh");
  EXPECT_EQ(content, "12*A*3*B*4567*C*abcdefgh");
  EXPECT_EQ(QrLoginText(format, sizeof format, uri, sizeof uri, "0123456789abcdefgh", content),
            "https://q.example/?t=0123456789abcdefgh&r=https://q.example/done?a=1 2&c=12*A*3*B*4567*C*abcdefgh");
}

TEST(QrLoginText, AnEmptyAddressAndAMissingSourceStayEmptyAndZero) {
  char format[256] = "%s|%s|%s";
  char uri[128] = {};
  EXPECT_EQ(QrLoginText(format, sizeof format, uri, sizeof uri, "tag", QrLoginContent(7, 0, 1, "")),
            "tag||7*A*0*B*1*C*");
}

TEST(QrLoginText, FullFieldsWithoutTerminatorsAreReadToTheirSizeOnly) {
  char format[256];
  std::memset(format, 'f', sizeof format);
  std::memcpy(format, "%s%s%s", 6);
  char uri[128];
  std::memset(uri, 'u', sizeof uri);
  const std::string text = QrLoginText(format, sizeof format, uri, sizeof uri, "t", "c");
  EXPECT_EQ(text, "t" + std::string(128, 'u') + "c" + std::string(250, 'f'));
}

TEST(QrLoginText, AnAddressWithANulDecodesToTheTextBeforeIt) {
  char format[256] = "%s|%s|%s";
  char uri[128] = "ab%00cd";
  EXPECT_EQ(QrLoginText(format, sizeof format, uri, sizeof uri, "t", "c"), "t|ab|c");
}

// The days left are the single-precision count with one decimal, the same in
// both builds: 1.05 days is 1.04999995 as a float and shows as 1.0.
TEST(FormatDays, OneDecimalOfTheSinglePrecisionCount) {
  struct Case {
    int seconds;
    const wchar_t* expected;
  } cases[] = {
      {0, L"0.0"},     {4320, L"0.1"},   {8640, L"0.1"},     {86400, L"1.0"},    {90720, L"1.0"},
      {95040, L"1.1"}, {129600, L"1.5"}, {2592000, L"30.0"}, {2595600, L"30.0"}, {31536000, L"365.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(VUInfo::FormatDays(c.seconds)), std::wstring(c.expected)) << c.seconds << " s";
}

}  // namespace
