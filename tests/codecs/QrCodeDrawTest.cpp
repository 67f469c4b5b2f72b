// The QR image object under Wine: module sizes, one-time painting, release,
// GDI handles, and pictures for zbar (decoded by the codecs_qrcode_zbar test
// that runs after this one).
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/QrEncoder.h"
#include "vomsa/QrCode.h"

namespace {

constexpr uint32_t kDark = 0x00038A03;  // RGB(3, 138, 3) as a 32-bit DIB pixel
constexpr uint32_t kLight = 0x00FFFFFF;

// A white 32-bit top-down DIB selected into a memory DC: a drawing target
// whose pixels can be read directly. GDI may batch drawing: the pixels are
// read after a GdiFlush, once per look (a flush per pixel made the whole
// test a hundred times slower under wine64).
class Canvas {
public:
  Canvas(int width, int height) : m_width(width), m_height(height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    m_dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<uint32_t*>(bits);
    m_old = SelectObject(m_dc, m_bitmap);
    Clear();
  }
  ~Canvas() {
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void Clear() {
    GdiFlush();
    for (int i = 0; i < m_width * m_height; ++i) m_bits[i] = kLight;
  }
  HDC dc() const { return m_dc; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  // The pixels as drawn so far, 0x00RRGGBB, rows from the top.
  std::vector<uint32_t> Pixels() const {
    GdiFlush();
    std::vector<uint32_t> pixels(m_bits, m_bits + static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
    for (uint32_t& p : pixels) p &= 0x00FFFFFF;
    return pixels;
  }
  uint32_t At(int x, int y) const {
    GdiFlush();
    return m_bits[y * m_width + x] & 0x00FFFFFF;
  }
  bool AllLight() const {
    for (uint32_t p : Pixels())
      if (p != kLight) return false;
    return true;
  }
  // Binary PGM of the canvas, each pixel repeated scale times each way.
  void WritePgm(const std::filesystem::path& path, int scale) const {
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "P5\n%d %d\n255\n", m_width * scale, m_height * scale);
    std::vector<unsigned char> line(static_cast<size_t>(m_width * scale));
    const std::vector<uint32_t> pixels = Pixels();
    for (int y = 0; y < m_height; ++y) {
      for (int x = 0; x < m_width; ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y * m_width + x)];
        const int grey = (299 * ((p >> 16) & 255) + 587 * ((p >> 8) & 255) + 114 * (p & 255)) / 1000;
        for (int k = 0; k < scale; ++k) line[static_cast<size_t>(x * scale + k)] = static_cast<unsigned char>(grey);
      }
      for (int k = 0; k < scale; ++k) std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  }

private:
  int m_width, m_height;
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_old = nullptr;
  uint32_t* m_bits = nullptr;
};

QrSymbol* Encode(const std::string& text) {
  QrSymbol* symbol = QrEncodeText(text.c_str());
  EXPECT_NE(symbol, nullptr) << text;
  return symbol;
}

bool Dark(const QrSymbol& s, int r, int c) { return s.data[r * s.width + c] & 1; }

// The cached image, copied out of the object's memory DC.
void CopyImage(const QrCode& code, Canvas& out, int x = 0, int y = 0) {
  const int extent = code.DrawnExtent();
  ASSERT_NE(code.ImageDc(), nullptr);
  ASSERT_TRUE(BitBlt(out.dc(), x, y, extent, extent, code.ImageDc(), 0, 0, SRCCOPY));
}

// Every module of the cached image is a uniform square of the module size.
void ExpectCachedModules(const QrCode& code, const QrSymbol& s, int moduleSize) {
  Canvas image(QrCode::kImageSize, QrCode::kImageSize);
  ASSERT_TRUE(BitBlt(image.dc(), 0, 0, QrCode::kImageSize, QrCode::kImageSize, code.ImageDc(), 0, 0, SRCCOPY));
  const int extent = moduleSize * s.width;
  ASSERT_EQ(code.DrawnExtent(), extent);
  const std::vector<uint32_t> pixels = image.Pixels();
  for (int y = 0; y < QrCode::kImageSize; ++y) {
    for (int x = 0; x < QrCode::kImageSize; ++x) {
      const uint32_t expected = x < extent && y < extent && Dark(s, y / moduleSize, x / moduleSize) ? kDark : kLight;
      ASSERT_EQ(pixels[static_cast<size_t>(y * QrCode::kImageSize + x)], expected) << "pixel " << x << "," << y;
    }
  }
}

// The 180 x 180 target square at (x0, y0) shows the modules stretched edge to
// edge: the centre of every module's cell has its colour, and nothing is
// drawn outside the square.
void ExpectStretchedSymbol(const Canvas& canvas, int x0, int y0, const QrSymbol& s) {
  const int size = QrCode::kImageSize;
  const std::vector<uint32_t> pixels = canvas.Pixels();
  const auto at = [&](int x, int y) {
    return pixels[static_cast<size_t>(y * canvas.width() + x)];
  };
  for (int r = 0; r < s.width; ++r) {
    for (int c = 0; c < s.width; ++c) {
      const int x = x0 + (2 * c + 1) * size / (2 * s.width);
      const int y = y0 + (2 * r + 1) * size / (2 * s.width);
      ASSERT_EQ(at(x, y), Dark(s, r, c) ? kDark : kLight) << "module " << r << "," << c;
    }
  }
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const bool inside = x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
      const uint32_t p = at(x, y);
      if (!inside)
        ASSERT_EQ(p, kLight) << "outside pixel " << x << "," << y;
      else
        ASSERT_TRUE(p == kDark || p == kLight) << "pixel " << x << "," << y << " is " << std::hex << p;
    }
  }
}

