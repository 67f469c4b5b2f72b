#include "vomsa/QrCode.h"

#include "codecs/QrEncoder.h"

// Hosts embed QrCode objects in exported classes: handles and pointers only.
static_assert(sizeof(QrCode) == 6 * sizeof(void*), "QrCode layout: 2 brushes, symbol, DC, bitmap, int");

void QrCode::SymbolFree::operator()(QrSymbol* symbol) const { QrSymbolFree(symbol); }

QrCode::QrCode() : m_darkBrush(CreateSolidBrush(RGB(3, 138, 3))), m_lightBrush(CreateSolidBrush(RGB(255, 255, 255))) {}

QrCode::~QrCode() { ReleaseImage(); }

void QrCode::SetSymbol(QrSymbol* symbol) { m_symbol.reset(symbol); }

void QrCode::ReleaseImage() {
  // The memory DC goes first: a bitmap still selected into a DC cannot be
  // deleted, and deleting the DC deselects it.
  m_memoryDc.reset();
  m_bitmap.reset();
  m_drawnExtent = 0;
  m_symbol.reset();
}

bool QrCode::PaintImage(HDC target, int side) {
  const QrSymbol* symbol = m_symbol.get();
  Owned<HDC, FreeDc> dc(CreateCompatibleDC(target));
  Owned<HBITMAP, FreeBitmap> bitmap(CreateCompatibleBitmap(target, side, side));
  if (!dc.get() || !bitmap.get()) return false;  // try again at the next draw
  SelectObject(dc.get(), bitmap.get());

  const RECT all = {0, 0, side, side};
  FillRect(dc.get(), &all, m_lightBrush.get());
  const int width = symbol->width;
  const int module = side / width;
  const unsigned char* row = symbol->data;
  for (int r = 0; r < width; ++r, row += width) {
    for (int c = 0; c < width; ++c) {
      if (row[c] & 1) {
        const RECT cell = {c * module, r * module, c * module + module, r * module + module};
        FillRect(dc.get(), &cell, m_darkBrush.get());
      }
    }
  }
  // Release the earlier pair first (the DC before the bitmap it holds), then
  // adopt the new one, so that a failure above leaves nothing half made.
  m_memoryDc.reset();
  m_bitmap.reset(bitmap.release());
  m_memoryDc.reset(dc.release());
  m_drawnExtent = module * width;
  return true;
}

void QrCode::Draw(HDC target, int x, int y, int /*unused*/) {
  const QrSymbol* symbol = m_symbol.get();
  if (!symbol || symbol->width <= 0 || symbol->width > kImageSize || !symbol->data) return;
  if (!m_memoryDc.get() && !PaintImage(target, kImageSize)) return;
  StretchBlt(target, x, y, kImageSize, kImageSize, m_memoryDc.get(), 0, 0, m_drawnExtent, m_drawnExtent, SRCCOPY);
}

void QrCode::DrawAt(HDC target, int x, int y, int side) {
  if (side == kImageSize) {
    Draw(target, x, y);
    return;
  }
  const QrSymbol* symbol = m_symbol.get();
  if (!symbol || symbol->width <= 0 || side < symbol->width || !symbol->data) return;
  // The cached image is painted for one side; another side paints it anew.
  BITMAP cached{};
  const bool fits = m_memoryDc.get() && GetObjectW(m_bitmap.get(), sizeof cached, &cached) && cached.bmWidth == side;
  if (!fits && !PaintImage(target, side)) return;
  // Whole modules, centred; the square around them stays light.
  const int extent = m_drawnExtent;
  const int margin = (side - extent) / 2;
  const RECT all = {x, y, x + side, y + side};
  const RECT inner = {x + margin, y + margin, x + margin + extent, y + margin + extent};
  HRGN ring = CreateRectRgnIndirect(&all);
  HRGN hole = CreateRectRgnIndirect(&inner);
  if (ring && hole && CombineRgn(ring, ring, hole, RGN_DIFF) != ERROR) FillRgn(target, ring, m_lightBrush.get());
  if (hole) DeleteObject(hole);
  if (ring) DeleteObject(ring);
  BitBlt(target, x + margin, y + margin, extent, extent, m_memoryDc.get(), 0, 0, SRCCOPY);
}
