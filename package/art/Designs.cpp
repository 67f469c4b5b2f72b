/*
 * Paints the default package's bitmaps with Canvas and TextRenderer and lists them under their
 * file names. Dialog backgrounds, five-state button strips, the title-band close cross and a
 * four-frame busy ring are each built as one canvas. Areas outside the shapes are painted
 * respack::kMagenta or a colour matching what surrounds the control.
 */
#include "package/art/Designs.h"

#include <cmath>

#include "respack/Bitmap.h"

namespace art {
namespace {

constexpr uint32_t kBody = Rgb(241, 241, 241);        // the controls' background colour
constexpr uint32_t kBand = Rgb(36, 98, 154);          // title band, top
constexpr uint32_t kBandLow = Rgb(58, 132, 196);      // title band, bottom
constexpr uint32_t kBorder = Rgb(120, 150, 180);
constexpr int kBandHeight = 45;                       // sub-views start at y = 50
constexpr int kCorner = 6;

Canvas Dialog(int w, int h, bool titleBand) {
  Canvas c(static_cast<uint32_t>(w), static_cast<uint32_t>(h), kBody);
  // The band is drawn kCorner rows taller than kBandHeight so the body fill below covers its
  // rounded bottom corners, leaving only the top ones round.
  if (titleBand) c.RoundRect(0, 0, w, kBandHeight + kCorner, kCorner, kBand, kBandLow);
  c.FillRect(0, kBandHeight, w, h - kBandHeight, kBody);
  if (!titleBand) c.FillRect(0, 0, w, kBandHeight, kBody);
  // Frame and then CutCorners run last, so the cut corners overwrite the border too.
  c.Frame(0, 0, w, h, kBorder);
  c.CutCorners(kCorner, respack::kMagenta);
  return c;
}

// Five cells: normal, hover, pressed, disabled, unused (as disabled).
Canvas ButtonStrip(TextRenderer& text, int cw, int ch, const std::string& caption, int pixels,
                   uint32_t around) {
  struct Face {
    uint32_t top, bottom, ink;
    int shift;
  };
  const Face faces[5] = {
      {Rgb(74, 144, 214), Rgb(36, 98, 154), Rgb(255, 255, 255), 0},
      {Rgb(104, 170, 232), Rgb(58, 124, 186), Rgb(255, 255, 255), 0},
      {Rgb(30, 84, 136), Rgb(48, 110, 170), Rgb(230, 236, 244), 1},
      {Rgb(214, 214, 214), Rgb(188, 188, 188), Rgb(140, 140, 140), 0},
      {Rgb(214, 214, 214), Rgb(188, 188, 188), Rgb(140, 140, 140), 0},
  };
  // Cells sit side by side: 80x30 cells make a 400x30 strip. The fill colour shows outside each
  // cell's rounded corners.
  Canvas c(static_cast<uint32_t>(cw * 5), static_cast<uint32_t>(ch), around);
  for (int i = 0; i < 5; ++i) {
    c.RoundRect(i * cw, 0, cw, ch, 4, faces[i].top, faces[i].bottom);
    // The pressed face shifts its caption one pixel right and one pixel down.
    text.DrawCentred(c, i * cw + faces[i].shift, faces[i].shift, cw, ch, caption, pixels,
                     faces[i].ink);
  }
  return c;
}

// The small close cross on the title band: transparent-looking cells in the
// band's colour, red when hovered or pressed.
Canvas TitleClose() {
  const int cw = 25, ch = 20;
  const uint32_t backs[5] = {Mix(kBand, kBandLow, 40), Rgb(212, 64, 64), Rgb(170, 40, 40),
                             Mix(kBand, kBandLow, 40), Mix(kBand, kBandLow, 40)};
  const uint32_t inks[5] = {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 255, 255),
                            Rgb(150, 170, 190), Rgb(150, 170, 190)};
  Canvas c(cw * 5, ch, kBand);
  for (int i = 0; i < 5; ++i) {
    c.FillRect(i * cw, 0, cw, ch, backs[i]);
    for (int d = 0; d < 9; ++d)
      for (int t = 0; t < 2; ++t) {
        // Draws two diagonals of nine steps, each two pixels thick, one from (8,5) going
        // down-right and one from (16,5) going down-left, inside each 25x20 cell.
        c.Set(i * cw + 8 + d + t, 5 + d, inks[i]);
        c.Set(i * cw + 16 - d + t, 5 + d, inks[i]);
      }
  }
  return c;
}

// Four 150x150 frames of a ring of eight dots, two of them lit, turning.
Canvas BusyAnimation() {
  const int side = 150, dots = 8;
  Canvas c(side * 4, side, respack::kMagenta);
  for (int frame = 0; frame < 4; ++frame)
    for (int d = 0; d < dots; ++d) {
      const double angle = 2 * 3.14159265358979 * d / dots;
      // Dot 0 sits at the top, 50 pixels above the centre (75,75), and increasing d moves
      // clockwise.
      const int x = frame * side + 75 + static_cast<int>(std::lround(50 * std::sin(angle)));
      const int y = 75 - static_cast<int>(std::lround(50 * std::cos(angle)));
      // Each frame lights a neighbouring pair: frame 0 lights dots 0 and 1, frame 1 lights dots 2
      // and 3, a quarter turn per frame.
      const bool lit = d / 2 == frame;
      c.Disc(x, y, lit ? 11 : 8, lit ? kBand : Rgb(176, 200, 224));
    }
  return c;
}

}  // namespace

std::vector<Artwork> MakeAllArtwork(TextRenderer& text) {
  std::vector<Artwork> all;
  Canvas busy = Dialog(480, 260, false);
  // busy_bg has no title band, so its caption sits in the body between y 185 and 215.
  text.DrawCentred(busy, 0, 185, 480, 30, "正在处理，请稍候…", 16, kBand);
  all.push_back({"busy_bg.bmp", busy});
  all.push_back({"update_bg.bmp", Dialog(500, 260, true)});
  all.push_back({"user_bg.bmp", Dialog(470, 340, true)});
  all.push_back({"btn_close.bmp", ButtonStrip(text, 80, 30, "关闭", 14, kBody)});
  all.push_back({"btn_login.bmp", ButtonStrip(text, 100, 32, "登陆", 15, kBody)});
  all.push_back({"btn_register.bmp", ButtonStrip(text, 100, 32, "注册", 15, kBody)});
  all.push_back({"btn_download.bmp", ButtonStrip(text, 170, 36, "下载最新版软件", 15, kBody)});
  all.push_back({"btn_title_close.bmp", TitleClose()});
  all.push_back({"btn_back.bmp", ButtonStrip(text, 60, 24, "Back", 13, kBand)});
  all.push_back({"btn_loginqr.bmp", ButtonStrip(text, 100, 28, "LoginQR", 14, kBody)});
  all.push_back({"btn_member.bmp", ButtonStrip(text, 120, 34, "开通会员", 15, kBody)});
  all.push_back({"busy_anim.bmp", BusyAnimation()});
  return all;
}

}  // namespace art