TEST(QrCodeDraw, VersionOneHasEightPixelModulesIn168PixelsStretchedTo180) {
  QrCode code;
  QrSymbol* symbol = Encode("abc");
  ASSERT_EQ(symbol->width, 21);
  code.SetSymbol(symbol);
  Canvas canvas(260, 260);
  code.Draw(canvas.dc(), 40, 30, 0);
  EXPECT_EQ(code.DrawnExtent(), 168);
  ExpectCachedModules(code, *symbol, 8);
  ExpectStretchedSymbol(canvas, 40, 30, *symbol);
}

TEST(QrCodeDraw, Version40HasOnePixelModules) {
  std::string text;
  for (int i = 0; text.size() < 2953; ++i) text += "payload-" + std::to_string(i) + ";";
  text.resize(2953);
  QrCode code;
  QrSymbol* symbol = Encode(text);
  ASSERT_EQ(symbol->width, 177);
  code.SetSymbol(symbol);
  Canvas canvas(200, 200);
  code.Draw(canvas.dc(), 10, 10);
  EXPECT_EQ(code.DrawnExtent(), 177);
  ExpectCachedModules(code, *symbol, 1);
}

TEST(QrCodeDraw, ModuleSizeIs180DividedByWidth) {
  // Widths 25 (7 px), 45 (4 px), 61 (2 px), 93 (1 px).
  for (const int length : {20, 100, 200, 500}) {
    QrCode code;
    QrSymbol* symbol = Encode(std::string(static_cast<size_t>(length), 'm'));
    code.SetSymbol(symbol);
    Canvas canvas(180, 180);
    code.Draw(canvas.dc(), 0, 0);
    ExpectCachedModules(code, *symbol, 180 / symbol->width);
  }
}

TEST(QrCodeDraw, DrawingTwicePaintsOnce) {
  QrCode code;
  code.SetSymbol(Encode("https://127.0.0.1:17997/pay?tnox=VM00000042Y1F"));
  Canvas first(180, 180);
  code.Draw(first.dc(), 0, 0);
  const HDC dc = code.ImageDc();
  const HBITMAP bitmap = code.ImageBitmap();
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(bitmap, nullptr);

  // A mark in the cached image survives the next draw: nothing repaints it.
  const int extent = code.DrawnExtent();
  RECT mark = {0, 0, extent, extent / 2};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &mark, red);
  DeleteObject(red);

  Canvas second(180, 180);
  code.Draw(second.dc(), 0, 0);
  EXPECT_EQ(code.ImageDc(), dc);
  EXPECT_EQ(code.ImageBitmap(), bitmap);
  EXPECT_EQ(second.At(90, 10), 0x00FF0000u);
  EXPECT_NE(first.At(90, 10), 0x00FF0000u);
}

