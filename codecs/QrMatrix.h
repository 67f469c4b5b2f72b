#pragma once
// Module matrix of a QR Code symbol: function patterns, codeword placement,
// masking and the choice of the mask with the lowest penalty.
#include <cstdint>

#include "codecs/QrTables.h"

namespace qr {

constexpr int kRowWords = 3;  // 192 bits hold the widest row of 177 modules

// One bit per module, row by row; bit c of a row is column c.
struct BitMatrix {
  uint64_t row[kMaxWidth][kRowWords];
};

// Working memory of one symbol; large enough for version 40.
struct MatrixScratch {
  BitMatrix function;  // 1 where a module belongs to a function pattern
  BitMatrix base;      // unmasked modules, format areas light
  BitMatrix baseT;     // the same, transposed
  BitMatrix masked;    // candidate under evaluation
  BitMatrix maskedT;
};

// Penalty weights of the mask evaluation (Table 11, scoring penalties for
// features of the data mask patterns).
constexpr int kPenaltyRun = 3;       // N1: run of five or more
constexpr int kPenaltyBlock = 3;     // N2: 2 x 2 block of one colour
constexpr int kPenaltyFinder = 40;   // N3: 1:1:3:1:1 pattern beside a light area
constexpr int kPenaltyBalance = 10;  // N4: per 5 % away from half dark

// Draws the symbol of `version` with the given interleaved codewords
// (TotalCodewords(version) of them) into modules: width x width bytes, row
// by row, 1 for dark and 0 for light, with the mask of the lowest penalty
// (the lowest number on a tie). Returns the mask used.
int DrawSymbol(int version, const uint8_t* codewords, MatrixScratch& scratch, uint8_t* modules);

}  // namespace qr
