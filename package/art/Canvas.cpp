/*
 * Draws on a respack::Bitmap of 0xRRGGBB pixels. Every shape writes through Set or Blend, which
 * drop out-of-range points, so shapes may hang over the edges. Mix interpolates per channel and
 * serves both gradients and glyph edges.
 */
#include "package/art/Canvas.h"

namespace art {

uint32_t Mix(uint32_t a, uint32_t b, int w) {
  uint32_t out = 0;
  // Shifts 0, 8 and 16 cover blue, green and red, and the top byte stays zero. Rounding example:
  // channels 0 and 255 at weight 128 give (32640 + 127) / 255 = 128.
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= static_cast<uint32_t>((ca * (255 - w) + cb * w + 127) / 255) << shift;
  }
  return out;
}

void Canvas::Set(int x, int y, uint32_t color) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  image_.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) = color;
}

void Canvas::Blend(int x, int y, uint32_t color, int coverage) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height() || coverage <= 0) return;
  uint32_t& px = image_.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
  px = coverage >= 255 ? color : Mix(px, color, coverage);
}

void Canvas::FillRect(int x, int y, int w, int h, uint32_t color) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) Set(i, j, color);
}

void Canvas::Frame(int x, int y, int w, int h, uint32_t color) {
  FillRect(x, y, w, 1, color);
  FillRect(x, y + h - 1, w, 1, color);
  FillRect(x, y, 1, h, color);
  FillRect(x + w - 1, y, 1, h, color);
}

namespace {

// Whether (i, j) of a w x h box lies inside its rounded outline.
bool InsideRounded(int i, int j, int w, int h, int r) {
  // Clamps the point to the box shrunk by r and measures its distance from there, so only the
  // corner squares can fall outside. With r 6, (0,0) lies 72 from (6,6), which is outside; (2,2)
  // lies 32 away, which is inside.
  const int cx = i < r ? r : (i >= w - r ? w - r - 1 : i);
  const int cy = j < r ? r : (j >= h - r ? h - r - 1 : j);
  const int dx = i - cx, dy = j - cy;
  return dx * dx + dy * dy <= r * r;
}

}  // namespace

void Canvas::RoundRect(int x, int y, int w, int h, int radius, uint32_t top, uint32_t bottom) {
  for (int j = 0; j < h; ++j) {
    // The weight runs from 0 on the first row to 255 on the last; a single row gets top only.
    const uint32_t color = Mix(top, bottom, h > 1 ? j * 255 / (h - 1) : 0);
    for (int i = 0; i < w; ++i)
      if (InsideRounded(i, j, w, h, radius)) Set(x + i, y + j, color);
  }
}

void Canvas::CutCorners(int radius, uint32_t color) {
  for (int j = 0; j < Height(); ++j)
    for (int i = 0; i < Width(); ++i)
      if (!InsideRounded(i, j, Width(), Height(), radius)) Set(i, j, color);
}

void Canvas::Disc(int cx, int cy, int radius, uint32_t color) {
  for (int j = -radius; j <= radius; ++j)
    for (int i = -radius; i <= radius; ++i)
      if (i * i + j * j <= radius * radius) Set(cx + i, cy + j, color);
}

}  // namespace art
