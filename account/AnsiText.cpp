/*
 * Converts UTF-16 text to the system ANSI code page, with a wire variant that refuses any
 * conversion losing or swapping characters, and copies texts under a length cap.
 */
#include "account/AnsiText.h"

#include <cstring>

namespace account {

int ToAnsi(const wchar_t* text, char* out, int size) {
  std::memset(out, 0, static_cast<size_t>(size));
  if (!text || !text[0]) return 0;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr);
  if (n <= 0) {
    std::memset(out, 0, static_cast<size_t>(size));
    return -1;
  }
  // The converted count includes the terminator: L"abc" gives 4, returned as 3.
  return n - 1;
}

int ToWireText(const wchar_t* text, char* out, int size) {
  SecureZeroMemory(out, static_cast<size_t>(size));
  if (!text || !text[0]) return 0;
  // UTF-8 as the system code page represents everything but broken UTF-16;
  // it takes neither the best-fit flag nor the stand-in report.
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedStandIn = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text, -1, out, size,
                                    nullptr, utf8 ? nullptr : &usedStandIn);
  if (n <= 0) {
    const DWORD error = GetLastError();
    SecureZeroMemory(out, static_cast<size_t>(size));
    return error == ERROR_INSUFFICIENT_BUFFER ? kTextTooLong : kTextForeign;
  }
  // A character the code page lacks was replaced by its default; the result would name something
  // else, so it is wiped and refused.
  if (usedStandIn) {
    SecureZeroMemory(out, static_cast<size_t>(size));
    return kTextForeign;
  }
  return n - 1;
}

bool FitsWireName(const wchar_t* text) {
  char bytes[kAnsiBuffer];
  const int n = ToWireText(text, bytes, sizeof bytes);
  return n >= 0 && n <= kWireNameBytes;
}

template <typename Char>
static bool CopyBoundedT(Char* out, int max, const Char* text) {
  int n = 0;
  if (text) {
    while (n < max && text[n]) {
      out[n] = text[n];
      ++n;
    }
  }
  // out must hold max + 1 characters; with max 3 and "abcd" it gets "abc", and the check of
  // text[3] reports false.
  out[n] = 0;
  return !text || text[n] == 0;
}

bool CopyBounded(wchar_t* out, int max, const wchar_t* text) { return CopyBoundedT(out, max, text); }
bool CopyBounded(char* out, int max, const char* text) { return CopyBoundedT(out, max, text); }

}  // namespace account
