// Package texts as formats: only matching conversions take arguments.
#include <gtest/gtest.h>

#include "skin/TextFormat.h"

// Every case gets the single int argument 42, so a second integer conversion stays literal, and %x
// of 42 gives 2a.
TEST(FormatText, OnlyTheMatchingConversionsTakeArguments) {
  struct Case {
    const wchar_t* text;
    CString result;
  };
  const Case oneInt[] = {
      {L"Error %d.", L"Error 42."},
      {L"%d then %d", L"42 then %d"},    // one argument only
      {L"%s %n %p %d", L"%s %n %p 42"},  // kinds that do not match stay literal
      {L"100%% and %d%%", L"100% and 42%"},
      {L"%5d|%-5d|", L"   42|%-5d|"},
      {L"%05d", L"00042"},
      {L"%x", L"2a"},
      {L"%99999d", L"%99999d"},  // absurd widths stay literal
      {L"trailing %", L"trailing %"},
      {L"%ld and %lld", L"42 and %lld"},
      {L"", L""},
  };
  for (const Case& c : oneInt) EXPECT_EQ(FormatText(c.text, {42}), c.result);
}

TEST(FormatText, MixedKindsAndLimits) {
  EXPECT_EQ(FormatText(L"%d yuan/year", {19}), L"19 yuan/year");
  // 19.99 rounded to one decimal place gives 20.0.
  EXPECT_EQ(FormatText(L"%.1f yuan/month", {19.99}), L"20.0 yuan/month");
  EXPECT_EQ(FormatText(L"%d yuan", {19.99}), L"%d yuan") << "a double never feeds %d";
  EXPECT_EQ(FormatText(L"id=%d&src=%d", {7, 12}), L"id=7&src=12");
  EXPECT_EQ(FormatText(L"%s|%-4s|%.2s", {L"ab", L"cd", L"efg"}), L"ab|cd  |ef");
  EXPECT_EQ(FormatText(nullptr, {1}), L"");
  // The third argument caps the result at 7 characters: abcdef plus only the first digit of 123.
  EXPECT_EQ(FormatText(L"abcdef%d", {123}, 7), L"abcdef1");
  std::wstring longText(5000, L'x');
  // A 5000-character text under a 2047 limit comes back exactly 2047 long.
  EXPECT_EQ(FormatText(longText.c_str(), {}, 2047).GetLength(), 2047);
}
