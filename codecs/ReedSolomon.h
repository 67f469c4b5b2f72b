#pragma once
// Reed-Solomon error correction codewords over GF(256) with the QR Code field
// polynomial x^8 + x^4 + x^3 + x^2 + 1 and generator roots a^0 .. a^(n-1).
#include <cstdint>

namespace qr {

constexpr int kMaxEcCodewords = 30;

class ReedSolomon {
public:
  explicit ReedSolomon(int ecCount);
  // Writes ecCount() check codewords for data[0 .. length) into ec.
  void Encode(const uint8_t* data, int length, uint8_t* ec) const;
  int ecCount() const { return m_ecCount; }

private:
  int m_ecCount;
  // Logarithms of the generator coefficients, highest degree term omitted.
  uint8_t m_generatorLog[kMaxEcCodewords];
};

}  // namespace qr
