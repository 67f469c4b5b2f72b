#pragma once
// Cutting a text into numeric, alphanumeric and byte segments, and the size
// of the bit stream the segments make.
#include <cstdint>

#include "codecs/QrTables.h"

namespace qr {

struct Segment {
  Mode mode;
  int start;   // offset of the first character in the text
  int length;  // characters
};

// Value of a character in the alphanumeric set, or -1.
int AlphanumericValue(uint8_t c);

// Splits text[0, length) for byte-mode input: byte data by default, with runs
// of digits and of alphanumeric characters split out where their own segment
// (header included) costs fewer bits than leaving them in the surrounding
// segment. Writes at most `length` segments to out and returns their count.
// The comparisons use the count field widths of versions 1 to 9.
int SplitText(const uint8_t* text, int length, Segment* out);

// Bits of segment data without mode indicator and count field.
int SegmentDataBits(Mode mode, int length);

// Bits of the whole stream at this version, before terminator and padding.
int StreamBits(const Segment* segments, int count, int version);

// Smallest version whose data capacity holds the segments, or 0 when even
// version 40 is too small.
int ChooseVersion(const Segment* segments, int count);

}  // namespace qr
