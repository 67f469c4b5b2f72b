// MakeRgn: the region of a skin bitmap is exactly its non-magenta pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "framework/Afx.h"
#include "skin/SkinImg.h"
#include "tests/skin/RegionReference.h"

namespace {

HRGN ReferenceRegion(const std::vector<DWORD>& px, int w, int h) { return CombineRgnPerRun(px.data(), w, h); }

void Fill(cnd_SkinImg& img, int w, int h, const std::vector<DWORD>& px) {
  void* bits = nullptr;
  ASSERT_TRUE(img.CreateDib32(w, h, &bits));
  memcpy(bits, px.data(), px.size() * 4);
}

}  // namespace

TEST(MakeRgn, ExcludesExactlyTheMagentaPixels) {
  const int w = 61, h = 47;
  std::mt19937 rng(12345);
  std::vector<DWORD> px(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool border = x < 3 || y < 2 || x >= w - 2 || y >= h - 3;
      // Alpha bytes vary: only red, green and blue decide.
      DWORD c = (rng() % 5 == 0 || border) ? 0x00FF00FF : (rng() & 0x00FFFFFF);
      if ((c & 0xFFFFFF) == 0xFF00FE || (c & 0xFFFFFF) == 0xFE00FF) c = 0x00FFFFFF;
      px[size_t(y) * w + x] = c | (DWORD(rng() & 0xFF) << 24);
    }
  }
  px[size_t(10) * w + 10] = 0x00FE00FF;  // near-magenta stays opaque
  px[size_t(11) * w + 10] = 0x00FF01FF;
  cnd_SkinImg img;
  Fill(img, w, h, px);
  CRgn rgn;
  ASSERT_TRUE(img.MakeRgn(rgn));
  int opaque = 0;
  for (int y = -1; y <= h; ++y) {
    for (int x = -1; x <= w; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < w && y < h;
      const bool expected = inside && (px[size_t(y) * w + x] & 0xFFFFFF) != 0xFF00FF;
      opaque += expected;
      ASSERT_EQ(bool(rgn.PtInRegion(x, y)), expected) << x << "," << y;
    }
  }
  EXPECT_GT(opaque, 0);
  HRGN ref = ReferenceRegion(px, w, h);
  EXPECT_TRUE(EqualRgn(rgn, ref));
  DeleteObject(ref);
}

TEST(MakeRgn, WithoutMagentaTheWholeRectangle) {
  cnd_SkinImg img;
  Fill(img, 37, 21, std::vector<DWORD>(37 * 21, 0x00123456));
  CRgn rgn;
  ASSERT_TRUE(img.MakeRgn(rgn));
  RECT box;
  EXPECT_EQ(rgn.GetRgnBox(&box), SIMPLEREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 37);
  EXPECT_EQ(box.bottom, 21);
}

TEST(MakeRgn, AllMagentaIsEmptyAndNoBitmapFails) {
  cnd_SkinImg img;
  Fill(img, 8, 8, std::vector<DWORD>(64, 0xFFFF00FF));
  CRgn rgn;
  ASSERT_TRUE(img.MakeRgn(rgn));
  RECT box;
  EXPECT_EQ(rgn.GetRgnBox(&box), NULLREGION);

  cnd_SkinImg none;
  CRgn untouched;
  EXPECT_FALSE(none.MakeRgn(untouched));
  EXPECT_EQ(untouched.GetSafeHandle(), nullptr);
}

TEST(MakeRgn, OtherDepthsAreConvertedFirst) {
  // A 24-bit bitmap: same region rule.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = 9;
  bi.bmiHeader.biHeight = -4;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP hbm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(hbm, nullptr);
  auto* p = static_cast<BYTE*>(bits);  // rows of 27 bytes padded to 28
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      BYTE* q = p + y * 28 + x * 3;
      const bool magenta = x == 0 || x == 8 || y == 0;
      q[0] = magenta ? 255 : 10;
      q[1] = 0;
      q[2] = magenta ? 255 : 20;
    }
  cnd_SkinImg img;
  img.Attach(hbm);
  CRgn rgn;
  ASSERT_TRUE(img.MakeRgn(rgn));
  RECT box;
  EXPECT_EQ(rgn.GetRgnBox(&box), SIMPLEREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.top, 1);
  EXPECT_EQ(box.right, 8);
  EXPECT_EQ(box.bottom, 4);
}