TEST(QrCodeDraw, NewSymbolWithoutReleaseKeepsThePictureAndReleaseStartsAfresh) {
  QrCode code;
  QrSymbol* lower = Encode("abc");
  code.SetSymbol(lower);
  Canvas before(180, 180);
  code.Draw(before.dc(), 0, 0);

  QrSymbol* upper = Encode("ABC");
  code.SetSymbol(upper);
  EXPECT_EQ(code.Symbol(), upper);
  Canvas still(180, 180);
  code.Draw(still.dc(), 0, 0);
  EXPECT_EQ(still.Pixels(), before.Pixels());

  const HBRUSH dark = code.DarkBrush(), light = code.LightBrush();
  code.ReleaseImage();
  EXPECT_EQ(code.Symbol(), nullptr);
  EXPECT_EQ(code.ImageDc(), nullptr);
  EXPECT_EQ(code.ImageBitmap(), nullptr);
  EXPECT_EQ(code.DrawnExtent(), 0);
  EXPECT_EQ(code.DarkBrush(), dark);
  EXPECT_EQ(GetObjectType(dark), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_EQ(GetObjectType(light), static_cast<DWORD>(OBJ_BRUSH));

  Canvas empty(180, 180);
  code.Draw(empty.dc(), 0, 0);
  EXPECT_TRUE(empty.AllLight());

  upper = Encode("ABC");
  code.SetSymbol(upper);
  Canvas after(200, 200);
  code.Draw(after.dc(), 10, 10);
  ExpectStretchedSymbol(after, 10, 10, *upper);
}

TEST(QrCodeDraw, EmptyTextStoresNoSymbolAndDrawsNothing) {
  errno = 0;
  QrSymbol* symbol = QrEncodeText("");
  EXPECT_EQ(symbol, nullptr);
  EXPECT_EQ(errno, EINVAL);
  QrCode code;
  code.SetSymbol(symbol);
  Canvas canvas(240, 240);
  code.Draw(canvas.dc(), 30, 30);
  EXPECT_TRUE(canvas.AllLight());
  EXPECT_EQ(code.ImageDc(), nullptr);
  EXPECT_EQ(code.ImageBitmap(), nullptr);
}

TEST(QrCodeDraw, EveryGdiObjectIsFreed) {
  // Wine's GetGuiResources is a stub, so every handle the object made is
  // checked to be gone once the object has let it go.
  HBRUSH dark, light;
  HDC dc;
  HBITMAP bitmap;
  {
    QrCode code;
    code.SetSymbol(Encode("leak check"));
    Canvas canvas(180, 180);
    code.Draw(canvas.dc(), 0, 0);
    dark = code.DarkBrush();
    light = code.LightBrush();
    dc = code.ImageDc();
    bitmap = code.ImageBitmap();
    ASSERT_EQ(GetObjectType(dark), static_cast<DWORD>(OBJ_BRUSH));
    ASSERT_EQ(GetObjectType(light), static_cast<DWORD>(OBJ_BRUSH));
    ASSERT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    ASSERT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));

    code.ReleaseImage();
    EXPECT_EQ(GetObjectType(dc), 0u);
    EXPECT_EQ(GetObjectType(bitmap), 0u);

    code.SetSymbol(Encode("leak check, drawn again"));
    code.Draw(canvas.dc(), 0, 0);
    dc = code.ImageDc();
    bitmap = code.ImageBitmap();
    ASSERT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
  }
  EXPECT_EQ(GetObjectType(dark), 0u);
  EXPECT_EQ(GetObjectType(light), 0u);
  EXPECT_EQ(GetObjectType(dc), 0u);
  EXPECT_EQ(GetObjectType(bitmap), 0u);

  // Without a draw only the brushes exist, and they go with the object.
  {
    QrCode code;
    dark = code.DarkBrush();
    light = code.LightBrush();
    code.SetSymbol(Encode("never drawn"));
  }
  EXPECT_EQ(GetObjectType(dark), 0u);
  EXPECT_EQ(GetObjectType(light), 0u);
}

// Pictures for zbar: the target with the symbol stretched to 180 x 180 and a
// white margin, and the object's own cached image, each with the text they
// must decode to. The folder is emptied first so that only this run counts.
TEST(QrCodeDraw, WritesDrawnPicturesForZbar) {
  const std::filesystem::path folder = "zbar";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::vector<std::string> texts = {
      "abc",
      "ABC",
      "https://127.0.0.1:17997/pay?tnox=VM00000042Y1F",
      "https://127.0.0.1:17997/pay?tnox=VM00000042M1F",
      "https://open.qr.example.com/connect?tag=ABCDEF0123456789XY&redirect_uri=https://a.example.com/cb"
      "&state=12*A*3*B*4567*C*ab12cd34",
      "\xE8\xAF\xB7\xE7\x94\xA8\xE5\xBE\xAE\xE4\xBF\xA1\xE6\x89\xAB\xE7\xA0\x81 12*A*3*B*4567*C*ab12cd34",
      std::string(300, '7'),
      "MIXED 0123456789 lower case and UPPER CASE $%*+-./: 9876543210 end",
  };
  int written = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    QrCode code;
    QrSymbol* symbol = Encode(texts[i]);
    ASSERT_NE(symbol, nullptr);
    code.SetSymbol(symbol);
    Canvas target(260, 260);
    code.Draw(target.dc(), 40, 40);
    ExpectStretchedSymbol(target, 40, 40, *symbol);

    const std::string name = std::to_string(i);
    target.WritePgm(folder / (name + "-target.pgm"), 2);
    // The cached image with a quiet zone of four modules.
    const int quiet = 4 * code.DrawnExtent() / symbol->width;
    Canvas image(code.DrawnExtent() + 2 * quiet, code.DrawnExtent() + 2 * quiet);
    CopyImage(code, image, quiet, quiet);
    image.WritePgm(folder / (name + "-image.pgm"), 3);

    FILE* f = _wfopen((folder / (name + ".txt")).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(texts[i].data(), 1, texts[i].size(), f);
    std::fclose(f);
    written += 2;
  }
  FILE* f = _wfopen((folder / "count").c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%d", written);
  std::fclose(f);
}

}  // namespace
