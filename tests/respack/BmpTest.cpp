// BMP codec: the layouts the builder accepts, and refusal of everything else.
#include <gtest/gtest.h>

#include "respack/Bmp.h"
#include "respack/Format.h"

namespace {

// A hand-made BMP: header fields as given, rows as given (already padded).
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                             const std::vector<uint8_t>& rows) {
  // 54 bytes are a 14-byte file header followed by a 40-byte BITMAPINFOHEADER. Pixel data starts
  // at offset 54 unless offset 10 is rewritten.
  std::vector<uint8_t> out(54, 0);
  out[0] = 'B', out[1] = 'M';
  respack::PutU32(&out[2], static_cast<uint32_t>(54 + rows.size()));
  respack::PutU32(&out[10], 54);
  respack::PutU32(&out[14], 40);
  respack::PutU32(&out[18], static_cast<uint32_t>(w));
  // The height keeps its sign through the cast, and a negative height means the rows are stored
  // top row first.
  respack::PutU32(&out[22], static_cast<uint32_t>(h));
  respack::PutU16(&out[26], 1);
  respack::PutU16(&out[28], bpp);
  respack::PutU32(&out[30], compression);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

}  // namespace

TEST(Bmp, TwentyFourBitBottomUpWithRowPadding) {
  // 2x2: bottom row blue, red; top row green, white. Rows are 6 bytes + 2 padding.
  const std::vector<uint8_t> rows = {255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
  const auto file = MakeBmp(2, 2, 24, 0, rows);
  respack::Bitmap b;
  std::string error;
  ASSERT_TRUE(respack::DecodeBmp(file.data(), file.size(), &b, &error)) << error;
  // Decoded pixels read as 0x00RRGGBB, so green is 0x0000FF00.
  EXPECT_EQ(b.At(0, 0), 0x0000FF00u);  // top-left green
  EXPECT_EQ(b.At(1, 0), 0x00FFFFFFu);
  EXPECT_EQ(b.At(0, 1), 0x000000FFu);  // bottom-left blue
  EXPECT_EQ(b.At(1, 1), 0x00FF0000u);
}

TEST(Bmp, ThirtyTwoBitTopDownAndBitFields) {
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8};  // 1x2, top row first
  auto file = MakeBmp(1, -2, 32, 0, rows);
  respack::Bitmap b;
  std::string error;
  ASSERT_TRUE(respack::DecodeBmp(file.data(), file.size(), &b, &error)) << error;
  // A 32-bit pixel is read little-endian: bytes 1, 2, 3, 4 become 0x04030201.
  EXPECT_EQ(b.At(0, 0), 0x04030201u);
  EXPECT_EQ(b.At(0, 1), 0x08070605u);

  std::vector<uint8_t> masks(12);
  respack::PutU32(&masks[0], 0x00FF0000);
  respack::PutU32(&masks[4], 0x0000FF00);
  respack::PutU32(&masks[8], 0x000000FF);
  std::vector<uint8_t> withMasks = masks;
  withMasks.insert(withMasks.end(), rows.begin(), rows.end());
  // Compression 3 puts three masks after the header, so the pixel offset at 10 moves to 54 + 12 =
  // 66.
  file = MakeBmp(1, -2, 32, 3, withMasks);
  respack::PutU32(&file[10], 54 + 12);
  ASSERT_TRUE(respack::DecodeBmp(file.data(), file.size(), &b, &error)) << error;
  EXPECT_EQ(b.At(0, 1), 0x08070605u);
  respack::PutU32(&file[54], 0xFF000000);  // alpha-first masks: refused
  EXPECT_FALSE(respack::DecodeBmp(file.data(), file.size(), &b, &error));
}

TEST(Bmp, EncodeDecodeRoundTrip) {
  respack::Bitmap in(7, 3);
  // The values use the top byte too, so the round trip checks that all 32 bits survive.
  for (uint32_t i = 0; i < in.pixels.size(); ++i) in.pixels[i] = i * 0x01030507u;
  const auto file = respack::EncodeBmp(in);
  respack::Bitmap out;
  std::string error;
  ASSERT_TRUE(respack::DecodeBmp(file.data(), file.size(), &out, &error)) << error;
  EXPECT_EQ(out.width, 7u);
  EXPECT_EQ(out.height, 3u);
  EXPECT_EQ(out.pixels, in.pixels);
}

TEST(Bmp, RefusesWhatItCannotRead) {
  const std::vector<uint8_t> rows(16, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"8-bit palette", MakeBmp(2, 2, 8, 0, rows)}, {"RLE", MakeBmp(2, 2, 24, 1, rows)},
      {"zero width", MakeBmp(0, 2, 24, 0, rows)},   {"negative width", MakeBmp(-2, 2, 24, 0, rows)},
      {"zero height", MakeBmp(2, 0, 24, 0, rows)},  {"too wide", MakeBmp(20000, 1, 32, 0, rows)},
      {"rows missing", MakeBmp(2, 3, 32, 0, rows)}, {"most negative height", MakeBmp(1, INT32_MIN, 32, 0, rows)},
  };
  for (const auto& c : cases) {
    respack::Bitmap b;
    std::string error;
    // Each case must fail and also leave a non-empty error message.
    EXPECT_FALSE(respack::DecodeBmp(c.file.data(), c.file.size(), &b, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(Bmp, EveryTruncationIsRefused) {
  respack::Bitmap in(3, 3, 0x00ABCDEF);
  const auto file = respack::EncodeBmp(in);
  // Every prefix shorter than the whole file, including zero bytes, must be refused.
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    respack::Bitmap b;
    std::string error;
    // An empty cut passes nullptr, so a zero length with no buffer is tested as well.
    EXPECT_FALSE(respack::DecodeBmp(cut.empty() ? nullptr : cut.data(), cut.size(), &b, &error)) << n;
  }
}
