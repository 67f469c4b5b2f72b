// Skin bitmaps for other DPIs: the art a package carries for the scale, or
// the closest art resampled cell by cell, magenta kept exactly where the
// outline is, and everything made here given back.
#include <gtest/gtest.h>

#include "framework/Afx.h"
#include "respack/ScaledIds.h"
#include "skin/ScaledBitmap.h"
#include "skin/SkinScale.h"
#include "tests/skin/SkinFixture.h"

using namespace skintest;

namespace {

constexpr uint32_t kMagenta = 0x00FF00FF;

uint32_t Rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

struct Read {
  std::vector<DWORD> pixels;
  int w = 0, h = 0;
};

Read Pixels(HBITMAP bitmap) {
  cnd_SkinImg img;
  img.Attach(bitmap);
  Read r;
  img.ReadPixels32(r.pixels, r.w, r.h);
  img.Detach();
  return r;
}

}  // namespace

TEST(ResampleSkinPixels, KeepsCellsApartAndTheOutlineExact) {
  // Two cells of 4 x 2: a red one with a magenta corner, a blue one.
  const uint32_t red = 0xC00000, blue = 0x0000C0;
  std::vector<uint32_t> src = {kMagenta, red, red, red, blue, blue, blue, blue,  //
                               red,      red, red, red, blue, blue, blue, blue};
  const std::vector<uint32_t> out = ResampleSkinPixels(src, 8, 2, 2, 12, 3);
  ASSERT_EQ(out.size(), 36u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 12; ++x) {
      const uint32_t p = out[size_t(y) * 12 + x] & 0xFFFFFF;
      const bool corner = x < 6 && (x + 0.5) * 4 / 6 < 1 && (y + 0.5) * 2 / 3 < 1;
      if (corner)
        EXPECT_EQ(p, kMagenta) << x << "," << y;
      else
        EXPECT_EQ(p, x < 6 ? red : blue) << x << "," << y << ": a cell bled into the other or the outline in";
    }
  }
}

TEST(ResampleSkinPixels, AveragesWhenShrinkingAndNeverMakesMagenta) {
  const struct {
    std::vector<uint32_t> src;
    int w, h, tw, th;
    uint32_t expected;
  } cases[] = {
      {{0x000000, 0xFFFFFF}, 2, 1, 1, 1, 0x808080},                      // black and white: grey
      {{0xFF00FE, 0xFF00FF, 0xFF00FE, 0xFF00FE}, 4, 1, 1, 1, 0xFF00FE},  // magenta ignored, not averaged in
      {{0x102030}, 1, 1, 3, 3, 0x102030},                                // growing a flat colour keeps it
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> out = ResampleSkinPixels(c.src, c.w, c.h, 1, c.tw, c.th);
    for (uint32_t p : out) EXPECT_EQ(p & 0xFFFFFF, c.expected);
  }
}

TEST(LoadSkinBitmap, At96DpiIsThePackagesOwnBitmap) {
  ResAssist* res = ResAssist::GetInst();
  HBITMAP strip = LoadSkinBitmap(res, kCloseStripId, 96, 5);
  ASSERT_NE(strip, nullptr);
  const Read r = Pixels(strip);
  EXPECT_EQ(r.w, 100);
  EXPECT_EQ(r.h, 18);
  EXPECT_EQ(r.pixels[0] & 0xFFFFFF, Rgb(kCloseCells[0]));
  ReleaseSkinBitmap(res, strip);
}

TEST(LoadSkinBitmap, TakesTheArtDrawnForTheScale) {
  ResAssist* res = ResAssist::GetInst();
  HBITMAP strip = LoadSkinBitmap(res, kCloseStripId, 144, 5);
  ASSERT_NE(strip, nullptr);
  const Read r = Pixels(strip);
  EXPECT_EQ(r.w, 150);
  EXPECT_EQ(r.h, 27);
  for (int cell = 0; cell < 5; ++cell)
    EXPECT_EQ(r.pixels[size_t(cell) * 30 + 29] & 0xFFFFFF, Rgb(kCloseCells150[cell]));
  ReleaseSkinBitmap(res, strip);
}

TEST(LoadSkinBitmap, ResamplesTheClosestArtForOtherScales) {
  ResAssist* res = ResAssist::GetInst();
  // 125 %: the 150 % art is as close as the 100 % one and wins.
  HBITMAP strip = LoadSkinBitmap(res, kCloseStripId, 120, 5);
  ASSERT_NE(strip, nullptr);
  Read r = Pixels(strip);
  const int cell = skinscale::Scale(20, 120);
  EXPECT_EQ(r.w, 5 * cell);
  EXPECT_EQ(r.h, skinscale::Scale(18, 120));
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(r.pixels[size_t(c * cell)] & 0xFFFFFF, Rgb(kCloseCells150[c])) << "cell " << c << " starts elsewhere";
    EXPECT_EQ(r.pixels[size_t(c * cell + cell - 1)] & 0xFFFFFF, Rgb(kCloseCells150[c])) << "cell " << c;
  }
  ReleaseSkinBitmap(res, strip);
  // A face with only its 100 % art: resampled, its magenta frame where the
  // 100 % one has it.
  HBITMAP face = LoadSkinBitmap(res, kFaceId, 192, 1);
  ASSERT_NE(face, nullptr);
  r = Pixels(face);
  ASSERT_EQ(r.w, 2 * kFaceW);
  ASSERT_EQ(r.h, 2 * kFaceH);
  const std::vector<uint32_t> base = FacePixels();
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      ASSERT_EQ((r.pixels[size_t(y) * r.w + x] & 0xFFFFFF) == kMagenta,
                (base[size_t(y / 2) * kFaceW + x / 2] & 0xFFFFFF) == kMagenta)
          << x << "," << y;
  ReleaseSkinBitmap(res, face);
  BITMAP gone{};
  EXPECT_EQ(GetObjectW(face, sizeof gone, &gone), 0) << "the resampled face was not deleted";
  EXPECT_EQ(LoadSkinBitmap(res, 0x10001777, 144, 1), nullptr) << "a bitmap the package lacks";
}
