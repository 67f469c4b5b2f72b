/*
 * Reads a level-L QR module matrix back to its mask, data codewords and segments, using only the
 * tables in this file. ReadQrSymbol checks the width, reads and compares both format copies, and
 * unmasks the modules that ReservedMap leaves free in zigzag order. It then de-interleaves the
 * blocks by kBlocksL and kEcPerBlockL and parses mode, count and payload with BitReader. No error
 * correction is applied, so a symbol with a wrong module yields wrong data or an error string
 * rather than a repair.
 */
#include "QrReader.h"

#include <cstdio>

namespace {

// Both tables are indexed by version - 1; the reader uses them only to split the interleaved
// codewords back into blocks.
const int kEcPerBlockL[40] = {7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
                              28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
const int kBlocksL[40] = {1, 1, 1, 1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
                          8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25};
// Alignment pattern centres, ISO/IEC 18004 Annex E.
const int kAlign[40][8] = {
    {0},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
    {6, 26, 50, 74},
    {6, 30, 54, 78},
    {6, 30, 56, 82},
    {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94},
    {6, 26, 50, 74, 98},
    {6, 30, 54, 78, 102},
    {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114},
    {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126},
    {6, 26, 52, 78, 104, 130},
    {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142},
    {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154},
    {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166},
    {6, 30, 58, 86, 114, 142, 170},
};

// The eight data masks, kept apart from the encoder's own table on purpose.
bool MaskBit(int mask, int i, int j) {
  // i is the row and j the column, as ReadQrSymbol calls it; a true result means the module's bit
  // was flipped when the symbol was masked.
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// Modules reserved for function patterns, format and version information.
std::vector<char> ReservedMap(int version) {
  // n is the module width: 21 for version 1, 177 for version 40.
  const int n = 17 + 4 * version;
  std::vector<char> reserved(static_cast<size_t>(n * n), 0);
  auto mark = [&](int r, int c) {
    // Clipping here lets the loops below mark whole 9x9 and 5x5 squares without computing where
    // they meet the edge.
    if (r >= 0 && r < n && c >= 0 && c < n) reserved[static_cast<size_t>(r * n + c)] = 1;
  };
  // Finders with separators and the format areas beside them.
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) mark(r, c);
  // The two right and bottom finder areas are one column or row narrower than the top-left one.
  for (int r = 0; r < 9; ++r)
    for (int c = n - 8; c < n; ++c) mark(r, c);
  for (int r = n - 8; r < n; ++r)
    for (int c = 0; c < 9; ++c) mark(r, c);
  // Row 6 and column 6 hold the timing patterns.
  for (int i = 0; i < n; ++i) {
    mark(6, i);
    mark(i, 6);
  }
  const int* a = kAlign[version - 1];
  int count = 0;
  while (count < 8 && a[count] != 0) ++count;
  // Every pair of listed centres holds an alignment pattern, except the three that would land on a
  // finder. Version 1 lists only 0, so count stays 0 and none are marked.
  for (int x = 0; x < count; ++x)
    for (int y = 0; y < count; ++y) {
      if ((x == 0 && y == 0) || (x == 0 && y == count - 1) || (x == count - 1 && y == 0)) continue;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc) mark(a[x] + dr, a[y] + dc);
    }
  // From version 7 on, two 6x3 blocks beside the upper-right and lower-left finders carry version
  // information.
  if (version >= 7) {
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 3; ++k) {
        mark(i, n - 11 + k);
        mark(n - 11 + k, i);
      }
  }
  return reserved;
}

class BitReader {
public:
  explicit BitReader(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
  // Get does no bounds check of its own, so callers test Has before reading.
  bool Has(int count) const { return m_pos + count <= static_cast<int>(m_bytes.size()) * 8; }
  int Get(int count) {
    int v = 0;
    for (int i = 0; i < count; ++i, ++m_pos)
      v = (v << 1) | ((m_bytes[static_cast<size_t>(m_pos >> 3)] >> (7 - (m_pos & 7))) & 1);
    return v;
  }

private:
  // Only a reference is held, so the vector must outlive the reader.
  const std::vector<unsigned char>& m_bytes;
  int m_pos = 0;
};

}  // namespace

