#pragma once
// Draws UTF-8 text with FreeType, anti-aliased, onto a Canvas.

#include <string>

#include "package/art/Canvas.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace art {

class TextRenderer {
 public:
  TextRenderer() = default;
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  bool Open(const std::string& fontFile);
  // Width in pixels of the text at the given pixel height.
  int Measure(const std::string& utf8, int pixels);
  // Draws the text with its top-left corner at (x, y).
  void Draw(Canvas& canvas, int x, int y, const std::string& utf8, int pixels, uint32_t color);
  // Centres the text in the box.
  void DrawCentred(Canvas& canvas, int x, int y, int w, int h, const std::string& utf8,
                   int pixels, uint32_t color);

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace art
