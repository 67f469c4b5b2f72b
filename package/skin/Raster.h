#pragma once
// Anti-aliased drawing on a 32-bit image for the skin: shapes are given as
// signed distance functions (negative inside), so every edge is smooth
// without supersampling. Coordinates are those of the 96 DPI design; an
// image drawn for another DPI has proportionally more pixels, and the same
// shapes come out crisp at its size.

#include <cstdint>
#include <functional>
#include <vector>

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
  // width x height of the design, drawn for dpi (96: one pixel per unit).
  Image(int width, int height, Color fill, int dpi = 96);
  // Images of equal height side by side: the cells of a strip.
  static Image Row(const std::vector<Image>& cells);

  // Size in design units, and in pixels.
  int Width() const { return width_; }
  int Height() const { return height_; }
  int PixelWidth() const { return int(bitmap_.width); }
  int PixelHeight() const { return int(bitmap_.height); }
  int Dpi() const { return dpi_; }
  // Pixels per design unit.
  double Scale() const { return dpi_ / 96.0; }
  // A design length in whole pixels, rounded as the library rounds it.
  int Px(int units) const;
  const respack::Bitmap& Bitmap() const { return bitmap_; }

  // Single pixels, in pixel coordinates.
  Color Get(int x, int y) const;
  void Set(int x, int y, Color c);
  // Mixes c over the pixel with coverage 0..1.
  void Blend(int x, int y, Color c, double coverage);

  // Fills the shape; edges get partial coverage.
  void Fill(const Shape& shape, const Paint& paint);
  void Fill(const Shape& shape, Color c) { Fill(shape, Solid(c)); }
  void FillRect(int x, int y, int w, int h, Color c);

  // Pixels whose centre lies outside the shape become pure magenta, the
  // colour the dialogs cut out of their windows.
  void CutOutside(const Shape& shape);

  // Copies w x h pixels of another image from (sx, sy) to (x, y), in
  // pixel coordinates.
  void PastePixels(const Image& from, int sx, int sy, int w, int h, int x, int y);

private:
  Image(respack::Bitmap bitmap, int width, int height, int dpi);

  respack::Bitmap bitmap_;
  int width_;
  int height_;
  int dpi_;
};

}  // namespace skin
