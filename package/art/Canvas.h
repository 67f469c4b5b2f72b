#pragma once
// Minimal drawing on a 32-bit image: filled and rounded rectangles,
// gradients, outlines and blending, enough for placeholder skins.

#include <cstdint>

#include "respack/Bitmap.h"

namespace art {

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height, uint32_t fill) : image_(width, height, fill) {}

  int Width() const { return static_cast<int>(image_.width); }
  int Height() const { return static_cast<int>(image_.height); }
  const respack::Bitmap& Image() const { return image_; }

  void Set(int x, int y, uint32_t color);
  // Mixes color over the pixel with coverage 0..255.
  void Blend(int x, int y, uint32_t color, int coverage);
  void FillRect(int x, int y, int w, int h, uint32_t color);
  void Frame(int x, int y, int w, int h, uint32_t color);
  // Rounded rectangle filled with a vertical gradient from top to bottom.
  // Pixels outside the rounded corners are left as they are.
  void RoundRect(int x, int y, int w, int h, int radius, uint32_t top, uint32_t bottom);
  // Paints `color` over everything outside a rounded rectangle of the whole
  // canvas (the corners a window region cuts away).
  void CutCorners(int radius, uint32_t color);
  void Disc(int cx, int cy, int radius, uint32_t color);

 private:
  respack::Bitmap image_;
};

uint32_t Mix(uint32_t a, uint32_t b, int weightOfB);  // weightOfB 0..255

}  // namespace art
