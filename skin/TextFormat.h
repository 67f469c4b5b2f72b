#pragma once
// Formatting of texts that come from the resource package. A package text is
// data, never a printf format: each conversion (%d %i %u %x %X, %f %e %g,
// %s, with flags, width and precision) takes the next argument only when the
// argument has that kind; every other conversion, and any conversion left
// without an argument, is copied literally. "%%" is a percent sign.
#include <windows.h>

#include <initializer_list>

#include "framework/AfxString.h"

struct FmtArg {
  enum Kind { Int, Double, Text } kind;
  long long i = 0;
  double d = 0;
  const wchar_t* s = nullptr;

  FmtArg(int v) : kind(Int), i(v) {}
  FmtArg(long v) : kind(Int), i(v) {}
  FmtArg(double v) : kind(Double), d(v) {}
  FmtArg(const wchar_t* v) : kind(Text), s(v ? v : L"") {}
};

// Formats pszText with the arguments; the result holds at most nMaxChars
// characters.
CString FormatText(const wchar_t* pszText, std::initializer_list<FmtArg> args, int nMaxChars = 2047);
