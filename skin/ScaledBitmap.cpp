#include "skin/ScaledBitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "framework/AfxGdi.h"
#include "respack/ScaledIds.h"
#include "skin/SkinImg.h"
#include "skin/SkinScale.h"
#include "vomsa/HostEnv.h"

namespace {

// Bitmaps this file made (resampled); everything else came from the package.
// The dialogs run on the user-interface thread only.
std::set<HGDIOBJ>& MadeHere() {
  static std::set<HGDIOBJ> made;
  return made;
}

bool IsMagenta(uint32_t p) { return (p & 0x00FFFFFF) == cnd_SkinImg::kTransparentRgb; }

// Scales of art to try: the wanted one itself (a package may carry any),
// then those the default skin is drawn at, closest first; between two
// equally close the larger wins (shrinking keeps detail, growing blurs).
std::vector<int> CandidateScales(int percent) {
  std::vector<int> scales = {100};
  for (int drawn : respack::kDrawnScales) scales.push_back(drawn);
  if (std::find(scales.begin(), scales.end(), percent) == scales.end() && percent >= respack::kMinScalePercent &&
      percent <= respack::kMaxScalePercent)
    scales.push_back(percent);
  std::sort(scales.begin(), scales.end(), [percent](int a, int b) {
    const int da = std::abs(a - percent), db = std::abs(b - percent);
    return da != db ? da < db : a > b;
  });
  return scales;
}

bool ReadPixels(HBITMAP bitmap, std::vector<uint32_t>& pixels, int& width, int& height) {
  BITMAP bm{};
  if (!::GetObjectW(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight == 0) return false;
  width = bm.bmWidth;
  height = std::abs(bm.bmHeight);
  BITMAPINFO bi = AfxDib32Info(width, height);
  pixels.assign(size_t(width) * size_t(height), 0);
  HDC dc = ::CreateCompatibleDC(nullptr);
  const int lines = dc ? ::GetDIBits(dc, bitmap, 0, UINT(height), pixels.data(), &bi, DIB_RGB_COLORS) : 0;
  if (dc) ::DeleteDC(dc);
  return lines == height;
}

HBITMAP MakeBitmap(const std::vector<uint32_t>& pixels, int width, int height) {
  const BITMAPINFO bi = AfxDib32Info(width, height);
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) ::DeleteObject(bitmap);
    return nullptr;
  }
  std::copy(pixels.begin(), pixels.end(), static_cast<uint32_t*>(bits));
  return bitmap;
}

}  // namespace

