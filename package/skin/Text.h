#pragma once
// UTF-8 text drawn with FreeType onto an Image, anti-aliased. Sizes and
// places are in design units; the glyphs are rendered at the image's DPI,
// so text is as crisp at 200 % as at 100 %.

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

  // Width of the line at dpi, in design units.
  double Measure(const std::string& utf8, const TextStyle& style, int dpi = 96);

  // Draws with the top of the line at y.
  void Draw(Image& image, double x, double y, const std::string& utf8, const TextStyle& style);
  // Centres the line in the box.
  void DrawCentred(Image& image, double x, double y, double w, double h, const std::string& utf8,
                   const TextStyle& style);

private:
  // The style in pixels at dpi.
  static TextStyle AtDpi(const TextStyle& style, int dpi);
  int MeasurePixels(const std::string& utf8, const TextStyle& pixelStyle);
  int LineHeight(const TextStyle& pixelStyle);
  int Ascender(const TextStyle& pixelStyle);
  void DrawPixels(Image& image, int x, int y, const std::string& utf8, const TextStyle& pixelStyle);
  bool LoadGlyph(char32_t c, const TextStyle& style, bool render);

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace skin
