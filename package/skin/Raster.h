#pragma once
// Anti-aliased drawing on a 32-bit image for the skin: shapes are given as
// signed distance functions (negative inside, in pixels), so every edge is
// smooth without supersampling.

#include <cstdint>
#include <functional>

#include "respack/Bitmap.h"

namespace skin {

using Color = uint32_t;  // 0xRRGGBB

constexpr Color Rgb(int r, int g, int b) { return (Color(r) << 16) | (Color(g) << 8) | Color(b); }
// a and b mixed, t = 0 gives a, t = 1 gives b.
Color Mix(Color a, Color b, double t);

// Signed distance of a point to a shape, in pixels.
using Shape = std::function<double(double x, double y)>;
// Colour at a point (gradients).
using Paint = std::function<Color(double x, double y)>;

Shape RoundRect(double x, double y, double w, double h, double radius);
Shape Circle(double cx, double cy, double radius);
// A stroke of the given width along the segment (round caps).
Shape Segment(double x0, double y0, double x1, double y1, double width);
// The ring between two circles.
Shape Ring(double cx, double cy, double outer, double inner);
Shape Union(Shape a, Shape b);

Paint Solid(Color c);
// From top (at y0) to bottom (at y1) colour.
Paint Vertical(double y0, Color top, double y1, Color bottom);

class Image {
public:
  Image(int width, int height, Color fill);

  int Width() const { return int(bitmap_.width); }
  int Height() const { return int(bitmap_.height); }
  const respack::Bitmap& Bitmap() const { return bitmap_; }

  Color Get(int x, int y) const;
  void Set(int x, int y, Color c);
  // Mixes c over the pixel with coverage 0..1.
  void Blend(int x, int y, Color c, double coverage);

  // Fills the shape; edges get partial coverage. clip limits the pixels.
  void Fill(const Shape& shape, const Paint& paint);
  void Fill(const Shape& shape, Color c) { Fill(shape, Solid(c)); }
  void FillRect(int x, int y, int w, int h, Color c);

  // Pixels whose centre lies outside the shape become pure magenta, the
  // colour the dialogs cut out of their windows.
  void CutOutside(const Shape& shape);

  // Copies a part of another image to (x, y).
  void Paste(const Image& from, int sx, int sy, int w, int h, int x, int y);

private:
  respack::Bitmap bitmap_;
};

}  // namespace skin
