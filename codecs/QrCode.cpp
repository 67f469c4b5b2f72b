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

void QrCode::Draw(HDC target, int x, int y, int /*unused*/) {
  const QrSymbol* symbol = m_symbol.get();
  if (!symbol || symbol->width <= 0 || symbol->width > kImageSize || !symbol->data) return;

  if (!m_memoryDc.get()) {
    Owned<HDC, FreeDc> dc(CreateCompatibleDC(target));
    Owned<HBITMAP, FreeBitmap> bitmap(CreateCompatibleBitmap(target, kImageSize, kImageSize));
    if (!dc.get() || !bitmap.get()) return;  // try again at the next draw
    SelectObject(dc.get(), bitmap.get());

    const RECT all = {0, 0, kImageSize, kImageSize};
    FillRect(dc.get(), &all, m_lightBrush.get());
    const int width = symbol->width;
    const int module = kImageSize / width;
    const unsigned char* row = symbol->data;
    for (int r = 0; r < width; ++r, row += width) {
      for (int c = 0; c < width; ++c) {
        if (row[c] & 1) {
          const RECT cell = {c * module, r * module, c * module + module, r * module + module};
          FillRect(dc.get(), &cell, m_darkBrush.get());
        }
      }
    }
    m_drawnExtent = module * width;
    // Adopt the pair only now, so that a failure above leaves nothing half made.
    m_bitmap.reset(bitmap.release());
    m_memoryDc.reset(dc.release());
  }
  StretchBlt(target, x, y, kImageSize, kImageSize, m_memoryDc.get(), 0, 0, m_drawnExtent, m_drawnExtent, SRCCOPY);
}
