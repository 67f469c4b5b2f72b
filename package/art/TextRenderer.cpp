/*
 * Renders UTF-8 text into a Canvas with FreeType. Open creates the library and face that the other
 * methods use, so it must succeed first. Each drawing call sets the pixel size again, decodes the
 * text to code points and blends each glyph's 8-bit coverage into the canvas. The destructor frees
 * the face before the library.
 */
#include "package/art/TextRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "respack/Utf.h"

namespace art {
namespace {

std::u32string Decode(const std::string& utf8) {
  std::u16string u16;
  std::u32string out;
  if (!respack::Utf8ToUtf16(utf8, &u16)) return out;
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    // A high surrogate followed by another unit is combined: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. Text that fails UTF-8 decoding yields nothing.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

}  // namespace

TextRenderer::~TextRenderer() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

bool TextRenderer::Open(const std::string& fontFile) {
  if (FT_Init_FreeType(&library_) != 0) return false;
  return FT_New_Face(library_, fontFile.c_str(), 0, &face_) == 0;
}

int TextRenderer::Measure(const std::string& utf8, int pixels) {
  FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
  int width = 0;
  for (char32_t c : Decode(utf8))
    if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face_->glyph->advance.x >> 6);
  return width;
}

void TextRenderer::Draw(Canvas& canvas, int x, int y, const std::string& utf8, int pixels,
                        uint32_t color) {
  FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
  // Glyph rows are placed relative to a baseline one ascender below y, so y is the top of the
  // line.
  const int baseline = y + static_cast<int>(face_->size->metrics.ascender >> 6);
  int pen = x;
  for (char32_t c : Decode(utf8)) {
    if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face_->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col)
        canvas.Blend(pen + g->bitmap_left + static_cast<int>(col),
                     baseline - g->bitmap_top + static_cast<int>(row), color,
                     g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col]);
    pen += static_cast<int>(g->advance.x >> 6);
  }
}

void TextRenderer::DrawCentred(Canvas& canvas, int x, int y, int w, int h, const std::string& utf8,
                               int pixels, uint32_t color) {
  FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
  // The line height is the ascender minus the negative descender. Centring uses integer division:
  // w 80 and a text width of 28 start at x + 26.
  const int height = static_cast<int>((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
  Draw(canvas, x + (w - Measure(utf8, pixels)) / 2, y + (h - height) / 2, utf8, pixels, color);
}

}  // namespace art