std::vector<uint32_t> ResampleSkinPixels(const std::vector<uint32_t>& source, int width, int height, int cells,
                                         int targetWidth, int targetHeight) {
  std::vector<uint32_t> out(size_t(targetWidth) * size_t(targetHeight), cnd_SkinImg::kTransparentRgb);
  if (cells < 1 || width < cells || height < 1 || targetWidth < cells || targetHeight < 1) return out;
  const int cellW = width / cells, targetCellW = targetWidth / cells;
  // Source positions in whole fractions: 1/targetCellW of a source pixel
  // across, 1/targetHeight down. Integers give both builds the same pixels
  // (the i686 build's x87 arithmetic rounds doubles differently and moved a
  // nearest pixel across a cell's edge).
  const int64_t unitX = targetCellW, unitY = targetHeight;
  for (int cell = 0; cell < cells; ++cell) {
    const int srcLeft = cell * cellW, dstLeft = cell * targetCellW;
    for (int y = 0; y < targetHeight; ++y) {
      // The target pixel's footprint in the source, at least one pixel wide.
      const int64_t y0 = int64_t(y) * height, y1 = std::max(y0 + unitY, int64_t(y + 1) * height);
      const int64_t firstY = y0 / unitY, lastY = std::min<int64_t>(height, (y1 + unitY - 1) / unitY);
      const int nearestY = static_cast<int>(std::min<int64_t>(height - 1, (2 * int64_t(y) + 1) * height / (2 * unitY)));
      for (int x = 0; x < targetCellW; ++x) {
        const int nearestX = static_cast<int>(std::min<int64_t>(cellW - 1, (2 * int64_t(x) + 1) * cellW / (2 * unitX)));
        uint32_t& dst = out[size_t(y) * targetWidth + dstLeft + x];
        if (IsMagenta(source[size_t(nearestY) * width + srcLeft + nearestX])) continue;  // stays magenta
        const int64_t x0 = int64_t(x) * cellW, x1 = std::max(x0 + unitX, int64_t(x + 1) * cellW);
        int64_t sum[3] = {0, 0, 0}, weight = 0;
        const int64_t lastX = std::min<int64_t>(cellW, (x1 + unitX - 1) / unitX);
        for (int64_t j = firstY; j < lastY; ++j) {
          const int64_t wy = std::min((j + 1) * unitY, y1) - std::max(j * unitY, y0);
          for (int64_t i = x0 / unitX; i < lastX; ++i) {
            const uint32_t p = source[size_t(j) * width + srcLeft + size_t(i)];
            if (IsMagenta(p)) continue;  // the outside never bleeds in
            const int64_t w = wy * (std::min((i + 1) * unitX, x1) - std::max(i * unitX, x0));
            if (w <= 0) continue;
            for (int c = 0; c < 3; ++c) sum[c] += w * ((p >> (8 * c)) & 0xFF);
            weight += w;
          }
        }
        uint32_t p = 0;
        // Rounded to the nearest, halves up.
        for (int c = 0; c < 3; ++c) p |= uint32_t(weight > 0 ? (2 * sum[c] + weight) / (2 * weight) : 0) << (8 * c);
        if (IsMagenta(p)) p ^= 0x00010000;  // an opaque pixel never reads as the cut-out colour
        dst = p;
      }
    }
  }
  return out;
}

HBITMAP LoadSkinBitmap(ResAssist* res, long id, int dpi, int cells) {
  if (!res) return nullptr;
  if (dpi == skinscale::kBaseDpi || !respack::IsUnscaledBitmapId(id)) return static_cast<HBITMAP>(res->LoadRes(id));
  SIZE base{0, 0};
  res->GetBmpSizeById(id, base);
  cells = std::max(1, cells);
  const int targetW = cells * skinscale::Scale(int(base.cx) / cells, dpi);
  const int targetH = skinscale::Scale(int(base.cy), dpi);
  for (int percent : CandidateScales(skinscale::Percent(dpi))) {
    const long artId = percent == 100 ? id : respack::ScaledBitmapId(id, percent);
    HBITMAP art = static_cast<HBITMAP>(res->LoadRes(artId));
    if (!art) continue;
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    const bool read = ReadPixels(art, pixels, w, h);
    if (base.cx <= 0 || (read && w == targetW && h == targetH)) return art;  // drawn for this very size
    if (!read || targetW < cells || targetH < 1 || w < cells) {
      res->FreeRes(art);
      continue;
    }
    res->FreeRes(art);
    HBITMAP made = MakeBitmap(ResampleSkinPixels(pixels, w, h, cells, targetW, targetH), targetW, targetH);
    if (made) {
      try {
        MadeHere().insert(made);
      } catch (...) {
        ::DeleteObject(made);  // not kept: no one would delete it
        throw;
      }
    }
    return made;
  }
  return nullptr;
}

void ReleaseSkinBitmap(ResAssist* res, HGDIOBJ bitmap) {
  if (!bitmap) return;
  if (MadeHere().erase(bitmap)) {
    ::DeleteObject(bitmap);
    return;
  }
  if (res)
    res->FreeRes(bitmap);
  else
    ::DeleteObject(bitmap);
}

bool LoadSkinImage(cnd_SkinImg& image, ResAssist* res, long id, int dpi, int cells) {
  image.GiveBack();
  HBITMAP bitmap = LoadSkinBitmap(res, id, dpi, cells);
  if (!bitmap) return false;
  if (MadeHere().erase(bitmap)) return image.Attach(bitmap) != FALSE;
  image.Borrow(res->GetRes(), bitmap);
  return true;
}
