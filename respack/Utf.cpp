/*
 * Converts between UTF-8, UTF-16 and wchar_t text. Utf8ToUtf16 decodes one code point per step
 * from its lead byte, checks its continuation bytes, and refuses overlong forms, surrogates and
 * values above U+10FFFF. It writes *out only when the whole input is valid. Utf16ToUtf8 never
 * fails: it joins surrogate pairs and turns lone surrogates into U+FFFD. WideToUtf16 copies 2-byte
 * wchar_t units as they are and encodes 4-byte ones through the same UTF-16 encoder.
 */
#include "respack/Utf.h"

#include <cstdint>

namespace respack {
namespace {

// Expects a code point at most U+10FFFF that is not a surrogate. U+1F600 becomes 0xF600 after the
// subtraction, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The number of bytes follows from the code point's range. U+00E9 gives 0xC0 | 0x03 = 0xC3, then
// 0x80 | 0x29 = 0xA9.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  std::u16string result;
  result.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t lead = static_cast<uint8_t>(in[i]);
    int extra;
    char32_t cp;
    char32_t minimum;
    if (lead < 0x80) {
      extra = 0, cp = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // Counts the bytes left after the lead before reading any of them, so a sequence cut off at
    // the end fails instead of reading past the input.
    if (in.size() - i - 1 < static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const uint8_t cont = static_cast<uint8_t>(in[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // The minimum rejects overlong forms. C0 80 decodes to 0, which is below 0x80, and is refused.
    if (cp < minimum || cp > 0x10FFFF || IsSurrogate(cp)) return false;
    AppendUtf16(cp, &result);
    i += static_cast<size_t>(extra) + 1;
  }
  *out = std::move(result);
  return true;
}

std::string Utf16ToUtf8(const std::u16string& in) {
  std::string out;
  out.reserve(in.size() * 3);
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    // A high surrogate is joined only when a low one follows it; any other surrogate falls through
    // to U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(cp)) {
      cp = 0xFFFD;
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

bool WideToUtf16(const std::wstring& in, std::u16string* out) {
  std::u16string result;
  result.reserve(in.size());
  for (wchar_t w : in) {
    // Resolved at compile time, so only the branch for the platform's wchar_t size is built.
    if constexpr (sizeof(wchar_t) == 2) {
      result.push_back(static_cast<char16_t>(w));
    } else {
      const char32_t cp = static_cast<char32_t>(w);
      if (cp > 0x10FFFF || IsSurrogate(cp)) return false;
      AppendUtf16(cp, &result);
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace respack
