#include "codecs/QrMatrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qr {
namespace {

constexpr int kRowBits = 64 * kRowWords;
constexpr int kMaskCount = 8;
constexpr int kMaskPeriod = 12;  // every mask repeats after 12 rows and 12 columns

// Data mask conditions of ISO/IEC 18004, Table 10 (data mask pattern
// generation conditions); i is the row, j the column.
constexpr bool MaskDark(int mask, int i, int j) {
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

struct MaskRows {
  // rows[mask][i % 12]: the mask over one row i; columns[mask][j % 12]: the
  // mask over one column j, as a row of the transposed matrix.
  uint64_t rows[kMaskCount][kMaskPeriod][kRowWords];
  uint64_t columns[kMaskCount][kMaskPeriod][kRowWords];
};

constexpr MaskRows MakeMaskRows() {
  MaskRows t{};
  for (int m = 0; m < kMaskCount; ++m) {
    for (int phase = 0; phase < kMaskPeriod; ++phase) {
      for (int k = 0; k < kRowBits; ++k) {
        const uint64_t bit = uint64_t{1} << (k % 64);
        if (MaskDark(m, phase, k)) t.rows[m][phase][k / 64] |= bit;
        if (MaskDark(m, k, phase)) t.columns[m][phase][k / 64] |= bit;
      }
    }
  }
  return t;
}

constexpr MaskRows kMasks = MakeMaskRows();

inline void SetBit(BitMatrix& m, int r, int c) { m.row[r][c >> 6] |= uint64_t{1} << (c & 63); }
inline bool GetBit(const BitMatrix& m, int r, int c) { return (m.row[r][c >> 6] >> (c & 63)) & 1; }

inline void Put(BitMatrix& function, BitMatrix& base, int r, int c, bool dark) {
  SetBit(function, r, c);
  if (dark) SetBit(base, r, c);
}

void ClearRows(BitMatrix& m, int n) { std::memset(m.row, 0, sizeof(m.row[0]) * static_cast<size_t>(n)); }

// The 30 modules of the two copies of the format word, by bit (0 = least
// significant) and position.
struct FormatModule {
  uint8_t bit;
  uint8_t row;
  uint8_t col;
};

int FormatModules(int n, FormatModule out[30]) {
  int k = 0;
  auto add = [&](int bit, int r, int c) {
    out[k++] = FormatModule{static_cast<uint8_t>(bit), static_cast<uint8_t>(r), static_cast<uint8_t>(c)};
  };
  // Around the top-left finder: down column 8, then left along row 8,
  // stepping over the timing pattern.
  for (int i = 0; i <= 5; ++i) add(i, i, 8);
  add(6, 7, 8);
  add(7, 8, 8);
  add(8, 8, 7);
  for (int i = 9; i < 15; ++i) add(i, 8, 14 - i);
  // Beside the other two finders.
  for (int i = 0; i < 8; ++i) add(i, 8, n - 1 - i);
  for (int i = 8; i < 15; ++i) add(i, n - 15 + i, 8);
  return k;
}

void DrawFinder(BitMatrix& function, BitMatrix& base, int n, int top, int left) {
  // 7 x 7 finder with its one-module light separator, clipped to the symbol.
  for (int dr = -1; dr <= 7; ++dr) {
    for (int dc = -1; dc <= 7; ++dc) {
      const int r = top + dr, c = left + dc;
      if (r < 0 || r >= n || c < 0 || c >= n) continue;
      const int ring = std::max(std::abs(dr - 3), std::abs(dc - 3));
      Put(function, base, r, c, ring != 2 && ring != 4);
    }
  }
}

void DrawFunctionPatterns(int version, BitMatrix& function, BitMatrix& base) {
  const int n = Width(version);
  ClearRows(function, n);
  ClearRows(base, n);

  for (int i = 8; i < n - 8; ++i) {
    Put(function, base, 6, i, i % 2 == 0);
    Put(function, base, i, 6, i % 2 == 0);
  }
  DrawFinder(function, base, n, 0, 0);
  DrawFinder(function, base, n, 0, n - 7);
  DrawFinder(function, base, n, n - 7, 0);

  int coords[kMaxAlignmentCoords];
  const int count = AlignmentCoords(version, coords);
  for (int a = 0; a < count; ++a) {
    for (int b = 0; b < count; ++b) {
      // The three corners taken by finders get no alignment pattern.
      if ((a == 0 && b == 0) || (a == 0 && b == count - 1) || (a == count - 1 && b == 0)) continue;
      for (int dr = -2; dr <= 2; ++dr) {
        for (int dc = -2; dc <= 2; ++dc)
          Put(function, base, coords[a] + dr, coords[b] + dc, std::max(std::abs(dr), std::abs(dc)) != 1);
      }
    }
  }

  // Format areas stay light here; each mask candidate writes its own word.
  FormatModule format[30];
  const int formatCount = FormatModules(n, format);
  for (int i = 0; i < formatCount; ++i) SetBit(function, format[i].row, format[i].col);
  Put(function, base, n - 8, 8, true);  // the module that is always dark

  if (version >= 7) {
    const uint32_t word = VersionWord(version);
    for (int i = 0; i < 18; ++i) {
      const bool dark = (word >> i) & 1;
      const int a = n - 11 + i % 3, b = i / 3;
      Put(function, base, b, a, dark);
      Put(function, base, a, b, dark);
    }
  }
}

// Codewords in the standard's two-column zigzag from the bottom-right
// corner, skipping function modules and the vertical timing column.
void PlaceCodewords(int version, const uint8_t* codewords, const BitMatrix& function, BitMatrix& base) {
  const int n = Width(version);
  const int totalBits = TotalCodewords(version) * 8;
  int bit = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < n; ++step) {
      const int r = upward ? n - 1 - step : step;
      for (int k = 0; k < 2; ++k) {
        const int c = right - k;
        if (GetBit(function, r, c)) continue;
        // Remainder bits past the last codeword stay light.
        if (bit < totalBits && ((codewords[bit >> 3] >> (7 - (bit & 7))) & 1)) SetBit(base, r, c);
        ++bit;
      }
    }
  }
}

