#pragma once
// CRC-32 as used by ISO 3309 / ITU-T V.42 (reflected, polynomial 0xEDB88320).

#include <cstddef>
#include <cstdint>

namespace respack {

// Continues a running CRC: start with 0, feed the bytes in order.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// CRC-32 of a package image with its checksum field read as zero.
uint32_t PackageChecksum(const uint8_t* image, size_t size);

}  // namespace respack
