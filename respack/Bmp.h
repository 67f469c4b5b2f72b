#pragma once
// Windows BMP files: uncompressed 24- and 32-bit images in, 32-bit out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "respack/Bitmap.h"

namespace respack {

// Decodes a BMP image (BITMAPINFOHEADER or a later header; 24 or 32 bits per
// pixel; uncompressed, or 32-bit bit fields in the usual RGB order; rows
// bottom-up or top-down). 24-bit pixels get alpha 0. On failure returns false
// and says why in *error.
bool DecodeBmp(const uint8_t* data, size_t size, Bitmap* out, std::string* error);
bool ReadBmpFile(const std::string& path, Bitmap* out, std::string* error);

// 32-bit uncompressed BMP, bottom-up as most tools expect.
std::vector<uint8_t> EncodeBmp(const Bitmap& bitmap);
bool WriteBmpFile(const std::string& path, const Bitmap& bitmap);

}  // namespace respack
