#include "kolvex/BitmapMaker.h"

#include <cstring>

namespace kolvex {

HBITMAP MakeTopDownDib(const respack::Bitmap& bitmap) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(bitmap.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(bitmap.height);  // negative: rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP result = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (result == nullptr || bits == nullptr) {
    if (result) DeleteObject(result);
    return nullptr;
  }
  // Windows is little-endian: a 0xAARRGGBB word is laid out B, G, R, A.
  std::memcpy(bits, bitmap.pixels.data(), bitmap.pixels.size() * sizeof(uint32_t));
  return result;
}

}  // namespace kolvex