void Transpose(const BitMatrix& in, int n, BitMatrix& out) {
  ClearRows(out, n);
  for (int r = 0; r < n; ++r) {
    const uint64_t rbit = uint64_t{1} << (r & 63);
    const int rword = r >> 6;
    for (int w = 0; w < kRowWords; ++w) {
      uint64_t bits = in.row[r][w];
      while (bits) {
        const int c = w * 64 + __builtin_ctzll(bits);
        out.row[c][rword] |= rbit;
        bits &= bits - 1;
      }
    }
  }
}

// Inline where the processor has no popcount instruction to call for.
inline int PopCount(uint64_t v) {
#if defined(__POPCNT__)
  return __builtin_popcountll(v);
#else
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
#endif
}

// A row of modules as one 192-bit value; modules outside the symbol are 0
// (light), like the quiet zone around it.
struct Line {
  uint64_t w[kRowWords];

  // Bit j of the result is bit j + k (0 < k < 64).
  Line Next(int k) const {
    Line r;
    for (int i = 0; i < kRowWords; ++i) r.w[i] = (w[i] >> k) | (i + 1 < kRowWords ? w[i + 1] << (64 - k) : 0);
    return r;
  }
  // Bit j of the result is bit j - k (0 < k < 64).
  Line Previous(int k) const {
    Line r;
    for (int i = 0; i < kRowWords; ++i) r.w[i] = (w[i] << k) | (i > 0 ? w[i - 1] >> (64 - k) : 0);
    return r;
  }
  Line operator&(const Line& o) const { return Line{{w[0] & o.w[0], w[1] & o.w[1], w[2] & o.w[2]}}; }
  Line operator|(const Line& o) const { return Line{{w[0] | o.w[0], w[1] | o.w[1], w[2] | o.w[2]}}; }
  Line operator^(const Line& o) const { return Line{{w[0] ^ o.w[0], w[1] ^ o.w[1], w[2] ^ o.w[2]}}; }
  Line operator~() const { return Line{{~w[0], ~w[1], ~w[2]}}; }
  // Bit j + k for k of either sign (|k| < 64).
  Line At(int k) const { return k > 0 ? Next(k) : k < 0 ? Previous(-k) : *this; }
  bool Any() const { return (w[0] | w[1] | w[2]) != 0; }
  int Count() const { return PopCount(w[0]) + PopCount(w[1]) + PopCount(w[2]); }

  static Line Of(const uint64_t* row) { return Line{{row[0], row[1], row[2]}}; }
  // Bits 0 .. count - 1 set.
  static Line FirstBits(int count) {
    Line r;
    for (int i = 0; i < kRowWords; ++i) {
      const int bits = count - i * 64;
      r.w[i] = bits <= 0 ? 0 : bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    }
    return r;
  }
};

