/*
 * Converts between BMP file bytes and Bitmap in both directions. DecodeBmp checks every header
 * field against the buffer size before it reads a pixel, then turns 24- or 32-bit rows into
 * top-down 0xAARRGGBB values. ReadBmpFile reads a whole file, up to kMaxFileSize, and hands it to
 * DecodeBmp. EncodeBmp builds a fixed 54-byte header followed by 32-bit rows stored bottom-up, and
 * WriteBmpFile writes that image to disk. Fail is the shared way to set an optional message and
 * return false.
 */
#include "respack/Bmp.h"

#include <cstdio>
#include <memory>

#include "respack/Format.h"

namespace respack {
namespace {

constexpr size_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;

// Lets unique_ptr close the FILE on every early return.
struct Closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

// error may be null when the caller wants no message.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Bitmap* out, std::string* error) {
  // With both headers present, every fixed offset read below (up to byte 34) lies inside the
  // buffer.
  if (data == nullptr || size < kFileHeader + kInfoHeader) return Fail(error, "file too short for a BMP");
  if (data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
  const uint32_t pixelOffset = GetU32(data + 10);
  const uint32_t infoSize = GetU32(data + 14);
  // The sum is taken in 64 bits so a huge infoSize cannot wrap around and pass.
  if (infoSize < kInfoHeader || kFileHeader + static_cast<uint64_t>(infoSize) > size)
    return Fail(error, "unsupported BMP header");
  const int32_t width = static_cast<int32_t>(GetU32(data + 18));
  const int32_t rawHeight = static_cast<int32_t>(GetU32(data + 22));
  const uint16_t bpp = GetU16(data + 28);
  const uint32_t compression = GetU32(data + 30);
  // INT32_MIN is refused because its negation on the next lines does not fit in int32_t.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return Fail(error, "BMP has no pixels");
  const bool topDown = rawHeight < 0;
  const uint32_t height = static_cast<uint32_t>(topDown ? -rawHeight : rawHeight);
  if (static_cast<uint32_t>(width) > kMaxBitmapSide || height > kMaxBitmapSide) return Fail(error, "BMP too large");
  if (bpp != 24 && bpp != 32) return Fail(error, "BMP must have 24 or 32 bits per pixel");
  // Compression 3 is accepted only with the 8-bit masks in the same byte order the pixel loop
  // reads, so no remapping is needed.
  if (compression == 3 && bpp == 32) {
    // Bit fields follow a 40-byte header, or sit inside a larger one.
    if (kFileHeader + static_cast<uint64_t>(kInfoHeader) + 12 > size) return Fail(error, "BMP bit fields missing");
    const uint8_t* masks = data + kFileHeader + kInfoHeader;
    if (GetU32(masks) != 0x00FF0000u || GetU32(masks + 4) != 0x0000FF00u || GetU32(masks + 8) != 0x000000FFu)
      return Fail(error, "BMP bit fields other than 8-bit red, green, blue");
  } else if (compression != 0) {
    return Fail(error, "compressed BMP");
  }
  // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, rounded up to 16.
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp / 8 + 3) & ~uint64_t(3);
  // pixelOffset is checked first so the subtraction cannot wrap; stride * height stays in 64 bits
  // because both are capped by kMaxBitmapSide.
  if (pixelOffset > size || stride * height > size - pixelOffset) return Fail(error, "BMP pixel data truncated");

  Bitmap result(static_cast<uint32_t>(width), height);
  const size_t bytesPerPixel = bpp / 8;
  for (uint32_t y = 0; y < height; ++y) {
    // A bottom-up file stores the last row first, so output row 0 of a 10-row image comes from
    // source row 9.
    const uint32_t srcRow = topDown ? y : height - 1 - y;
    const uint8_t* row = data + pixelOffset + static_cast<size_t>(stride * srcRow);
    for (uint32_t x = 0; x < result.width; ++x) {
      const uint8_t* p = row + x * bytesPerPixel;
      const uint32_t alpha = bpp == 32 ? p[3] : 0;
      // The bytes B, G, R, A land in bits 0, 8, 16 and 24.
      result.At(x, y) = p[0] | (p[1] << 8) | (p[2] << 16) | (alpha << 24);
    }
  }
  *out = std::move(result);
  return true;
}

bool ReadBmpFile(const std::string& path, Bitmap* out, std::string* error) {
  std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(error, "cannot open the file");
  std::vector<uint8_t> image;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    // The limit is checked before appending, so at most kMaxFileSize bytes are ever held and a
    // larger file fails before it is fully read.
    if (image.size() + n > kMaxFileSize) return Fail(error, "file too large");
    image.insert(image.end(), chunk, chunk + n);
  }
  // fread also returns 0 at end of file, so ferror is what tells a read error apart from a normal
  // end.
  if (std::ferror(file.get())) return Fail(error, "cannot read the file");
  return DecodeBmp(image.data(), image.size(), out, error);
}

std::vector<uint8_t> EncodeBmp(const Bitmap& bitmap) {
  // At 4 bytes per pixel every row is already a multiple of 4, so no padding is needed.
  const uint32_t pixelBytes = bitmap.width * bitmap.height * 4;
  // The zero fill leaves compression (0 means uncompressed) and the other unset header fields at
  // 0.
  std::vector<uint8_t> out(kFileHeader + kInfoHeader + pixelBytes, 0);
  uint8_t* p = out.data();
  p[0] = 'B', p[1] = 'M';
  PutU32(p + 2, static_cast<uint32_t>(out.size()));
  PutU32(p + 10, kFileHeader + kInfoHeader);
  PutU32(p + 14, kInfoHeader);
  PutU32(p + 18, bitmap.width);
  PutU32(p + 22, bitmap.height);  // positive: rows bottom-up
  PutU16(p + 26, 1);
  PutU16(p + 28, 32);
  PutU32(p + 34, pixelBytes);
  PutU32(p + 38, 2835);  // 72 dpi
  PutU32(p + 42, 2835);
  uint8_t* pixels = p + kFileHeader + kInfoHeader;
  for (uint32_t y = 0; y < bitmap.height; ++y)
    for (uint32_t x = 0; x < bitmap.width; ++x)
      PutU32(pixels + (static_cast<size_t>(bitmap.height - 1 - y) * bitmap.width + x) * 4, bitmap.At(x, y));
  return out;
}

bool WriteBmpFile(const std::string& path, const Bitmap& bitmap) {
  const std::vector<uint8_t> image = EncodeBmp(bitmap);
  std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (std::fwrite(image.data(), 1, image.size(), file.get()) != image.size()) return false;
  // The file is released and closed here so that a failure while flushing on close is reported
  // instead of being lost in the deleter.
  return std::fclose(file.release()) == 0;
}

}  // namespace respack
