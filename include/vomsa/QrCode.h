#pragma once
// QR Code symbols and the image object that shows one on a window.

// One encoded symbol: `width` x `width` modules row by row from the top-left
// corner; bit 0 of a module byte is 1 for dark. Made by QrEncodeText and
// released with QrSymbolFree (the module bytes, then the record).
struct QrSymbol {
  int version;          // 1 to 40
  int width;            // 17 + 4 * version
  unsigned char* data;  // width * width bytes
};

#if defined(_WIN32)
#include <windows.h>

#include <memory>

#include "vomsa/Export.h"

// Image of one QR symbol, drawn as a 180 x 180 pixel square. The symbol is
// painted once into a cached memory bitmap; every draw afterwards only
// stretches that picture onto the target.
class VOMSA_API QrCode {
public:
  static constexpr int kImageSize = 180;

  QrCode();
  ~QrCode();
  QrCode(const QrCode&) = delete;
  QrCode& operator=(const QrCode&) = delete;

  // Takes ownership of a freshly encoded symbol (null for none). An older
  // symbol is released; an image already painted keeps showing until
  // ReleaseImage.
  void SetSymbol(QrSymbol* symbol);
  const QrSymbol* Symbol() const { return m_symbol.get(); }

  // Paints the symbol at (x, y) of the target as a 180 x 180 square;
  // nothing without a symbol. The last argument is not used.
  void Draw(HDC target, int x, int y, int unused = 0);
  // Paints the symbol at (x, y) as a side x side square for a scaled
  // display: every module a whole number of pixels (side / width), the
  // symbol centred on light ground. A side of 180 is exactly Draw.
  void DrawAt(HDC target, int x, int y, int side);

  // Releases the cached image and the symbol; the brushes stay.
  void ReleaseImage();

  HDC ImageDc() const { return m_memoryDc.get(); }
  HBITMAP ImageBitmap() const { return m_bitmap.get(); }
  HBRUSH DarkBrush() const { return m_darkBrush.get(); }
  HBRUSH LightBrush() const { return m_lightBrush.get(); }
  // Side in pixels of the part of the cached image that holds the symbol.
  int DrawnExtent() const { return m_drawnExtent; }

private:
  // Owner of one GDI handle; as small as the handle itself, so the object
  // keeps its plain layout of handles and pointers.
  template <class Handle, void (*Free)(Handle)>
  class Owned {
  public:
    Owned() = default;
    explicit Owned(Handle h) : m_h(h) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Handle get() const { return m_h; }
    Handle release() {
      Handle h = m_h;
      m_h = nullptr;
      return h;
    }
    void reset(Handle h = nullptr) {
      if (m_h) Free(m_h);
      m_h = h;
    }

  private:
    Handle m_h = nullptr;
  };
  static void FreeBrush(HBRUSH h) { DeleteObject(h); }
  static void FreeBitmap(HBITMAP h) { DeleteObject(h); }
  static void FreeDc(HDC h) { DeleteDC(h); }
  struct SymbolFree {
    void operator()(QrSymbol* symbol) const;
  };

  Owned<HBRUSH, FreeBrush> m_darkBrush;
  Owned<HBRUSH, FreeBrush> m_lightBrush;
  std::unique_ptr<QrSymbol, SymbolFree> m_symbol;
  Owned<HDC, FreeDc> m_memoryDc;
  Owned<HBITMAP, FreeBitmap> m_bitmap;
  int m_drawnExtent = 0;

  // Paints the cached image for a square of side pixels; false on failure.
  bool PaintImage(HDC target, int side);
};
#endif