// Bit j set where modules j + From .. j + From + Length - 1 are all dark.
template <int From, int Length>
inline Line DarkRun(const Line& x) {
  if constexpr (Length == 1)
    return x.At(From);
  else
    return x.At(From) & DarkRun<From + 1, Length - 1>(x);
}

// Bit j set where any of modules j + From .. j + From + Length - 1 is dark;
// modules beyond the edges are light.
template <int From, int Length>
inline Line AnyDark(const Line& x) {
  if constexpr (Length == 1)
    return x.At(From);
  else
    return x.At(From) | AnyDark<From + 1, Length - 1>(x);
}
// Bit j set where modules j + From .. j + From + Length - 1 are all light.
template <int From, int Length>
inline Line LightRun(const Line& x) {
  return ~AnyDark<From, Length>(x);
}

// N1: every run of five or more modules of one colour costs 3 plus its
// length beyond five. A run of length L holds L - 4 windows of five equal
// modules, one of them at its start.
int RunPenalty(const Line& x, const Line& pairs) {
  const Line equal = ~(x ^ x.Next(1)) & pairs;  // module j equals module j + 1
  const Line window = equal & equal.Next(1) & equal.Next(2) & equal.Next(3);
  const Line runStart = ~equal.Previous(1);
  const int runs = (window & runStart).Count();
  return kPenaltyRun * runs + window.Count() - runs;
}

// N3 by run lengths, for patterns of any module size: a dark run of 3u with
// runs of exactly u (dark, light | light, dark) on both sides, and 4u light
// modules before or after it. A light run that reaches the edge of the
// symbol continues into the quiet zone, so it is always wide enough.
int FinderPenaltyByRuns(const Line& x, int n, const Line& pairs) {
  uint8_t runs[kMaxWidth];
  int count = 0;
  int previous = -1;
  const Line changed = (x ^ x.Next(1)) & pairs;  // module j differs from module j + 1
  for (int w = 0; w < kRowWords; ++w) {
    uint64_t changes = changed.w[w];
    while (changes) {
      const int at = w * 64 + __builtin_ctzll(changes);
      runs[count++] = static_cast<uint8_t>(at - previous);
      previous = at;
      changes &= changes - 1;
    }
  }
  runs[count++] = static_cast<uint8_t>(n - 1 - previous);

  int penalty = 0;
  for (int i = (x.w[0] & 1) ? 0 : 1; i < count; i += 2) {  // the dark runs
    if (i < 2 || i + 2 >= count || runs[i] % 3 != 0) continue;
    const int unit = runs[i] / 3;
    if (runs[i - 2] != unit || runs[i - 1] != unit || runs[i + 1] != unit || runs[i + 2] != unit) continue;
    const bool lightBefore = i <= 3 || runs[i - 3] >= 4 * unit;
    const bool lightAfter = i + 3 >= count - 1 || runs[i + 3] >= 4 * unit;
    if (lightBefore || lightAfter) penalty += kPenaltyFinder;
  }
  return penalty;
}

// N3 for patterns of one module size U: light, U dark, U light, 3U dark,
// U light, U dark, light, with 4U light modules before or after.
template <int U>
int FinderPatterns(const Line& x) {
  const Line core = LightRun<-1, 1>(x) & DarkRun<0, U>(x) & LightRun<U, U>(x) & DarkRun<2 * U, 3 * U>(x) &
                    LightRun<5 * U, U>(x) & DarkRun<6 * U, U>(x) & LightRun<7 * U, 1>(x);
  if (!core.Any()) return 0;
  const Line before = LightRun<-4 * U, 4 * U - 1>(x);
  const Line after = LightRun<7 * U + 1, 4 * U - 1>(x);
  return (core & (before | after)).Count();
}

// N1 and N3 along one row of n modules; pairs has bits 0 .. n - 2 set.
int LinePenalty(const Line& x, int n, const Line& pairs) {
  const int penalty = RunPenalty(x, pairs);

  // Module sizes 1 and 2 bit by bit; larger ones need a dark run of nine
  // or more, rare enough to leave to the count by runs.
  const Line dark3 = x & x.Next(1) & x.Next(2);
  const Line dark6 = dark3 & dark3.Next(3);
  if (!dark6.Any()) return penalty + kPenaltyFinder * FinderPatterns<1>(x);
  if ((dark6 & dark3.Next(6)).Any()) return penalty + FinderPenaltyByRuns(x, n, pairs);
  return penalty + kPenaltyFinder * (FinderPatterns<1>(x) + FinderPatterns<2>(x));
}

