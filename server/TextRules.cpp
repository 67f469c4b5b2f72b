/*
 * Checks and converts the text that clients send. It validates UTF-8 byte by byte and validates
 * user names by their bytes, parses bounded unsigned decimal numbers, and converts between
 * character sets through iconv. These are free functions with no shared state.
 */
#include "server/TextRules.h"

#include <iconv.h>

#include <cstdint>
#include <memory>

#include "channel/WireFormat.h"

namespace vsrv {

// Decodes one sequence at a time. A lead byte gives the number of continuation bytes and the first
// payload bits, and each continuation byte adds 6 bits. For example, E2 82 AC gives 0x20AC and
// passes, while E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
bool ValidUtf8(const std::string& s, bool refuseControls) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      if (refuseControls && ((c < 0x20 && c != '\t') || c == 0x7F)) return false;
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07u;
    } else {
      return false;
    }
    // Written as n - i - 1 so the subtraction cannot underflow: i < n holds here.
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    // C1 controls, U+0080 to U+009F, are two-byte sequences, so only decoded code points reach
    // this check.
    if (refuseControls && cp >= 0x80 && cp < 0xA0) return false;
    i += extra + 1;
  }
  return true;
}

bool ValidUserName(const std::string& name) {
  // The limit leaves room in the wire field for the terminating zero byte.
  if (name.size() < 3 || name.size() >= sizeof(wire::LoginUPRequest::name)) return false;  // and its terminator
  if (name.front() == ' ' || name.back() == ' ') return false;
  // Bytes of 0x80 and above pass, because names are in the client's code page, not UTF-8.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::optional<int64_t> ParseDigits(const std::string& text, int64_t max) {
  // Nine hundred ninety-nine quadrillion and more (18 nines) is still below INT64_MAX, about
  // 9.2e18, so v * 10 + digit never overflows.
  if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits cannot overflow
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::string> ConvertCharset(const std::string& text, const std::string& from, const std::string& to) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // The descriptor is closed through the guard on every return path below.
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  // iconv needs a writable char**, so the input is copied.
  std::string in = text;
  // Four bytes of output per input byte plus 16 spare. For example, 10 input bytes get a 56-byte
  // buffer. When the converted text does not fit, iconv fails and none is returned.
  std::string out(in.size() * 4 + 16, '\0');
  char* inPtr = &in[0];
  size_t inLeft = in.size();
  char* outPtr = &out[0];
  size_t outLeft = out.size();
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  // Ends a stateful target's shift sequence.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  // outLeft is the unused tail of the buffer, so this keeps only the bytes that were written.
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace vsrv