TEST(MakeRgn, RepeatedRowsGiveTheSameRegionAsRowByRow) {
  // Bands of equal rows, rows that differ, empty rows and a single row.
  const int w = 40, h = 30;
  std::vector<DWORD> px(size_t(w) * h, 0x00808080);
  auto cut = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px[size_t(y) * w + x] = 0x00FF00FF;
  };
  cut(0, 40, 0, 2);     // empty rows at the top
  cut(5, 9, 2, 12);     // a hole through ten equal rows
  cut(20, 21, 6, 7);    // one row that differs in the middle of the band
  cut(0, 40, 15, 16);   // an empty row between bands
  cut(30, 40, 16, 29);  // a band whose right part is cut
  cut(0, 3, 29, 30);    // a last row of its own
  cnd_SkinImg img;
  Fill(img, w, h, px);
  CRgn rgn;
  ASSERT_TRUE(img.MakeRgn(rgn));
  HRGN ref = ReferenceRegion(px, w, h);
  EXPECT_TRUE(EqualRgn(rgn, ref));
  DeleteObject(ref);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(bool(rgn.PtInRegion(x, y)), (px[size_t(y) * w + x] & 0xFFFFFF) != 0xFF00FF) << x << "," << y;
}

namespace {

// Faces whose regions are built from many rectangles, so that the leaves
// are merged over several levels: each must give exactly the region of
// one CombineRgn per run.
struct Face {
  const char* name;
  int w, h;
  bool (*cut)(int x, int y, int w, int h);
};

const Face kFaces[] = {
    {"rounded face with slots", 200, 150,
     [](int x, int y, int w, int h) {
       const int dx = std::min(x, w - 1 - x), dy = std::min(y, h - 1 - y);
       return dx < 2 || dy < 2 || (dx < 9 && dy < 9 && (9 - dx) * (9 - dx) + (9 - dy) * (9 - dy) > 49) ||
              ((x / 20 + y / 15) % 5 == 0 && x % 20 < 3);
     }},
    {"dotted, a break every fourth pixel", 120, 90,
     [](int x, int y, int, int) {
       return (x + y) % 4 == 0;
     }},
    {"checkerboard", 64, 48,
     [](int x, int y, int, int) {
       return (x + y) % 2 == 0;
     }},
    {"vertical stripes, all rows alike", 97, 40,
     [](int x, int, int, int) {
       return x % 3 == 0;
     }},
    {"one opaque pixel", 33, 17,
     [](int x, int y, int, int) {
       return !(x == 31 && y == 15);
     }},
    {"rows of 1 to 9 runs, then empty rows", 90, 60,
     [](int x, int y, int, int) {
       return y % 12 >= 10 || x % (10 - y % 10) == 0;
     }},
};

std::vector<DWORD> Paint(const Face& face) {
  std::vector<DWORD> px(size_t(face.w) * face.h);
  for (int y = 0; y < face.h; ++y)
    for (int x = 0; x < face.w; ++x)
      px[size_t(y) * face.w + x] = face.cut(x, y, face.w, face.h) ? 0x00FF00FF : 0x00102030 + DWORD(x % 7);
  return px;
}

}  // namespace

TEST(MakeRgn, ManyRectanglesGiveExactlyTheRegionOfOneCombinePerRun) {
  for (const Face& face : kFaces) {
    SCOPED_TRACE(face.name);
    const std::vector<DWORD> px = Paint(face);
    const LONG before = AfxGetOwnedGdiObjectCount();
    {
      cnd_SkinImg img;
      Fill(img, face.w, face.h, px);
      CRgn rgn;
      ASSERT_TRUE(img.MakeRgn(rgn));
      HRGN ref = ReferenceRegion(px, face.w, face.h);
      EXPECT_TRUE(EqualRgn(rgn, ref));
      DeleteObject(ref);
      // The same region from a bottom-up DIB of the same pixels (rows stored
      // last to first) and from a bitmap that is no DIB section.
      BITMAPINFO bi = AfxDib32Info(face.w, face.h);
      bi.bmiHeader.biHeight = face.h;
      void* bits = nullptr;
      HBITMAP up = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      ASSERT_NE(up, nullptr);
      for (int y = 0; y < face.h; ++y)
        memcpy(static_cast<DWORD*>(bits) + size_t(face.h - 1 - y) * face.w, px.data() + size_t(y) * face.w,
               size_t(face.w) * 4);
      cnd_SkinImg bottomUp;
      bottomUp.Attach(up);
      CRgn fromBottomUp;
      ASSERT_TRUE(bottomUp.MakeRgn(fromBottomUp));
      EXPECT_TRUE(EqualRgn(fromBottomUp, rgn));

      HDC screen = GetDC(nullptr);
      HBITMAP ddb = CreateCompatibleBitmap(screen, face.w, face.h);
      ASSERT_NE(ddb, nullptr);
      BITMAPINFO down = AfxDib32Info(face.w, face.h);
      ASSERT_EQ(SetDIBits(screen, ddb, 0, UINT(face.h), px.data(), &down, DIB_RGB_COLORS), face.h);
      ReleaseDC(nullptr, screen);
      cnd_SkinImg device;
      device.Attach(ddb);
      CRgn fromDevice;
      ASSERT_TRUE(device.MakeRgn(fromDevice));
      EXPECT_TRUE(EqualRgn(fromDevice, rgn));
    }
    // Every region made on the way was deleted.
    EXPECT_EQ(AfxGetOwnedGdiObjectCount(), before);
  }
}
