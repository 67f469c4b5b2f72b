/*
 * Walks the input once, copying each byte except '+', which becomes a space, and turning each
 * complete three-byte "%XY" escape into one byte.
 */
#include "codecs/UrlCoding.h"

namespace {

// 0 to 15 for a hexadecimal digit of either case, 255 for anything else.
unsigned HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10u;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
  return 255;
}

}  // namespace

std::string UrlDecode(const char* input, size_t length) {
  std::string out;
  out.reserve(length);
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = in[i];
    // The test uses length - i rather than i + 3, so it cannot overflow, and both hex digits are
    // inside the input; a shorter tail goes to the else branch byte by byte.
    if (c == '%' && length - i >= 3) {
      out.push_back(static_cast<char>(((HexValue(in[i + 1]) << 4) | HexValue(in[i + 2])) & 0xFF));
      i += 3;
    } else {
      out.push_back(c == '+' ? ' ' : static_cast<char>(c));
      ++i;
    }
  }
  return out;
}
