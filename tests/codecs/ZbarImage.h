#pragma once
// Decoding a grey-scale picture with zbar, the independent QR Code reader.
#include <string>
#include <vector>

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // row by row, 0 black to 255 white
};

// Texts of the QR codes zbar finds in the picture.
std::vector<std::string> ZbarDecode(const GreyImage& image);
