#include "codecs/QrTables.h"

namespace qr {
namespace {

// Remainder of the polynomial data * x^(degree of poly) modulo poly, over GF(2).
constexpr uint32_t BchCode(uint32_t data, uint32_t poly, int polyDegree) {
  uint32_t value = data << polyDegree;
  for (int bit = 31; bit >= polyDegree; --bit) {
    if (value & (1u << bit)) value ^= poly << (bit - polyDegree);
  }
  return (data << polyDegree) | value;
}

}  // namespace

int AlignmentCoords(int version, int out[kMaxAlignmentCoords]) {
  if (version < 2) return 0;
  const int count = version / 7 + 2;
  // Spacing between the inner coordinates is even and equal, except for the
  // one next to the timing pattern; version 32 is the standard's exception.
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  out[0] = 6;
  int pos = Width(version) - 7;
  for (int i = count - 1; i >= 1; --i, pos -= step) out[i] = pos;
  return count;
}

uint32_t FormatWord(int mask) {
  constexpr uint32_t kLevelL = 1;  // level L is coded as binary 01 (Table 12)
  const uint32_t data = (kLevelL << 3) | static_cast<uint32_t>(mask);
  // BCH(15,5) with the generator 10100110111, then the mask 101010000010010
  // so that no format word is all light (Annex C).
  return BchCode(data, 0x537, 10) ^ 0x5412;
}

// BCH(18,6) with the generator 1111100100101 (Annex D).
uint32_t VersionWord(int version) { return BchCode(static_cast<uint32_t>(version), 0x1F25, 12); }

}  // namespace qr