ReadSymbol ReadQrSymbol(const unsigned char* m, int n) {
  ReadSymbol out;
  // Width 21 to 177 in steps of 4 is exactly versions 1 to 40.
  if (n < 21 || n > 177 || (n - 17) % 4 != 0) {
    out.error = "bad width";
    return out;
  }
  const int version = (n - 17) / 4;
  auto dark = [&](int r, int c) {
    return (m[r * n + c] & 1) != 0;
  };

  // Format word, first copy, bit 14 first along row 8 then up column 8.
  const int pos[15][2] = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {7, 8}, {8, 8},
                          {8, 7}, {8, 5}, {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
  int format = 0, format2 = 0;
  for (int i = 0; i < 15; ++i) {
    if (dark(pos[i][0], pos[i][1])) format |= 1 << i;
    // Bit i of the second copy comes from row 8 at column n-1-i for i < 8, and from column 8 at
    // row n-15+i for i >= 8.
    const int r2 = i < 8 ? 8 : n - 15 + i, c2 = i < 8 ? n - 1 - i : 8;
    if (dark(r2, c2)) format2 |= 1 << i;
  }
  if (format != format2) {
    out.error = "format copies differ";
    return out;
  }
  // After the XOR, the top five of the fifteen bits hold the level and the mask. The level bits
  // must read 01, which is L here.
  const int formatData = (format ^ 0x5412) >> 10;
  if ((formatData >> 3) != 1) {
    out.error = "level is not L";
    return out;
  }
  out.mask = formatData & 7;

  const std::vector<char> reserved = ReservedMap(version);
  std::vector<unsigned char> codewords;
  int bit = 0, byte = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    // Column 6 is the vertical timing pattern, so the column pair slides one left there and the
    // columns used become 5-4, 3-2 and 1-0.
    if (right == 6) right = 5;
    for (int step = 0; step < n; ++step) {
      // For version 1 the right-hand columns of the pairs are 20, 18, 16, 14, 12, 10, 8, 5, 3 and
      // 1. They run up, down, up and so on alternately, which this parity test reproduces across
      // the shift at column 6.
      const bool upward = ((right + 1) & 2) == 0;
      const int r = upward ? n - 1 - step : step;
      for (int k = 0; k < 2; ++k) {
        const int c = right - k;
        if (reserved[static_cast<size_t>(r * n + c)]) continue;
        const int v = dark(r, c) ^ MaskBit(out.mask, r, c);
        byte = (byte << 1) | v;
        // Leftover bits that do not make a full byte are dropped.
        if (++bit == 8) {
          codewords.push_back(static_cast<unsigned char>(byte));
          bit = byte = 0;
        }
      }
    }
  }

  const int blocks = kBlocksL[version - 1], ec = kEcPerBlockL[version - 1];
  const int total = static_cast<int>(codewords.size());
  // For example, with 100 codewords in 3 blocks of 10 error codewords, shortBlocks = 2 and
  // shortData = 23. Blocks 0 and 1 take 23 data codewords and block 2 takes 24. When the total
  // divides evenly, every block is short and the last round takes nothing.
  const int shortBlocks = blocks - total % blocks;
  const int shortData = total / blocks - ec;
  std::vector<std::vector<unsigned char>> data(static_cast<size_t>(blocks));
  int k = 0;
  // Only data codewords are taken; the error codewords after them are left unread.
  for (int i = 0; i <= shortData; ++i)
    for (int b = 0; b < blocks; ++b)
      if (i < shortData || b >= shortBlocks)
        data[static_cast<size_t>(b)].push_back(codewords[static_cast<size_t>(k++)]);
  for (auto& d : data) out.dataCodewords.insert(out.dataCodewords.end(), d.begin(), d.end());

  BitReader r(out.dataCodewords);
  // The count width depends on the version range: 1-9, 10-26 and 27-40.
  const int range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  const int countBits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
  const char* alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  while (r.Has(4)) {
    const int mode = r.Get(4);
    // Mode 0 is the terminator; fewer than 4 remaining bits also end the loop.
    if (mode == 0) break;
    const int modeIndex = mode == 1 ? 0 : mode == 2 ? 1 : mode == 4 ? 2 : -1;
    if (modeIndex < 0) {
      out.error = "unknown mode " + std::to_string(mode);
      return out;
    }
    const int bits = countBits[modeIndex][range];
    if (!r.Has(bits)) {
      out.error = "truncated count";
      return out;
    }
    int count = r.Get(bits);
    ReadSegment seg{mode, {}};
    if (mode == 1) {
      // Numeric data comes in 10-bit groups of three digits, then a 7-bit pair or 4-bit single for
      // the remainder.
      for (; count >= 3; count -= 3) {
        const int v = r.Get(10);
        seg.text += std::to_string(v / 100) + std::to_string(v / 10 % 10) + std::to_string(v % 10);
      }
      if (count == 2) {
        const int v = r.Get(7);
        seg.text += std::to_string(v / 10) + std::to_string(v % 10);
      } else if (count == 1) {
        seg.text += std::to_string(r.Get(4));
      }
    } else if (mode == 2) {
      for (; count >= 2; count -= 2) {
        const int v = r.Get(11);
        // An alphanumeric pair is 45 * first + second in 11 bits; the % 45 keeps out-of-range
        // values inside the table.
        seg.text += alnum[v / 45 % 45];
        seg.text += alnum[v % 45];
      }
      if (count == 1) seg.text += alnum[r.Get(6) % 45];
    } else {
      for (; count > 0; --count) seg.text += static_cast<char>(r.Get(8));
    }
    out.segments.push_back(seg);
  }
  out.ok = true;
  return out;
}

std::string Printable(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    // Only 0x20 to 0x7E pass through; hex is upper case, and the buffer fits the four characters
    // of \xHH plus the terminator.
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

std::string DescribeSegments(const std::vector<ReadSegment>& segments) {
  std::string s;
  for (const auto& seg : segments) {
    if (!s.empty()) s += ' ';
    // Any mode other than 1 or 2 is labelled as bytes.
    s += seg.mode == 1 ? "N:" : seg.mode == 2 ? "A:" : "B:";
    s += Printable(seg.text);
  }
  return s;
}
