// The encoder against libqrencode (QRcode_encodeString with automatic
// version, level L, 8-bit hint, case-sensitive) as the reference: the same
// module matrix for every text of a large corpus, the same failures.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "QrCorpus.h"
#include "QrReader.h"
#include "codecs/QrEncoder.h"

namespace {

struct ReferenceFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
struct SymbolFree {
  void operator()(QrSymbol* s) const { QrSymbolFree(s); }
};
using Reference = std::unique_ptr<QRcode, ReferenceFree>;
using Symbol = std::unique_ptr<QrSymbol, SymbolFree>;

struct Outcome {
  Reference reference;
  int referenceErrno = 0;
  Symbol ours;
  int ourErrno = 0;
};

Outcome EncodeBoth(const std::string& text) {
  Outcome o;
  errno = 0;
  o.reference.reset(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  o.referenceErrno = errno;
  errno = 0;
  o.ours.reset(QrEncodeText(text.c_str()));
  o.ourErrno = errno;
  return o;
}

std::string Preview(const std::string& text) {
  return "\"" + Printable(text.substr(0, 60)) + (text.size() > 60 ? "...\"" : "\"") + " (" +
         std::to_string(text.size()) + " bytes)";
}

// Where the reference's split makes a text that fits too long, ours falls back
// to one byte segment: accepted only for texts byte mode holds at version 40.
bool FitsAsOneByteSegment(const std::string& text, const QrSymbol& ours) {
  const ReadSymbol read = ReadQrSymbol(ours.data, ours.width);
  return text.size() <= 2953 && read.ok && read.segments.size() == 1 && read.segments[0].text == text;
}

// Empty when both agree, else what differs, down to the stage.
std::string Compare(const std::string& text, const Outcome& o) {
  const QRcode* ref = o.reference.get();
  const QrSymbol* ours = o.ours.get();
  if (!ref || !ours) {
    if (!ref && !ours && o.referenceErrno == o.ourErrno) return {};
    if (!ref && ours && FitsAsOneByteSegment(text, *ours)) return {};
    return "failure differs: reference " + std::string(ref ? "ok" : "null") + " errno " +
           std::to_string(o.referenceErrno) + ", ours " + (ours ? "ok" : "null") + " errno " +
           std::to_string(o.ourErrno);
  }
  if (ref->version != ours->version || ref->width != ours->width)
    return "version " + std::to_string(ours->version) + ", reference " + std::to_string(ref->version);
  int differing = 0;
  for (int i = 0; i < ref->width * ref->width; ++i) differing += (ref->data[i] ^ ours->data[i]) & 1;
  if (differing == 0) return {};
  const ReadSymbol r = ReadQrSymbol(ref->data, ref->width);
  const ReadSymbol m = ReadQrSymbol(ours->data, ours->width);
  std::string why = std::to_string(differing) + " modules differ at version " + std::to_string(ref->version);
  why += "; masks " + std::to_string(m.mask) + " (reference " + std::to_string(r.mask) + ")";
  why += "\n    ours:      " + DescribeSegments(m.segments).substr(0, 300);
  why += "\n    reference: " + DescribeSegments(r.segments).substr(0, 300);
  (void)text;
  return why;
}

std::string Concatenated(const ReadSymbol& symbol) {
  std::string s;
  for (const auto& seg : symbol.segments) s += seg.text;
  return s;
}

TEST(QrEncoder, MatchesReferenceModuleForModuleOnCorpus) {
  const std::vector<CorpusText> corpus = MakeQrCorpus(12000);
  ASSERT_GE(corpus.size(), 10000u);
  int mismatches = 0, tooLong = 0, encoded = 0, maxVersion = 0;
  std::string report;
  for (const CorpusText& item : corpus) {
    const Outcome o = EncodeBoth(item.text);
    const std::string why = Compare(item.text, o);
    if (!why.empty()) {
      if (++mismatches <= 10) report += std::string("\n  ") + item.kind + " " + Preview(item.text) + ": " + why;
      continue;
    }
    if (!o.ours) {
      ++tooLong;
      continue;
    }
    ++encoded;
    maxVersion = std::max(maxVersion, o.ours->version);
    // Our own reading of our symbol gives the text back.
    const ReadSymbol read = ReadQrSymbol(o.ours->data, o.ours->width);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(Concatenated(read), item.text) << Preview(item.text);
  }
  EXPECT_EQ(mismatches, 0) << mismatches << " of " << corpus.size() << " texts differ:" << report;
  // The corpus reaches both ends: the largest symbols and texts too long for any.
  EXPECT_EQ(maxVersion, 40);
  EXPECT_GT(tooLong, 50);
  EXPECT_GT(encoded, 9000);
  std::printf("corpus: %zu texts, %d encoded, %d too long, %d mismatches\n", corpus.size(), encoded, tooLong,
              mismatches);
}

TEST(QrEncoder, RejectsNullAndEmptyTextWithEinval) {
  errno = 0;
  EXPECT_EQ(QrEncodeText(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(QrEncodeText(""), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(QrEncoder, TooLongTextsFailWithErangeExactlyWhereTheReferenceDoes) {
  // The last text that fits and the first that does not, for each mode;
  // and a text far beyond every limit.
  const struct {
    char fill;
    size_t fits;
  } limits[] = {{'7', 7089}, {'Q', 4296}, {'q', 2953}, {'\xE4', 2953}};
  for (const auto& limit : limits) {
    for (size_t length : {limit.fits, limit.fits + 1}) {
      const std::string text(length, limit.fill);
      const Outcome o = EncodeBoth(text);
      EXPECT_EQ(Compare(text, o), "") << Preview(text);
      if (length == limit.fits) {
        ASSERT_NE(o.ours, nullptr);
        EXPECT_EQ(o.ours->version, 40);
      } else {
        EXPECT_EQ(o.ours, nullptr);
        EXPECT_EQ(o.ourErrno, ERANGE);
      }
    }
  }
  const std::string huge(1 << 20, 'x');
  errno = 0;
  EXPECT_EQ(QrEncodeText(huge.c_str()), nullptr);
  EXPECT_EQ(errno, ERANGE);
}

TEST(QrEncoder, TextThatFitsIsNeverRefusedWhereTheReferenceSplitsTooFinely) {
  // Short digit runs between bytes: split out, each costs a header of the
  // large versions, and the reference refuses texts byte mode would hold.
  for (size_t length : {2900u, 2953u}) {
    std::string text;
    while (text.size() < length)
      text +=
          "\xE8\xE8"
          "1234567";
    text.resize(length);
    const Outcome o = EncodeBoth(text);
    ASSERT_EQ(o.reference, nullptr) << "the reference now encodes " << Preview(text);
    ASSERT_NE(o.ours, nullptr) << Preview(text) << " errno " << o.ourErrno;
    EXPECT_EQ(o.ours->version, 40);
    const ReadSymbol read = ReadQrSymbol(o.ours->data, o.ours->width);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(Concatenated(read), text);
  }
}

TEST(QrEncoder, CaseIsKept) {
  const Symbol lower(QrEncodeText("abc"));
  const Symbol upper(QrEncodeText("ABC"));
  ASSERT_TRUE(lower && upper);
  ASSERT_EQ(lower->width, upper->width);
  EXPECT_NE(0, std::memcmp(lower->data, upper->data, static_cast<size_t>(lower->width * lower->width)));
  EXPECT_EQ(Concatenated(ReadQrSymbol(lower->data, lower->width)), "abc");
  EXPECT_EQ(Concatenated(ReadQrSymbol(upper->data, upper->width)), "ABC");
}

TEST(QrEncoder, PaymentTextOfSixtyBytesFitsVersionFourAndGrowsWithTheText) {
  // 60 characters of byte data need 4 + 8 + 480 bits: version 4-L holds 80
  // codewords, version 3-L only 55.
  std::string text = "https://pay.example.com/renew/order?tnox=VM20240601000042Y1F";
  ASSERT_EQ(text.size(), 60u);
  Symbol symbol(QrEncodeText(text.c_str()));
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->version, 4);
  EXPECT_EQ(symbol->width, 33);
  text += "&lang=zh-cn&channel=desktop";
  symbol.reset(QrEncodeText(text.c_str()));
  ASSERT_TRUE(symbol);
  EXPECT_GT(symbol->version, 4);
}

TEST(QrEncoder, WidthFollowsVersionAndModulesAreZeroOrOne) {
  for (int length : {1, 17, 100, 500, 1000, 2000, 2953}) {
    const std::string text(static_cast<size_t>(length), 'z');
    const Symbol symbol(QrEncodeText(text.c_str()));
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->width, 17 + 4 * symbol->version);
    for (int i = 0; i < symbol->width * symbol->width; ++i) ASSERT_LE(symbol->data[i], 1) << "module " << i;
  }
}

}  // namespace
