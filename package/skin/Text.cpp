/*
 * The FreeType face that Open creates is used directly by every other method, so Open must succeed
 * first. The public calls take design units and convert a style with AtDpi. Private routines then
 * measure and draw in whole pixels. MeasurePixels and DrawPixels advance the pen by the same
 * amount per glyph, so a measured width matches the drawn one.
 */
#include "package/skin/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

#include "respack/Utf.h"
#include "skin/SkinScale.h"

namespace skin {
namespace {

// UTF-16 surrogate pairs are joined into code points; e.g. D83D DE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. Input that fails to convert yields an empty string, so nothing is drawn and
// the width is 0.
std::u32string Decode(const std::string& utf8) {
  std::u16string u16;
  std::u32string out;
  if (!respack::Utf8ToUtf16(utf8, &u16)) return out;
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size()) c = 0x10000 + ((c - 0xD800) << 10) + (u16[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The face is released before the library that owns it.
Text::~Text() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

bool Text::Open(const std::string& fontFile) {
  if (FT_Init_FreeType(&library_) != 0) return false;
  return FT_New_Face(library_, fontFile.c_str(), 0, &face_) == 0;
}

// The pixel size is set on every call because successive glyphs may use different styles.
// NO_BITMAP keeps glyphs as outlines so emboldening applies; the weight goes into 26.6 units, e.g.
// 0.35 × 64 = 22.4, rounded to 22. Measuring passes render = false.
bool Text::LoadGlyph(char32_t c, const TextStyle& style, bool render) {
  FT_Set_Pixel_Sizes(face_, 0, FT_UInt(style.pixels));
  if (FT_Load_Char(face_, c, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot g = face_->glyph;
  if (style.weight > 0 && g->format == FT_GLYPH_FORMAT_OUTLINE)
    FT_Outline_Embolden(&g->outline, FT_Pos(std::lround(style.weight * 64)));
  if (render && FT_Render_Glyph(g, FT_RENDER_MODE_LIGHT) != 0) return false;
  return true;
}

// The weight is scaled linearly and not rounded; e.g. 0.4 becomes 0.8 when dpi is twice kBaseDpi.
TextStyle Text::AtDpi(const TextStyle& style, int dpi) {
  TextStyle out = style;
  out.pixels = skinscale::Scale(style.pixels, dpi);
  out.weight = style.weight * dpi / skinscale::kBaseDpi;
  out.spacing = skinscale::Scale(style.spacing, dpi);
  return out;
}

// Each glyph adds its advance (26.6 truncated), the rounded weight and the spacing; glyphs that
// fail to load add nothing. The trailing spacing is removed; e.g. two advances of 8 with weight
// 0.4 and spacing 2 give 10 + 10 − 2 = 18.
int Text::MeasurePixels(const std::string& utf8, const TextStyle& style) {
  int width = 0;
  for (char32_t c : Decode(utf8)) {
    if (LoadGlyph(c, style, false))
      width += int(face_->glyph->advance.x >> 6) + int(std::lround(style.weight)) + style.spacing;
  }
  return width > 0 ? width - style.spacing : 0;
}

// The result can be fractional; e.g. 30 pixels at twice kBaseDpi is 15 units.
double Text::Measure(const std::string& utf8, const TextStyle& style, int dpi) {
  return MeasurePixels(utf8, AtDpi(style, dpi)) * double(skinscale::kBaseDpi) / dpi;
}

// FreeType's descender is negative, so the difference is the full line height.
int Text::LineHeight(const TextStyle& style) {
  FT_Set_Pixel_Sizes(face_, 0, FT_UInt(style.pixels));
  return int((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
}

int Text::Ascender(const TextStyle& style) {
  FT_Set_Pixel_Sizes(face_, 0, FT_UInt(style.pixels));
  return int(face_->size->metrics.ascender >> 6);
}

// y is the top of the line; bitmap_top counts upward from the baseline. Rows are stepped by pitch,
// not width.
void Text::DrawPixels(Image& image, int x, int y, const std::string& utf8, const TextStyle& style) {
  const int baseline = y + Ascender(style);
  int pen = x;
  for (char32_t c : Decode(utf8)) {
    if (!LoadGlyph(c, style, true)) continue;
    const FT_GlyphSlot g = face_->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int value = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col];
        // A slight gamma keeps small strokes from looking washed out.
        const double coverage = std::pow(value / 255.0, 0.85);
        // Blend ignores pixels outside the image, so glyphs that spill over the edge are clipped.
        image.Blend(pen + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), style.color, coverage);
      }
    }
    pen += int(g->advance.x >> 6) + int(std::lround(style.weight)) + style.spacing;
  }
}

void Text::Draw(Image& image, double x, double y, const std::string& utf8, const TextStyle& style) {
  const double k = image.Scale();
  DrawPixels(image, int(std::lround(x * k)), int(std::lround(y * k)), utf8, AtDpi(style, image.Dpi()));
}

void Text::DrawCentred(Image& image, double x, double y, double w, double h, const std::string& utf8,
                       const TextStyle& style) {
  // Centred in pixels, so the line sits on whole pixels at every DPI.
  const double k = image.Scale();
  const TextStyle pixelStyle = AtDpi(style, image.Dpi());
  // E.g. a box 86 pixels wide with text 40 pixels wide at k = 1 gives left = 23. Flooring both
  // coordinates keeps the line on whole pixels.
  const double left = x * k + (w * k - MeasurePixels(utf8, pixelStyle)) / 2;
  const double top = y * k + (h * k - LineHeight(pixelStyle)) / 2;
  DrawPixels(image, int(std::floor(left)), int(std::floor(top)), utf8, pixelStyle);
}

}  // namespace skin
