/*
 * Pins UrlDecode by table: percent escapes in either case, '+' to space, the bytes that odd
 * escapes produce, and escapes cut off at the end of the input. Further tests check that only the
 * given length is read, including NULs inside it, and that a long mixed input never decodes to
 * more bytes than it has.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/UrlCoding.h"

namespace {

// Passing the size keeps embedded NULs part of the input.
std::string Decode(const std::string& in) { return UrlDecode(in.data(), in.size()); }

TEST(UrlDecode, CasesTable) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"%41%62c", "Abc"},
      {"%4a", "J"},
      {"%4A", "J"},
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%2b", "+"},
      {"%zz", "\xFF"},
      {"%z4", "\xF4"},
      {"%4z", "\xFF"},
      {"%%41",
       "\xF4"
       "1"},  // "%%4" is one escape: '%' counts 15, '4' counts 4
      {"plain text/with:chars?&=", "plain text/with:chars?&="},
      {"https%3A%2F%2Fexample.com%2Fqr%3Fa%3D1%26b%3D2", "https://example.com/qr?a=1&b=2"},
      {"%E4%BD%A0%E5%A5%BD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\xE4\xBD\xA0+%20", "\xE4\xBD\xA0  "},
      {"%00", std::string(1, '\0')},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"%ff%FF%Ff", "\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << '"' << c.in << '"';
}

TEST(UrlDecode, PercentNearTheEndIsKeptAndNothingPastTheInputIsRead) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"%", "%"}, {"abc%", "abc%"}, {"abc%4", "abc%4"}, {"%+", "% "}, {"%41%", "A%"}, {"%41%4", "A%4"},
  };
  for (const auto& c : cases) {
    // The input sits at the very end of its buffer, with a '4' right after
    // it that a decoder reading too far would pick up.
    std::vector<char> buffer(c.in.begin(), c.in.end());
    buffer.push_back('4');
    // Only the original length is passed, so the trailing '4' is outside what the decoder may
    // read.
    EXPECT_EQ(UrlDecode(buffer.data(), c.in.size()), c.out) << '"' << c.in << '"';
  }
}

TEST(UrlDecode, ReadsByLengthNotTerminator) {
  const char text[] = "a%41b%42";
  EXPECT_EQ(UrlDecode(text, 4), "aA");
  EXPECT_EQ(UrlDecode(text, 5), "aAb");
  EXPECT_EQ(UrlDecode(text, 0), "");
  // A null pointer with length 0 must give an empty string.
  EXPECT_EQ(UrlDecode(nullptr, 0), "");
}

TEST(UrlDecode, OutputIsNeverLongerThanInput) {
  std::string in;
  // 7919 % 7 is 2, so i * 7919 % 7 steps through all seven table characters, including the NUL, in
  // turn.
  for (int i = 0; i < 2000; ++i) in += static_cast<char>("%+4aZ\x80\x00"[i * 7919 % 7]);
  EXPECT_LE(Decode(in).size(), in.size());
}

}  // namespace
