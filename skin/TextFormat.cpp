/*
 * Fills a package text from typed arguments in one pass. Ordinary characters are copied, "%%"
 * becomes one '%', and every other '%' is parsed into a Spec. A valid conversion whose kind the
 * next argument matches consumes that argument: numbers go through swprintf with a format rebuilt
 * from the parsed parts, and strings are cut and padded here. Anything else is copied as written
 * and leaves the argument for the next conversion.
 */
#include "skin/TextFormat.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

// A width or precision above this makes a conversion invalid; the swprintf buffer is sized from
// it.
constexpr int kMaxFieldWidth = 512;

bool IsIntConv(wchar_t c) { return c == L'd' || c == L'i' || c == L'u' || c == L'x' || c == L'X'; }

bool IsDoubleConv(wchar_t c) { return c == L'f' || c == L'F' || c == L'e' || c == L'E' || c == L'g' || c == L'G'; }

// One parsed conversion: text[start, end) in the source.
struct Spec {
  std::wstring flags;
  int width = -1;
  int precision = -1;
  wchar_t conv = 0;
  size_t end = 0;
  bool valid = false;
};

Spec Parse(const wchar_t* text, size_t pos) {
  Spec spec;
  size_t i = pos + 1;
  while (text[i] && wcschr(L"-+ #0", text[i])) spec.flags += text[i++];
  // Saturates at 513 instead of overflowing, so "%99999d" ends up invalid and is copied literally.
  auto number = [&](int& out) {
    if (!iswdigit(text[i])) return;
    long v = 0;
    while (iswdigit(text[i])) {
      v = v * 10 + (text[i++] - L'0');
      if (v > kMaxFieldWidth) v = kMaxFieldWidth + 1;
    }
    out = int(v);
  };
  number(spec.width);
  if (text[i] == L'.') {
    ++i;
    // A bare "." means precision 0, as in "%.f".
    spec.precision = 0;
    number(spec.precision);
  }
  // Length modifiers carry no meaning here; the argument kind decides.
  while (text[i] == L'l' || text[i] == L'h') ++i;
  spec.conv = text[i];
  // At a terminator, end stays on it, so a trailing "%" is copied and the scan in FormatText
  // stops.
  spec.end = text[i] ? i + 1 : i;
  spec.valid = spec.conv && spec.width <= kMaxFieldWidth && spec.precision <= kMaxFieldWidth &&
               (IsIntConv(spec.conv) || IsDoubleConv(spec.conv) || spec.conv == L's');
  return spec;
}

std::wstring FormatNumber(const Spec& spec, const FmtArg& arg) {
  // The format passed to swprintf is rebuilt from the parsed parts only.
  std::wstring fmt = L"%" + spec.flags;
  if (spec.width >= 0) fmt += std::to_wstring(spec.width);
  if (spec.precision >= 0) fmt += L"." + std::to_wstring(spec.precision);
  std::vector<wchar_t> buf(2 * kMaxFieldWidth + 400);
  int n;
  if (IsIntConv(spec.conv)) {
    // Integer arguments are held as long long, so "ll" is always added whatever length modifier
    // the text had.
    fmt += L"ll";
    fmt += spec.conv;
    n = swprintf(buf.data(), buf.size(), fmt.c_str(), arg.i);
  } else {
    fmt += spec.conv;
    n = swprintf(buf.data(), buf.size(), fmt.c_str(), arg.d);
  }
  return n > 0 ? std::wstring(buf.data(), size_t(n)) : std::wstring();
}

std::wstring FormatString(const Spec& spec, const wchar_t* s) {
  std::wstring value(s);
  // E.g. "%-5.2s" of "abcd" is cut to "ab", then padded on the right to "ab   ".
  if (spec.precision >= 0 && value.size() > size_t(spec.precision)) value.resize(size_t(spec.precision));
  if (spec.width > 0 && value.size() < size_t(spec.width)) {
    const std::wstring pad(size_t(spec.width) - value.size(), L' ');
    value = spec.flags.find(L'-') != std::wstring::npos ? value + pad : pad + value;
  }
  return value;
}

bool Accepts(wchar_t conv, FmtArg::Kind kind) {
  switch (kind) {
    case FmtArg::Int:
      return IsIntConv(conv);
    case FmtArg::Double:
      return IsDoubleConv(conv);
    case FmtArg::Text:
      return conv == L's';
  }
  return false;
}

}  // namespace

// Null text or a non-positive limit gives an empty string. E.g. "%s=%d" with (5): "%s" refuses an
// Int and is copied, then "%d" takes 5, giving "%s=5". Extra arguments are ignored.
CString FormatText(const wchar_t* pszText, std::initializer_list<FmtArg> args, int nMaxChars) {
  std::wstring out;
  if (!pszText || nMaxChars <= 0) return CString();
  const FmtArg* next = args.begin();
  size_t i = 0;
  while (pszText[i] && out.size() < size_t(nMaxChars)) {
    if (pszText[i] != L'%') {
      out += pszText[i++];
      continue;
    }
    if (pszText[i + 1] == L'%') {
      out += L'%';
      i += 2;
      continue;
    }
    const Spec spec = Parse(pszText, i);
    if (spec.valid && next != args.end() && Accepts(spec.conv, next->kind)) {
      out += next->kind == FmtArg::Text ? FormatString(spec, next->s) : FormatNumber(spec, *next);
      ++next;
    } else {
      // Out of arguments, wrong kind or invalid: the source from '%' to the spec's end is kept as
      // written.
      out.append(pszText + i, spec.end - i);
    }
    i = spec.end;
  }
  // One appended piece can pass the limit, so the result is cut here.
  if (out.size() > size_t(nMaxChars)) out.resize(size_t(nMaxChars));
  return CString(out.c_str());
}
