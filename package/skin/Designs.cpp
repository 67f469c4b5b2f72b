#include "package/skin/Designs.h"

#include <array>
#include <cmath>

namespace skin {
namespace {

// Palette. The body colour is the one every control of the dialogs paints
// its own background with, so controls sit seamlessly on the faces.
constexpr Color kBody = Rgb(241, 241, 241);
constexpr Color kInk = Rgb(36, 98, 154);
constexpr Color kWhite = Rgb(255, 255, 255);
constexpr Color kBandTop = Rgb(60, 137, 209);
constexpr Color kBandBottom = Rgb(31, 95, 162);
constexpr Color kBandEdge = Rgb(25, 80, 140);
constexpr Color kFrame = Rgb(94, 126, 163);
constexpr Color kFooter = Rgb(233, 235, 238);
constexpr Color kFooterLine = Rgb(221, 224, 229);
constexpr Color kCard = Rgb(249, 250, 252);

constexpr int kBandHeight = 44;  // the pages of the user dialog start at y = 50
constexpr double kCorner = 8;
constexpr int kTitleCloseW = 25;
constexpr int kTitleCloseH = 20;

// A face: frame, optional title band, optional footer strip, magenta
// outside the rounded outline.
Image Face(int w, int h, bool band, int footer, int dpi) {
  Image img(w, h, kBody, dpi);
  const Shape outer = RoundRect(0, 0, w, h, kCorner);
  const Shape inner = RoundRect(1, 1, w - 2, h - 2, kCorner - 1);
  img.Fill(outer, kFrame);
  img.Fill(inner, kBody);
  if (band) {
    const Shape bandShape = [=](double x, double y) {
      return std::max(inner(x, y), y - kBandHeight);
    };
    img.Fill(bandShape, Vertical(0, kBandTop, kBandHeight, kBandBottom));
    // A light line along the top and a dark one under the band.
    const Shape topLine = [=](double x, double y) {
      return std::max(inner(x, y), std::fabs(y - 1.5) - 0.5);
    };
    img.Fill(topLine, Mix(kBandTop, kWhite, 0.35));
    img.FillRect(1, kBandHeight, w - 2, 1, kBandEdge);
    img.FillRect(1, kBandHeight + 1, w - 2, 1, Mix(kBody, Rgb(0, 0, 0), 0.06));
  }
  if (footer > 0) {
    const int top = h - footer;
    const Shape footShape = [=](double x, double y) {
      return std::max(inner(x, y), top - y);
    };
    img.Fill(footShape, kFooter);
    img.FillRect(1, top, w - 2, 1, kFooterLine);
  }
  img.CutOutside(outer);
  return img;
}

// The mark left of the title: a white disc with a "V".
void Emblem(Image& img, double cx, double cy) {
  img.Fill(Circle(cx, cy, 12), Mix(kWhite, kBandTop, 0.08));
  img.Fill(Ring(cx, cy, 12, 10.8), Mix(kWhite, kBandBottom, 0.25));
  const double top = cy - 5.5, bottom = cy + 6;
  img.Fill(Union(Segment(cx - 6, top, cx, bottom, 3), Segment(cx, bottom, cx + 6, top, 3)), kBandBottom);
}

struct CellLook {
  Color top, bottom, border, ink;
  int shift;  // pressed cells move the caption down by a pixel
};

// Icons drawn beside a caption, in a box of about the caption's height.
using Icon = void (*)(Image& img, double x, double y, double size, Color ink);

void QrIcon(Image& img, double x, double y, double s, Color ink) {
  // Three finder marks and a few modules.
  const double m = s / 7;
  img.Fill(RoundRect(x, y, 3 * m, 3 * m, 0.6), ink);
  img.Fill(RoundRect(x + 4 * m, y, 3 * m, 3 * m, 0.6), ink);
  img.Fill(RoundRect(x, y + 4 * m, 3 * m, 3 * m, 0.6), ink);
  for (const auto& at : {std::array<double, 2>{4, 4}, {5.8, 5.8}, {5.8, 4}, {4, 5.8}})
    img.Fill(RoundRect(x + at[0] * m, y + at[1] * m, m * 1.2, m * 1.2, 0.2), ink);
}

void DownloadIcon(Image& img, double x, double y, double s, Color ink) {
  const double cx = x + s / 2;
  img.Fill(Segment(cx, y + 1, cx, y + s * 0.62, 2), ink);
  img.Fill(Union(Segment(cx - s * 0.3, y + s * 0.38, cx, y + s * 0.68, 2),
                 Segment(cx, y + s * 0.68, cx + s * 0.3, y + s * 0.38, 2)),
           ink);
  img.Fill(Segment(x + 1, y + s - 1.5, x + s - 1, y + s - 1.5, 2), ink);
}

void CrownIcon(Image& img, double x, double y, double s, Color ink) {
  const double b = y + s * 0.82;
  const Shape zig = Union(Union(Segment(x + 1, y + s * 0.3, x + s * 0.3, y + s * 0.6, 2.2),
                                Segment(x + s * 0.3, y + s * 0.6, x + s * 0.5, y + s * 0.18, 2.2)),
                          Union(Segment(x + s * 0.5, y + s * 0.18, x + s * 0.7, y + s * 0.6, 2.2),
                                Segment(x + s * 0.7, y + s * 0.6, x + s - 1, y + s * 0.3, 2.2)));
  img.Fill(zig, ink);
  img.Fill(Union(Segment(x + 1, y + s * 0.3, x + 2.5, b, 2.2), Segment(x + s - 1, y + s * 0.3, x + s - 2.5, b, 2.2)),
           ink);
  img.Fill(Segment(x + 2.5, b, x + s - 2.5, b, 2.4), ink);
}

// Five cells: normal, hover, pressed, disabled, and a spare copy of normal.
// Each cell is drawn on its own, so every cell of the strip has the same
// whole number of pixels at every DPI.
Image ButtonStrip(Text& text, int dpi, int cw, int ch, double radius, Color around, const CellLook (&looks)[4],
                  const std::string& caption, TextStyle style, Icon icon = nullptr) {
  std::vector<Image> cells;
  for (int cell = 0; cell < 5; ++cell) {
    const CellLook& look = looks[cell == 4 ? 0 : cell];
    Image img(cw, ch, around, dpi);
    img.Fill(RoundRect(0, 0, cw, ch, radius), look.border);
    img.Fill(RoundRect(1, 1, cw - 2, ch - 2, radius - 1), Vertical(1, look.top, ch - 1, look.bottom));
    if (cell != 2) {
      const Shape shine = [=](double px, double py) {
        return std::max(RoundRect(1, 1, cw - 2, ch - 2, radius - 1)(px, py), std::fabs(py - 1.5) - 0.5);
      };
      img.Fill(shine, Mix(look.top, kWhite, 0.3));
    }
    style.color = look.ink;
    const double iconSize = icon ? std::round(style.pixels * 1.05) : 0;
    const double gap = icon ? 5 : 0;
    const double width = text.Measure(caption, style, dpi) + iconSize + gap;
    const double left = std::floor((cw - width) / 2);
    if (icon) icon(img, left, std::floor((ch - iconSize) / 2) + look.shift, iconSize, look.ink);
    text.DrawCentred(img, left + iconSize + gap, look.shift, width - iconSize - gap, ch, caption, style);
    cells.push_back(std::move(img));
  }
  return Image::Row(cells);
}

const CellLook kPrimary[4] = {
    {Rgb(74, 150, 222), Rgb(38, 106, 178), Rgb(29, 86, 148), kWhite, 0},
    {Rgb(102, 173, 238), Rgb(52, 126, 200), Rgb(36, 100, 166), kWhite, 0},
    {Rgb(33, 92, 156), Rgb(46, 112, 182), Rgb(22, 70, 124), Rgb(226, 236, 248), 1},
    {Rgb(222, 222, 222), Rgb(202, 202, 202), Rgb(176, 176, 176), Rgb(150, 150, 150), 0},
};

const CellLook kSecondary[4] = {
    {Rgb(255, 255, 255), Rgb(230, 233, 237), Rgb(168, 178, 190), Rgb(60, 72, 88), 0},
    {Rgb(255, 255, 255), Rgb(238, 243, 250), Rgb(96, 148, 206), kInk, 0},
    {Rgb(222, 228, 236), Rgb(238, 241, 245), Rgb(140, 154, 172), Rgb(40, 52, 68), 1},
    {Rgb(240, 240, 240), Rgb(232, 232, 232), Rgb(204, 204, 204), Rgb(170, 170, 170), 0},
};

const CellLook kGold[4] = {
    {Rgb(255, 184, 64), Rgb(238, 126, 24), Rgb(206, 104, 16), kWhite, 0},
    {Rgb(255, 202, 96), Rgb(248, 146, 40), Rgb(214, 112, 20), kWhite, 0},
    {Rgb(220, 110, 18), Rgb(240, 140, 36), Rgb(180, 88, 10), Rgb(255, 240, 220), 1},
    {Rgb(226, 226, 226), Rgb(206, 206, 206), Rgb(180, 180, 180), Rgb(152, 152, 152), 0},
};

// A link-like button: no frame until the pointer is over it.
const CellLook kLink[4] = {
    {kBody, kBody, kBody, kInk, 0},
    {Rgb(228, 238, 250), Rgb(220, 232, 247), Rgb(190, 212, 238), kInk, 0},
    {Rgb(206, 222, 242), Rgb(214, 228, 245), Rgb(170, 196, 228), Rgb(24, 78, 130), 1},
    {kBody, kBody, kBody, Rgb(170, 170, 170), 0},
};

TextStyle Caption(int pixels, double weight = 0.35, int spacing = 0) {
  TextStyle style;
  style.pixels = pixels;
  style.weight = weight;
  style.spacing = spacing;
  return style;
}

void BackIcon(Image& img, double x, double y, double s, Color ink) {
  const double cx = x + s * 0.55, cy = y + s / 2;
  img.Fill(Union(Segment(cx + 2, cy - 4.5, cx - 2.5, cy, 2), Segment(cx - 2.5, cy, cx + 2, cy + 4.5, 2)), ink);
}

// The close cross of the title band. Its cells start from the band's own
// pixels at the place the layout puts the button (27 pixels from the right
// edge, 2 from the top), which is the same in every dialog with a band.
Image TitleClose(const Image& face) {
  std::vector<Image> cells;
  for (int cell = 0; cell < 5; ++cell) {
    Image img(kTitleCloseW, kTitleCloseH, kBandBottom, face.Dpi());
    img.PastePixels(face, face.PixelWidth() - face.Px(27), face.Px(2), img.PixelWidth(), img.PixelHeight(), 0, 0);
    // Where the face's rounded corner reaches into the cell (at larger
    // scales), the band's colour stands in: button cells carry no magenta.
    for (int y = 0; y < img.PixelHeight(); ++y)
      for (int x = 0; x < img.PixelWidth(); ++x)
        if (img.Get(x, y) == (respack::kMagenta & 0xFFFFFF)) img.Set(x, y, kBandBottom);
    Color ink = kWhite;
    if (cell == 1)
      img.Fill(RoundRect(1, 0, kTitleCloseW - 2, kTitleCloseH - 1, 3), Rgb(226, 72, 64));
    else if (cell == 2)
      img.Fill(RoundRect(1, 0, kTitleCloseW - 2, kTitleCloseH - 1, 3), Rgb(176, 42, 36));
    else if (cell == 3)
      ink = Mix(kBandBottom, kWhite, 0.45);
    const double cx = kTitleCloseW / 2.0, cy = kTitleCloseH / 2.0 - 0.5, r = 4.6;
    img.Fill(Union(Segment(cx - r, cy - r, cx + r, cy + r, 1.7), Segment(cx - r, cy + r, cx + r, cy - r, 1.7)), ink);
    cells.push_back(std::move(img));
  }
  return Image::Row(cells);
}

// The busy dialog shows the frames at (165, 20); the spinner sits low in
// them, just above the busy face's text.
constexpr double kSpinnerY = 95;

// Four frames of 150 x 150: sixteen dots on a ring, four of them dark with
// fading trails. The pattern repeats every quarter turn and each frame turns
// it by a sixteenth, so the four frames loop into a smooth rotation. Every
// frame covers the same disc (outside it: magenta), so no frame leaves
// pixels of the one before behind.
Image BusyFrames(int dpi) {
  const int side = 150, frames = 4, dots = 16;
  std::vector<Image> cells;
  for (int f = 0; f < frames; ++f) {
    Image img(side, side, kCard, dpi);
    const double cx = 75, cy = kSpinnerY;
    for (int d = 0; d < dots; ++d) {
      const int age = ((f - d) % 4 + 4) % 4;  // 0: the head of a trail
      const double angle = 2 * M_PI * d / dots;
      const double px = cx + 32 * std::sin(angle), py = cy - 32 * std::cos(angle);
      const double radius[4] = {4.9, 4.3, 3.8, 3.4};
      const double fade[4] = {0.0, 0.38, 0.62, 0.8};
      img.Fill(Circle(px, py, radius[age]), Mix(kInk, kCard, fade[age]));
    }
    // Outside the disc the frame is transparent.
    img.CutOutside([=](double x, double y) { return std::hypot(x - cx, y - cy) - 44; });
    cells.push_back(std::move(img));
  }
  return Image::Row(cells);
}

Image BusyFace(Text& text, int dpi, const Captions& captions) {
  const int w = 480, h = 272;
  Image img(w, h, kCard, dpi);
  const Shape outer = RoundRect(0, 0, w, h, 10);
  img.Fill(outer, kFrame);
  img.Fill(RoundRect(1, 1, w - 2, h - 2, 9), kCard);
  const Shape accent = [=](double x, double y) {
    return std::max(RoundRect(1, 1, w - 2, h - 2, 9)(x, y), y - 5);
  };
  img.Fill(accent, Vertical(0, kBandTop, 5, kBandBottom));
  TextStyle style = Caption(15, 0.3);
  style.color = kInk;
  text.DrawCentred(img, 0, 168, w, 24, captions.at("busy"), style);
  TextStyle hint = Caption(12, 0);
  hint.color = Rgb(128, 140, 156);
  text.DrawCentred(img, 0, 193, w, 18, captions.at("busy_hint"), hint);
  img.CutOutside(outer);
  return img;
}

Image UpdateFace(int dpi) {
  Image img = Face(500, 200, true, 14, dpi);
  Emblem(img, 32, 22);
  // An upward arrow in a light disc left of the message.
  const double cx = 46, cy = 100;
  img.Fill(Circle(cx, cy, 22), Mix(kInk, kWhite, 0.86));
  img.Fill(Ring(cx, cy, 22, 20.5), Mix(kInk, kWhite, 0.6));
  img.Fill(Segment(cx, cy + 11, cx, cy - 9, 4), kInk);
  img.Fill(Union(Segment(cx - 9, cy - 1, cx, cy - 10, 4), Segment(cx, cy - 10, cx + 9, cy - 1, 4)), kInk);
  return img;
}

}  // namespace

const std::vector<std::string>& CaptionNames() {
  static const std::vector<std::string> names = {"busy",     "busy_hint", "close",   "login", "register",
                                                 "download", "back",      "loginqr", "member"};
  return names;
}

std::vector<Artwork> MakeSkin(Text& text, int dpi, const Captions& captions) {
  std::vector<Artwork> all;
  Image user = Face(480, 320, true, 16, dpi);
  Emblem(user, 32, 22);
  const auto& c = captions;

  all.push_back({"busy_bg", BusyFace(text, dpi, c)});
  all.push_back({"update_bg", UpdateFace(dpi)});
  all.push_back({"user_bg", user});
  all.push_back({"btn_close", ButtonStrip(text, dpi, 86, 30, 5, kBody, kSecondary, c.at("close"), Caption(14, 0.2))});
  all.push_back({"btn_login", ButtonStrip(text, dpi, 110, 30, 5, kBody, kPrimary, c.at("login"), Caption(15, 0.4))});
  all.push_back(
      {"btn_register", ButtonStrip(text, dpi, 88, 30, 5, kBody, kPrimary, c.at("register"), Caption(15, 0.4))});
  all.push_back({"btn_download", ButtonStrip(text, dpi, 170, 36, 6, kBody, kPrimary, c.at("download"),
                                             Caption(14, 0.35), DownloadIcon)});
  all.push_back({"btn_title_close", TitleClose(user)});
  all.push_back(
      {"btn_back", ButtonStrip(text, dpi, 60, 24, 4, kBody, kLink, c.at("back"), Caption(13, 0.2), BackIcon)});
  all.push_back(
      {"btn_loginqr", ButtonStrip(text, dpi, 66, 26, 4, kBody, kSecondary, c.at("loginqr"), Caption(13, 0.2), QrIcon)});
  all.push_back(
      {"btn_member", ButtonStrip(text, dpi, 190, 40, 7, kBody, kGold, c.at("member"), Caption(17, 0.5, 2), CrownIcon)});
  all.push_back({"busy_anim", BusyFrames(dpi)});
  return all;
}

}  // namespace skin
