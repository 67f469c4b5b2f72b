/*
 * Shapes are closures that return a signed distance in design units. Image keeps its size in
 * design units next to a bitmap whose pixel size comes from skinscale::Scale at its DPI. Fill maps
 * each pixel centre into design units, multiplies the distance by the scale to get pixels, and
 * turns it into coverage for Blend. CutOutside is meant to run last on a face, so the magenta it
 * writes is not blended over. Get and Set keep colours to 24 bits.
 */
#include "package/skin/Raster.h"

#include <algorithm>
#include <cmath>

#include "skin/SkinScale.h"

namespace skin {

Color Mix(Color a, Color b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  Color out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double ca = (a >> shift) & 0xFF;
    const double cb = (b >> shift) & 0xFF;
    out |= Color(std::lround(ca + (cb - ca) * t)) << shift;
  }
  return out;
}

// The shape is a box shrunk by radius on each side, then grown back with round corners. Outside
// the box, q gives a Euclidean distance; inside, the nearer side gives a negative one. E.g.
// RoundRect(0, 0, 480, 320, 8) at (240, 0): qx = −232, qy = 8, so 8 + 0 − 8 = 0, on the edge.
Shape RoundRect(double x, double y, double w, double h, double radius) {
  const double cx = x + w / 2, cy = y + h / 2;
  const double hx = w / 2 - radius, hy = h / 2 - radius;
  return [=](double px, double py) {
    const double qx = std::fabs(px - cx) - hx;
    const double qy = std::fabs(py - cy) - hy;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
  };
}

Shape Circle(double cx, double cy, double radius) {
  return [=](double px, double py) {
    return std::hypot(px - cx, py - cy) - radius;
  };
}

// Clamping the projection t to 0..1 makes round caps. A zero-length segment is a disc of width/2
// around (x0, y0).
Shape Segment(double x0, double y0, double x1, double y1, double width) {
  return [=](double px, double py) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - width / 2;
  };
}

// Inside means both closer than outer and farther than inner. If inner ≥ outer, no point is
// inside.
Shape Ring(double cx, double cy, double outer, double inner) {
  return [=](double px, double py) {
    const double d = std::hypot(px - cx, py - cy);
    return std::max(d - outer, inner - d);
  };
}

// Intersections are built in the designs with std::max on two distances.
Shape Union(Shape a, Shape b) {
  return [=](double px, double py) {
    return std::min(a(px, py), b(px, py));
  };
}

Paint Solid(Color c) {
  return [=](double, double) {
    return c;
  };
}

// t is not clamped here, but Mix clamps it, so the colour is top above y0 and bottom below y1. If
// y1 ≤ y0, the whole paint is top.
Paint Vertical(double y0, Color top, double y1, Color bottom) {
  return [=](double, double py) {
    return Mix(top, bottom, y1 > y0 ? (py - y0) / (y1 - y0) : 0);
  };
}

Image::Image(int width, int height, Color fill, int dpi)
    : bitmap_(uint32_t(skinscale::Scale(width, dpi)), uint32_t(skinscale::Scale(height, dpi)), fill), width_(width),
      height_(height), dpi_(dpi) {}

Image::Image(respack::Bitmap bitmap, int width, int height, int dpi)
    : bitmap_(std::move(bitmap)), width_(width), height_(height), dpi_(dpi) {}

// cells must not be empty, since front() supplies the height and DPI. Pixel widths are summed
// separately from unit widths, so the strip keeps each cell's own rounding. A cell taller than the
// first is cut off by Set.
Image Image::Row(const std::vector<Image>& cells) {
  int pixels = 0, units = 0;
  for (const Image& cell : cells) {
    pixels += cell.PixelWidth();
    units += cell.Width();
  }
  const Image& first = cells.front();
  Image row(respack::Bitmap(uint32_t(pixels), uint32_t(first.PixelHeight()), 0), units, first.Height(), first.Dpi());
  int x = 0;
  for (const Image& cell : cells) {
    row.PastePixels(cell, 0, 0, cell.PixelWidth(), cell.PixelHeight(), x, 0);
    x += cell.PixelWidth();
  }
  return row;
}

int Image::Px(int units) const { return skinscale::Scale(units, dpi_); }

// Reads outside the image give 0, so PastePixels beyond the source copies black.
Color Image::Get(int x, int y) const {
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return 0;
  return bitmap_.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
}

void Image::Set(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return;
  bitmap_.At(uint32_t(x), uint32_t(y)) = c & 0xFFFFFF;
}

// Full coverage writes c directly and skips the rounding in Mix.
void Image::Blend(int x, int y, Color c, double coverage) {
  if (coverage <= 0) return;
  Set(x, y, coverage >= 1 ? c : Mix(Get(x, y), c, coverage));
}

// E.g. at 96 DPI, k = 1: a pixel centre 0.25 units inside an edge has distance −0.25, so coverage
// is 0.75. At twice that DPI, the same point is 0.5 pixels inside, so coverage is 1.
void Image::Fill(const Shape& shape, const Paint& paint) {
  // Each pixel centre in design units; the distance back in pixels.
  const double k = Scale();
  for (int y = 0; y < PixelHeight(); ++y) {
    for (int x = 0; x < PixelWidth(); ++x) {
      const double px = (x + 0.5) / k, py = (y + 0.5) / k;
      const double coverage = std::clamp(0.5 - shape(px, py) * k, 0.0, 1.0);
      if (coverage > 0) Blend(x, y, paint(px, py), coverage);
    }
  }
}

// Both ends are rounded as Px(x) and Px(x + w), not Px(x) + Px(w), so rectangles that meet in
// design units also meet in pixels without a gap or an overlap.
void Image::FillRect(int x, int y, int w, int h, Color c) {
  for (int j = Px(y); j < Px(y + h); ++j)
    for (int i = Px(x); i < Px(x + w); ++i) Set(i, j, c);
}

// Only centres strictly outside (distance > 0) turn magenta. kMagenta is written whole, without
// the 24-bit mask that Set applies.
void Image::CutOutside(const Shape& shape) {
  const double k = Scale();
  for (int y = 0; y < PixelHeight(); ++y)
    for (int x = 0; x < PixelWidth(); ++x)
      if (shape((x + 0.5) / k, (y + 0.5) / k) > 0) bitmap_.At(uint32_t(x), uint32_t(y)) = respack::kMagenta;
}

// The destination is clipped by Set, and the source by Get.
void Image::PastePixels(const Image& from, int sx, int sy, int w, int h, int x, int y) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) Set(x + i, y + j, from.Get(sx + i, sy + j));
}

}  // namespace skin
