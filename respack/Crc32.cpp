/*
 * Computes a table-driven CRC-32 and, from it, the package checksum, which feeds four zero bytes
 * in place of the stored checksum field.
 */
#include "respack/Crc32.h"

#include <array>

#include "respack/Format.h"

namespace respack {
namespace {

std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = MakeTable();
  // Inverting on entry and on exit lets calls chain from 0: the result of one call is the crc
  // passed to the next.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t PackageChecksum(const uint8_t* image, size_t size) {
  const uint8_t zeros[4] = {0, 0, 0, 0};
  // An image too short to hold the field is checksummed as it is.
  if (size < kChecksumOffset + 4) return Crc32Update(0, image, size);
  uint32_t crc = Crc32Update(0, image, kChecksumOffset);
  crc = Crc32Update(crc, zeros, 4);
  return Crc32Update(crc, image + kChecksumOffset + 4, size - kChecksumOffset - 4);
}

}  // namespace respack
