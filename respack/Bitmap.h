#pragma once
// A 32-bit image held in memory: rows from the top, one uint32_t per pixel
// as 0xAARRGGBB (in memory on a little-endian machine: blue, green, red,
// alpha). Magenta 0x00FF00FF marks pixels the skinned dialogs cut away.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace respack {

constexpr uint32_t kMagenta = 0x00FF00FFu;

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height, row after row from the top

  Bitmap() = default;
  Bitmap(uint32_t w, uint32_t h, uint32_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}

  uint32_t& At(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

}  // namespace respack