// N2: 2 x 2 blocks of one colour in rows a and b.
inline int SameColourSquares(const Line& a, const Line& b, const Line& pairs) {
  return (~(a ^ b) & ~(a ^ a.Next(1)) & ~(b ^ b.Next(1)) & pairs).Count();
}

// N4: 10 points for every full 5 % that the dark share, rounded to a whole
// percent, lies away from 50 %.
int BalancePenalty(int dark, int total) {
  const int percent = (200 * dark + total) / total / 2;
  return std::abs(percent - 50) / 5 * kPenaltyBalance;
}

void ApplyMask(const MatrixScratch& s, int n, int mask, const FormatModule* format, int formatCount, const Line& width,
               BitMatrix& masked, BitMatrix& maskedT) {
  for (int r = 0; r < n; ++r) {
    const uint64_t* maskRow = kMasks.rows[mask][r % kMaskPeriod];
    const uint64_t* maskCol = kMasks.columns[mask][r % kMaskPeriod];
    for (int w = 0; w < kRowWords; ++w) {
      const uint64_t data = ~s.function.row[r][w] & width.w[w];
      masked.row[r][w] = s.base.row[r][w] ^ (maskRow[w] & data);
    }
    // The function area is symmetric about the main diagonal, so the
    // same row of it marks the data modules of column r.
    for (int w = 0; w < kRowWords; ++w) {
      const uint64_t data = ~s.function.row[r][w] & width.w[w];
      maskedT.row[r][w] = s.baseT.row[r][w] ^ (maskCol[w] & data);
    }
  }
  const uint32_t word = FormatWord(mask);
  for (int i = 0; i < formatCount; ++i) {
    if ((word >> format[i].bit) & 1) {
      SetBit(masked, format[i].row, format[i].col);
      SetBit(maskedT, format[i].col, format[i].row);
    }
  }
}

int Penalty(const BitMatrix& masked, const BitMatrix& maskedT, int n, int stopAt) {
  const Line pairs = Line::FirstBits(n - 1);
  int penalty = 0;
  int dark = 0;
  for (int r = 0; r < n; ++r) {
    const Line row = Line::Of(masked.row[r]);
    penalty += LinePenalty(row, n, pairs);
    dark += row.Count();
  }
  penalty += BalancePenalty(dark, n * n);
  if (penalty >= stopAt) return penalty;
  for (int r = 0; r + 1 < n; ++r)
    penalty += kPenaltyBlock * SameColourSquares(Line::Of(masked.row[r]), Line::Of(masked.row[r + 1]), pairs);
  if (penalty >= stopAt) return penalty;
  for (int c = 0; c < n; ++c) penalty += LinePenalty(Line::Of(maskedT.row[c]), n, pairs);
  return penalty;
}

void WriteModules(const BitMatrix& m, int n, uint8_t* modules) {
  for (int r = 0; r < n; ++r) {
    uint8_t* out = modules + static_cast<size_t>(r) * static_cast<size_t>(n);
    for (int c = 0; c < n; ++c) out[c] = static_cast<uint8_t>((m.row[r][c >> 6] >> (c & 63)) & 1);
  }
}

}  // namespace

int DrawSymbol(int version, const uint8_t* codewords, MatrixScratch& s, uint8_t* modules) {
  const int n = Width(version);
  DrawFunctionPatterns(version, s.function, s.base);
  PlaceCodewords(version, codewords, s.function, s.base);
  Transpose(s.base, n, s.baseT);

  FormatModule format[30];
  const int formatCount = FormatModules(n, format);
  const Line width = Line::FirstBits(n);

  // The first mask with the lowest penalty wins.
  int best = 0;
  int bestPenalty = 0x7FFFFFFF;
  for (int mask = 0; mask < kMaskCount; ++mask) {
    ApplyMask(s, n, mask, format, formatCount, width, s.masked, s.maskedT);
    const int penalty = Penalty(s.masked, s.maskedT, n, bestPenalty);
    if (penalty < bestPenalty) {
      bestPenalty = penalty;
      best = mask;
    }
  }
  ApplyMask(s, n, best, format, formatCount, width, s.masked, s.maskedT);
  WriteModules(s.masked, n, modules);
  return best;
}

}  // namespace qr
