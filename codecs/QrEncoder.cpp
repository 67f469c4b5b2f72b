#include "codecs/QrEncoder.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/QrMatrix.h"
#include "codecs/QrSegments.h"
#include "codecs/ReedSolomon.h"

static_assert(offsetof(QrSymbol, width) == sizeof(int) && offsetof(QrSymbol, data) == 2 * sizeof(int),
              "QrSymbol layout: version, width, module bytes");

namespace qr {
namespace {

constexpr int kMaxDataCodewords = DataCodewords(kMaxVersion);
constexpr int kMaxTotalCodewords = TotalCodewords(kMaxVersion);
constexpr int kMaxBlocks = BlockCount(kMaxVersion);
// No text longer than the digits a version 40 symbol holds can fit: three
// digits take 10 bits after the 4-bit mode and 14-bit count fields.
constexpr int kMaxCharacters = (kMaxDataCodewords * 8 - 4 - 14) / 10 * 3;
static_assert(kMaxCharacters == 7089, "numeric capacity of version 40-L");

struct EncoderScratch {
  uint8_t data[kMaxDataCodewords];
  uint8_t ec[kMaxBlocks][kMaxEcCodewords];
  uint8_t codewords[kMaxTotalCodewords];
  MatrixScratch matrix;
};

class BitWriter {
public:
  BitWriter(uint8_t* out, int capacityBytes) : m_out(out), m_capacityBits(capacityBytes * 8) {
    std::memset(out, 0, static_cast<size_t>(capacityBytes));
  }

  // Appends the low `count` bits of value, most significant first.
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++m_bits) {
      if ((value >> i) & 1) m_out[m_bits >> 3] |= static_cast<uint8_t>(0x80 >> (m_bits & 7));
    }
  }

  int bits() const { return m_bits; }
  int capacityBits() const { return m_capacityBits; }
  void SkipTo(int bits) { m_bits = bits; }

private:
  uint8_t* m_out;
  int m_capacityBits;
  int m_bits = 0;
};

void WriteSegmentData(BitWriter& w, Mode mode, const uint8_t* chars, int length) {
  int i = 0;
  switch (mode) {
    case Mode::Numeric:
      for (; i + 3 <= length; i += 3)
        w.Put(static_cast<uint32_t>((chars[i] - '0') * 100 + (chars[i + 1] - '0') * 10 + (chars[i + 2] - '0')), 10);
      if (length - i == 2)
        w.Put(static_cast<uint32_t>((chars[i] - '0') * 10 + (chars[i + 1] - '0')), 7);
      else if (length - i == 1)
        w.Put(static_cast<uint32_t>(chars[i] - '0'), 4);
      break;
    case Mode::Alphanumeric:
      for (; i + 2 <= length; i += 2)
        w.Put(static_cast<uint32_t>(AlphanumericValue(chars[i]) * 45 + AlphanumericValue(chars[i + 1])), 11);
      if (i < length) w.Put(static_cast<uint32_t>(AlphanumericValue(chars[i])), 6);
      break;
    case Mode::Byte:
      for (; i < length; ++i) w.Put(chars[i], 8);
      break;
  }
}

// Data codewords: the segments, terminator, zero bits to the byte boundary
// and the alternating pad codewords.
void WriteDataCodewords(const uint8_t* text, const Segment* segments, int count, int version, uint8_t* data) {
  BitWriter w(data, DataCodewords(version));
  for (int i = 0; i < count; ++i) {
    const Segment& s = segments[i];
    w.Put(ModeIndicator(s.mode), 4);
    w.Put(static_cast<uint32_t>(s.length), CountBits(s.mode, version));
    WriteSegmentData(w, s.mode, text + s.start, s.length);
  }
  const int terminator = w.capacityBits() - w.bits() < 4 ? w.capacityBits() - w.bits() : 4;
  w.SkipTo((w.bits() + terminator + 7) / 8 * 8);
  for (uint8_t pad = 0xEC; w.bits() < w.capacityBits(); pad ^= 0xEC ^ 0x11) w.Put(pad, 8);
}

// Splits the data codewords into blocks, appends each block's error
// correction codewords and interleaves the blocks codeword by codeword.
void AddErrorCorrection(int version, EncoderScratch& s) {
  const int blocks = BlockCount(version);
  const int ecPerBlock = EcCodewordsPerBlock(version);
  const int total = TotalCodewords(version);
  const int shortBlocks = blocks - total % blocks;
  const int shortData = total / blocks - ecPerBlock;

  const ReedSolomon rs(ecPerBlock);
  int offset = 0;
  int blockStart[kMaxBlocks];
  for (int b = 0; b < blocks; ++b) {
    const int length = shortData + (b < shortBlocks ? 0 : 1);
    blockStart[b] = offset;
    rs.Encode(s.data + offset, length, s.ec[b]);
    offset += length;
  }

  int k = 0;
  for (int i = 0; i <= shortData; ++i) {
    for (int b = 0; b < blocks; ++b) {
      if (i < shortData || b >= shortBlocks) s.codewords[k++] = s.data[blockStart[b] + i];
    }
  }
  for (int i = 0; i < ecPerBlock; ++i) {
    for (int b = 0; b < blocks; ++b) s.codewords[k++] = s.ec[b][i];
  }
}

QrSymbol* NewSymbol(int version) {
  const int width = Width(version);
  auto* symbol = static_cast<QrSymbol*>(std::malloc(sizeof(QrSymbol)));
  if (!symbol) return nullptr;
  symbol->version = version;
  symbol->width = width;
  symbol->data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(width)));
  if (!symbol->data) {
    std::free(symbol);
    return nullptr;
  }
  return symbol;
}

QrSymbol* Fail(int error) {
  errno = error;
  return nullptr;
}

}  // namespace
}  // namespace qr

QrSymbol* QrEncodeText(const char* text) {
  using namespace qr;
  if (!text || !*text) return Fail(EINVAL);
  int length = 0;
  while (length <= kMaxCharacters && text[length]) ++length;
  if (length > kMaxCharacters) return Fail(ERANGE);

  const auto* chars = reinterpret_cast<const uint8_t*>(text);
  std::unique_ptr<Segment[]> segments(new (std::nothrow) Segment[static_cast<size_t>(length)]);
  std::unique_ptr<EncoderScratch> scratch(new (std::nothrow) EncoderScratch);
  if (!segments || !scratch) return Fail(ENOMEM);

  int count = SplitText(chars, length, segments.get());
  int version = ChooseVersion(segments.get(), count);
  if (version == 0 && count > 1) {
    // The split is chosen with the small versions' count fields; at the large
    // versions many short segments can cost more than they save. Any text of
    // byte-mode length fits as one byte segment, so a text that fits is never
    // refused.
    segments[0] = Segment{Mode::Byte, 0, length};
    count = 1;
    version = ChooseVersion(segments.get(), count);
  }
  if (version == 0) return Fail(ERANGE);

  WriteDataCodewords(chars, segments.get(), count, version, scratch->data);
  AddErrorCorrection(version, *scratch);

  QrSymbol* symbol = NewSymbol(version);
  if (!symbol) return Fail(ENOMEM);
  DrawSymbol(version, scratch->codewords, scratch->matrix, symbol->data);
  return symbol;
}

void QrSymbolFree(QrSymbol* symbol) {
  if (!symbol) return;
  std::free(symbol->data);
  std::free(symbol);
}
