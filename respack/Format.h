#pragma once
// On-disk layout of a resource package file ("respack.dat"). Every integer is
// little-endian; readers decode byte by byte, so the layout does not depend on
// the host. See FORMAT.md for the description a host developer reads.

#include <cstddef>
#include <cstdint>

namespace respack {

constexpr char kMagic[4] = {'V', 'R', 'P', 'K'};
// Version 2 added run-coded bitmaps; a reader of version 1 refuses such a file
// as a whole instead of showing dialogs without their pictures.
constexpr uint16_t kVersionMajor = 2;        // what the writer writes
constexpr uint16_t kOldestVersionMajor = 1;  // readers read 1 to kVersionMajor
constexpr uint16_t kVersionMinor = 0;        // newer minors only add entry kinds

// Limits that keep a hostile file from asking for absurd amounts of memory.
constexpr uint32_t kMaxFileSize = 64u * 1024 * 1024;
constexpr uint32_t kMaxEntries = 65536;
constexpr uint32_t kMaxBitmapSide = 16384;
constexpr uint32_t kMaxKernelBlock = 65536;
// What a reader builds from a file stays in proportion to it: at most this
// many times the file's size, plus a fixed allowance for small packages.
// Every text or multi-text item counts with its container's overhead.
constexpr uint32_t kMaxDecodedRatio = 4;
constexpr uint32_t kDecodedAllowance = 1024 * 1024;
constexpr uint32_t kDecodedTextOverhead = 32;
// Run-coded bitmaps decode to many times their payload by design, so the
// pixels of all bitmaps together have a fixed ceiling instead.
constexpr uint32_t kMaxDecodedBitmapBytes = 64u * 1024 * 1024;

enum class Kind : uint16_t {
  Text = 1,        // UTF-16LE units, no terminator, no NUL inside
  MultiText = 2,   // u32 item count, then per item: u32 unit count, UTF-16LE units
  Bitmap = 3,      // u32 width, u32 height, width*height pixels B,G,R,A top-down
  KernelData = 4,  // the raw kernel data block; id 0, at most one
  RunBitmap = 5,   // u32 width, u32 height, then packets of pixels (see below)
};

// Packets of a run-coded bitmap, until width*height pixels are filled: a byte
// n, then for n < kRunPacket n + 1 literal pixels, for n >= kRunPacket one
// pixel that stands n - kRunPacket + 2 times. Pixels are B, G, R, A, top-down,
// and a run may go on into the next row.
constexpr uint8_t kRunPacket = 128;
constexpr uint32_t kMaxLiteralPixels = kRunPacket;        // n = 0..127
constexpr uint32_t kMaxRunPixels = 255 - kRunPacket + 2;  // n = 128..255: 2..129

// File header, at offset 0.
struct FileHeader {
  char magic[4];
  uint16_t versionMajor;
  uint16_t versionMinor;
  uint32_t headerSize;  // offset of the first byte after the header
  uint32_t fileSize;    // must equal the size of the file
  uint32_t checksum;    // CRC-32 of the whole file with this field read as 0
  uint32_t dirOffset;   // directory: entryCount DirEntry records
  uint32_t entryCount;
  uint32_t reserved;  // 0
};
static_assert(sizeof(FileHeader) == 32, "package header is 32 bytes");
constexpr size_t kChecksumOffset = offsetof(FileHeader, checksum);
static_assert(kChecksumOffset == 16, "checksum field at byte 16");

// One directory record. offset/size locate the entry's payload in the file.
struct DirEntry {
  int32_t id;
  uint16_t kind;
  uint16_t flags;  // 0
  uint32_t offset;
  uint32_t size;
};
static_assert(sizeof(DirEntry) == 16, "directory record is 16 bytes");

// Little-endian field access that never assumes alignment.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace respack
