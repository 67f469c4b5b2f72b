#include "codecs/QrSegments.h"

namespace qr {
namespace {

struct AlphanumericTable {
  int8_t value[256];
};

constexpr AlphanumericTable MakeAlphanumericTable() {
  AlphanumericTable t{};
  for (int c = 0; c < 256; ++c) t.value[c] = -1;
  // The 45 characters in the order of their values (Table 5, encoding of
  // the alphanumeric mode).
  const char set[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  for (int i = 0; i < 45; ++i) t.value[static_cast<uint8_t>(set[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr AlphanumericTable kAlphanumeric = MakeAlphanumericTable();

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsAlphanumeric(uint8_t c) { return kAlphanumeric.value[c] >= 0; }

int NumericBits(int n) { return n / 3 * 10 + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7); }
int AlphanumericBits(int n) { return n / 2 * 11 + n % 2 * 6; }
int ByteBits(int n) { return n * 8; }

// Greedy splitter. Each Take* function starts a segment of its mode at pos,
// appends one or more segments and returns the position after them. The
// decisions compare the cost of a separate segment (with its 4-bit mode
// indicator and count field) against merging the run into its neighbour.
class Splitter {
public:
  Splitter(const uint8_t* text, int length, Segment* out) : m_text(text), m_length(length), m_out(out) {}

  int Run() {
    int pos = 0;
    while (pos < m_length) {
      const uint8_t c = m_text[pos];
      if (IsDigit(c))
        pos = TakeNumeric(pos);
      else if (IsAlphanumeric(c))
        pos = TakeAlphanumeric(pos);
      else
        pos = TakeByte(pos);
    }
    return m_count;
  }

private:
  static constexpr int kHeaderNumeric = 4 + CountBits(Mode::Numeric, 1);
  static constexpr int kHeaderAlphanumeric = 4 + CountBits(Mode::Alphanumeric, 1);
  static constexpr int kHeaderByte = 4 + CountBits(Mode::Byte, 1);

  int DigitsEnd(int pos) const {
    while (pos < m_length && IsDigit(m_text[pos])) ++pos;
    return pos;
  }

  int AlphanumericEnd(int pos) const {
    while (pos < m_length && IsAlphanumeric(m_text[pos])) ++pos;
    return pos;
  }

  int Emit(Mode mode, int start, int end) {
    m_out[m_count++] = Segment{mode, start, end - start};
    return end;
  }

  int TakeNumeric(int pos) {
    const int end = DigitsEnd(pos);
    const int run = end - pos;
    if (end < m_length) {
      const uint8_t next = m_text[end];
      // A short digit run is cheaper inside the segment that follows it.
      if (!IsAlphanumeric(next)) {
        if (NumericBits(run) + kHeaderNumeric + ByteBits(1) - ByteBits(run + 1) > 0) return TakeByte(pos);
      } else if (NumericBits(run) + kHeaderNumeric + AlphanumericBits(1) - AlphanumericBits(run + 1) > 0) {
        return TakeAlphanumeric(pos);
      }
    }
    return Emit(Mode::Numeric, pos, end);
  }

  int TakeAlphanumeric(int pos) {
    int p = pos;
    while (p < m_length && IsAlphanumeric(m_text[p])) {
      if (IsDigit(m_text[p])) {
        const int q = DigitsEnd(p);
        // Stop before a digit run that is cheaper as its own segment.
        // When this segment would resume after the run, the cost of
        // resuming (a header and the next character) is weighed too.
        const bool resumes = q < m_length && IsAlphanumeric(m_text[q]);
        const int split = AlphanumericBits(p - pos) + kHeaderNumeric + NumericBits(q - p) +
                          (resumes ? kHeaderAlphanumeric + AlphanumericBits(1) : 0);
        if (split < AlphanumericBits(q - pos + (resumes ? 1 : 0))) break;
        p = q;
      } else {
        ++p;
      }
    }
    const int run = p - pos;
    if (p < m_length && !IsAlphanumeric(m_text[p])) {
      // A short run is cheaper inside the byte segment that follows it.
      if (AlphanumericBits(run) + kHeaderAlphanumeric + ByteBits(1) - ByteBits(run + 1) > 0) return TakeByte(pos);
    }
    return Emit(Mode::Alphanumeric, pos, p);
  }

  // Header of the byte segment that resumes at q after a run split out.
  int ResumeByte(int q) const { return q < m_length && !IsAlphanumeric(m_text[q]) ? kHeaderByte : 0; }

  int TakeByte(int pos) {
    int p = pos + 1;
    while (p < m_length) {
      const uint8_t c = m_text[p];
      if (IsDigit(c)) {
        const int q = DigitsEnd(p);
        if (NumericBits(q - p) + kHeaderNumeric + ResumeByte(q) < ByteBits(q - p)) break;
        p = q;
      } else if (IsAlphanumeric(c)) {
        const int q = AlphanumericEnd(p);
        if (AlphanumericBits(q - p) + kHeaderAlphanumeric + ResumeByte(q) < ByteBits(q - p)) break;
        p = q;
      } else {
        ++p;
      }
    }
    return Emit(Mode::Byte, pos, p);
  }

  const uint8_t* m_text;
  int m_length;
  Segment* m_out;
  int m_count = 0;
};

}  // namespace

int AlphanumericValue(uint8_t c) { return kAlphanumeric.value[c]; }

int SplitText(const uint8_t* text, int length, Segment* out) { return Splitter(text, length, out).Run(); }

int SegmentDataBits(Mode mode, int length) {
  switch (mode) {
    case Mode::Numeric:
      return NumericBits(length);
    case Mode::Alphanumeric:
      return AlphanumericBits(length);
    case Mode::Byte:
      break;
  }
  return ByteBits(length);
}

int StreamBits(const Segment* segments, int count, int version) {
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    const Segment& s = segments[i];
    bits += 4 + CountBits(s.mode, version) + SegmentDataBits(s.mode, s.length);
  }
  return bits;
}

int ChooseVersion(const Segment* segments, int count) {
  // The stream only changes where the count fields widen (versions 10
  // and 27), and it never shrinks with the version while the capacity
  // grows, so the first version that holds it is the smallest.
  int bits = 0;
  for (int version = kMinVersion; version <= kMaxVersion; ++version) {
    if (version == kMinVersion || version == 10 || version == 27) bits = StreamBits(segments, count, version);
    if (bits <= DataCodewords(version) * 8) return version;
  }
  return 0;
}

}  // namespace qr
