#include "codecs/ReedSolomon.h"

#include <cstring>

namespace qr {
namespace {

struct GaloisTables {
  // exp is doubled so that exp[log a + log b] needs no reduction.
  uint8_t exp[512];
  uint8_t log[256];
};

constexpr GaloisTables MakeTables() {
  GaloisTables t{};
  int value = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(value);
    t.log[value] = static_cast<uint8_t>(i);
    value <<= 1;
    if (value & 0x100) value ^= 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1, the field of the standard
  }
  for (int i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  return t;
}

constexpr GaloisTables kGf = MakeTables();

}  // namespace

ReedSolomon::ReedSolomon(int ecCount) : m_ecCount(ecCount), m_generatorLog{} {
  // Multiply out (x - a^0)(x - a^1)...(x - a^(n-1)); coef[0] is the
  // highest degree term and stays 1.
  uint8_t coef[kMaxEcCodewords + 1] = {1};
  for (int root = 0; root < ecCount; ++root) {
    for (int j = root + 1; j >= 1; --j) {
      if (coef[j - 1] != 0) coef[j] ^= kGf.exp[kGf.log[coef[j - 1]] + root];
    }
  }
  for (int j = 0; j < ecCount; ++j) m_generatorLog[j] = kGf.log[coef[j + 1]];
}

void ReedSolomon::Encode(const uint8_t* data, int length, uint8_t* ec) const {
  const int n = m_ecCount;
  uint8_t rem[kMaxEcCodewords + 1] = {};
  for (int i = 0; i < length; ++i) {
    const uint8_t factor = static_cast<uint8_t>(data[i] ^ rem[0]);
    std::memmove(rem, rem + 1, static_cast<size_t>(n - 1));
    rem[n - 1] = 0;
    if (factor != 0) {
      const int lf = kGf.log[factor];
      for (int j = 0; j < n; ++j) rem[j] ^= kGf.exp[lf + m_generatorLog[j]];
    }
  }
  std::memcpy(ec, rem, static_cast<size_t>(n));
}

}  // namespace qr
