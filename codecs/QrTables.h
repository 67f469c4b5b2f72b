#pragma once
// Fixed parameters of QR Code Model 2 symbols at error correction level L
// (ISO/IEC 18004): capacities, block structure, pattern positions and the
// BCH-coded format and version words. Each one names the table of the
// standard it comes from.
#include <cstdint>

namespace qr {

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;
constexpr int kMaxWidth = 17 + 4 * kMaxVersion;  // 177
constexpr int kMaxAlignmentCoords = 7;

enum class Mode : uint8_t { Numeric = 0, Alphanumeric = 1, Byte = 2 };

// Four-bit mode indicator written before each segment (Table 2, mode
// indicators).
constexpr uint32_t ModeIndicator(Mode mode) {
  return mode == Mode::Numeric ? 0x1 : mode == Mode::Alphanumeric ? 0x2 : 0x4;
}

constexpr int Width(int version) { return 17 + 4 * version; }

// Width of the character count field: three ranges of versions (Table 3,
// number of bits in the character count indicator).
constexpr int CountBits(Mode mode, int version) {
  const int range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  constexpr int bits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
  return bits[static_cast<int>(mode)][range];
}

// Largest character count the count field of this width can hold.
constexpr int MaxCount(Mode mode, int version) { return (1 << CountBits(mode, version)) - 1; }

namespace detail {
// Error correction codewords per block and number of blocks at level L,
// indexed by version - 1 (Table 9, error correction characteristics, rows L).
// Where a version mixes blocks of two lengths, the data codewords differ by
// one and these two numbers still give the whole split.
inline constexpr uint8_t kEcPerBlock[kMaxVersion] = {7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30,
                                                     22, 24, 28, 30, 28, 28, 28, 28, 30, 30, 26, 28, 30, 30,
                                                     30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
inline constexpr uint8_t kBlocks[kMaxVersion] = {1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,
                                                 6,  6,  6,  6,  7,  8,  8,  9,  9,  10, 12, 12, 12, 13,
                                                 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25};

// Modules left for codewords once the function patterns and the format and
// version information are placed; divided by 8, the codeword capacity of
// Table 1 (codeword capacity of all versions).
constexpr int RawDataModules(int version) {
  int modules = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int align = version / 7 + 2;
    modules -= (25 * align - 10) * align - 55;
    if (version >= 7) modules -= 36;
  }
  return modules;
}
}  // namespace detail

constexpr int TotalCodewords(int version) { return detail::RawDataModules(version) / 8; }
constexpr int EcCodewordsPerBlock(int version) { return detail::kEcPerBlock[version - 1]; }
constexpr int BlockCount(int version) { return detail::kBlocks[version - 1]; }
constexpr int DataCodewords(int version) {
  return TotalCodewords(version) - EcCodewordsPerBlock(version) * BlockCount(version);
}

namespace detail {
// Most characters of one mode that fit into the data bits of a version
// (the level L rows of Table 7, number of symbol characters and input data
// capacity).
constexpr int MaxCharacters(Mode mode, int version) {
  const int bits = DataCodewords(version) * 8 - 4 - CountBits(mode, version);
  switch (mode) {
    case Mode::Numeric:
      return bits / 10 * 3 + (bits % 10 >= 7 ? 2 : bits % 10 >= 4 ? 1 : 0);
    case Mode::Alphanumeric:
      return bits / 11 * 2 + (bits % 11 >= 6 ? 1 : 0);
    case Mode::Byte:
      break;
  }
  return bits / 8;
}
constexpr bool CountFieldsSuffice() {
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    for (int m = 0; m < 3; ++m) {
      if (MaxCharacters(static_cast<Mode>(m), v) > MaxCount(static_cast<Mode>(m), v)) return false;
    }
  }
  return true;
}
}  // namespace detail

// At level L no segment that fits a version outgrows that version's count
// field, so a segment never has to be cut into several.
static_assert(detail::CountFieldsSuffice(), "count field too narrow for a level L segment");

// Centre coordinates of the alignment patterns along one axis; returns
// how many were written (0 for version 1). Annex E, Table E.1 (row/column
// coordinates of the centre module of the alignment patterns).
int AlignmentCoords(int version, int out[kMaxAlignmentCoords]);

// 15-bit format word for level L and the mask, already XOR-masked (Annex C,
// format information; Table 12, error correction level indicators).
uint32_t FormatWord(int mask);
// 18-bit version word (versions 7 and up; Annex D, version information).
uint32_t VersionWord(int version);

}  // namespace qr
