/*
 * Scans an 8-bit grey image with zbar, with only the QR decoder enabled and binary mode on, and
 * returns each found symbol's data as raw bytes. The scanner and image are created and destroyed
 * within each call.
 */
#include "ZbarImage.h"

#include <zbar.h>

using namespace zbar;  // in C++ the C interface lives in this namespace

std::vector<std::string> ZbarDecode(const GreyImage& image) {
  std::vector<std::string> texts;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // All symbologies are switched off first, so the next line leaves QR as the only one.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  // Bytes exactly as coded, without a guess at their character set.
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* z = zbar_image_create();
  // Y800 is one grey byte per pixel, matching GreyImage.
  zbar_image_set_format(z, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(z, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
  // With no cleanup handler, zbar leaves the pixel buffer alone, and the image must not outlive
  // it.
  zbar_image_set_data(z, image.pixels.data(), image.pixels.size(), nullptr);
  // zbar_scan_image returns the number of symbols found, or a negative value on error.
  if (zbar_scan_image(scanner, z) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(z); s; s = zbar_symbol_next(s))
      texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  }
  zbar_image_destroy(z);
  zbar_image_scanner_destroy(scanner);
  return texts;
}
