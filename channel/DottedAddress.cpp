#include "channel/DottedAddress.h"

namespace channel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads one part at *p (decimal, 0 octal or 0x hexadecimal) and moves *p past
// it. False when there is no digit, a digit outside the base, or a value
// above 32 bits.
bool ReadPart(const char** p, uint32_t* value) {
  const char* s = *p;
  unsigned base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  } else if (s[0] == '0') {
    base = 8;
  }
  const char* first = s;
  uint64_t v = 0;
  for (;; ++s) {
    const int d = DigitValue(*s);
    if (d >= 16 || (base == 10 && d >= 10)) break;
    if (static_cast<unsigned>(d) >= base) return false;  // 8 or 9 in an octal part
    v = v * base + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFu) return false;
  }
  if (s == first) return false;  // "0x" without digits, or no digit at all
  *p = s;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ParseDottedAddress(const char* text, uint32_t* address) {
  if (!text) return false;
  uint32_t parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    if (count == 4 || !ReadPart(&p, &parts[count])) return false;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  while (IsBlank(*p)) ++p;
  if (*p != '\0') return false;

  // Every part but the last is one byte; the last fills what is left.
  uint32_t result = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return false;
    result |= parts[i] << (24 - 8 * i);
  }
  const int lastBits = 32 - 8 * (count - 1);
  const uint32_t last = parts[count - 1];
  if (lastBits < 32 && last >> lastBits) return false;
  *address = result | last;
  return true;
}

}  // namespace channel
