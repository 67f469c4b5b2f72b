#pragma once
// UTF-8 text drawn with FreeType onto an Image, anti-aliased.

#include <string>

#include "package/skin/Raster.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace skin {

struct TextStyle {
  int pixels = 13;  // em height in pixels
  Color color = 0;
  double weight = 0;  // extra stroke in pixels (0 regular, about 0.5 semibold)
  int spacing = 0;    // extra pixels after each character
};

class Text {
public:
  Text() = default;
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  bool Open(const std::string& fontFile);

  int Measure(const std::string& utf8, const TextStyle& style);
  // Height of a line (ascender to descender) and the ascender.
  int LineHeight(const TextStyle& style);
  int Ascender(const TextStyle& style);

  // Draws with the top of the line at y.
  void Draw(Image& image, double x, double y, const std::string& utf8, const TextStyle& style);
  // Centres the line in the box.
  void DrawCentred(Image& image, double x, double y, double w, double h, const std::string& utf8,
                   const TextStyle& style);

private:
  bool LoadGlyph(char32_t c, const TextStyle& style, bool render);

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace skin
