#include "package/skin/Raster.h"

#include <algorithm>
#include <cmath>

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

Shape Segment(double x0, double y0, double x1, double y1, double width) {
  return [=](double px, double py) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - width / 2;
  };
}

Shape Ring(double cx, double cy, double outer, double inner) {
  return [=](double px, double py) {
    const double d = std::hypot(px - cx, py - cy);
    return std::max(d - outer, inner - d);
  };
}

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

Paint Vertical(double y0, Color top, double y1, Color bottom) {
  return [=](double, double py) {
    return Mix(top, bottom, y1 > y0 ? (py - y0) / (y1 - y0) : 0);
  };
}

Image::Image(int width, int height, Color fill) : bitmap_(uint32_t(width), uint32_t(height), fill) {}

Color Image::Get(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  return bitmap_.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
}

void Image::Set(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  bitmap_.At(uint32_t(x), uint32_t(y)) = c & 0xFFFFFF;
}

void Image::Blend(int x, int y, Color c, double coverage) {
  if (coverage <= 0) return;
  Set(x, y, coverage >= 1 ? c : Mix(Get(x, y), c, coverage));
}

void Image::Fill(const Shape& shape, const Paint& paint) {
  for (int y = 0; y < Height(); ++y) {
    for (int x = 0; x < Width(); ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double coverage = std::clamp(0.5 - shape(px, py), 0.0, 1.0);
      if (coverage > 0) Blend(x, y, paint(px, py), coverage);
    }
  }
}

void Image::FillRect(int x, int y, int w, int h, Color c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) Set(i, j, c);
}

void Image::CutOutside(const Shape& shape) {
  for (int y = 0; y < Height(); ++y)
    for (int x = 0; x < Width(); ++x)
      if (shape(x + 0.5, y + 0.5) > 0) bitmap_.At(uint32_t(x), uint32_t(y)) = respack::kMagenta;
}

void Image::Paste(const Image& from, int sx, int sy, int w, int h, int x, int y) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) Set(x + i, y + j, from.Get(sx + i, sy + j));
}

}  // namespace skin
