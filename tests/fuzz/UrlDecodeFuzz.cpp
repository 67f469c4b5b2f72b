// UrlDecode on arbitrary bytes: reads only its input (ASan watches the exact
// heap copy), never grows the text, and agrees with a plain step-by-step
// decoding of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/UrlCoding.h"

namespace {

int Hex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return 255;
}

std::string Expected(const uint8_t* in, size_t n) {
  std::string out;
  for (size_t i = 0; i < n;) {
    if (in[i] == '%' && i + 2 < n) {
      out += static_cast<char>((Hex(in[i + 1]) * 16) | Hex(in[i + 2]));
      i += 3;
    } else {
      out += in[i] == '+' ? ' ' : static_cast<char>(in[i]);
      i += 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that one byte too far is a heap overflow.
  std::vector<char> input(data, data + size);
  const std::string out = UrlDecode(input.data(), input.size());
  if (out.size() > size) std::abort();
  if (out != Expected(data, size)) std::abort();
  return 0;
}
