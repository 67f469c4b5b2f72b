#include "vomsa/QrCode.h"

#include "codecs/QrEncoder.h"

// Hosts embed QrCode objects in exported classes: handles and pointers only.
static_assert(sizeof(QrCode) == 6 * sizeof(void*), "QrCode layout: 2 brushes, symbol, DC, bitmap, int");

void QrCode::SymbolFree::operator()(QrSymbol* symbol) const { QrSymbolFree(symbol); }

QrCode::QrCode()
    : darkBrush_(CreateSolidBrush(RGB(3, 138, 3))), lightBrush_(CreateSolidBrush(RGB(255, 255, 255)))
{
}

QrCode::~QrCode() { ReleaseImage(); }

void QrCode::SetSymbol(QrSymbol* symbol) { symbol_.reset(symbol); }

void QrCode::ReleaseImage()
{
    // The memory DC goes first: a bitmap still selected into a DC cannot be
    // deleted, and deleting the DC deselects it.
    memoryDc_.reset();
    bitmap_.reset();
    drawnExtent_ = 0;
    symbol_.reset();
}

void QrCode::Draw(HDC target, int x, int y, int /*unused*/)
{
    const QrSymbol* symbol = symbol_.get();
    if (!symbol || symbol->width <= 0 || symbol->width > kImageSize || !symbol->data)
        return;

    if (!memoryDc_.get()) {
        Owned<HDC, FreeDc> dc(CreateCompatibleDC(target));
        Owned<HBITMAP, FreeBitmap> bitmap(CreateCompatibleBitmap(target, kImageSize, kImageSize));
        if (!dc.get() || !bitmap.get())
            return;  // try again at the next draw
        SelectObject(dc.get(), bitmap.get());

        const RECT all = {0, 0, kImageSize, kImageSize};
        FillRect(dc.get(), &all, lightBrush_.get());
        const int width = symbol->width;
        const int module = kImageSize / width;
        const unsigned char* row = symbol->data;
        for (int r = 0; r < width; ++r, row += width) {
            for (int c = 0; c < width; ++c) {
                if (row[c] & 1) {
                    const RECT cell = {c * module, r * module, c * module + module, r * module + module};
                    FillRect(dc.get(), &cell, darkBrush_.get());
                }
            }
        }
        drawnExtent_ = module * width;
        // Adopt the pair only now, so that a failure above leaves nothing half made.
        bitmap_.reset(bitmap.release());
        memoryDc_.reset(dc.release());
    }
    StretchBlt(target, x, y, kImageSize, kImageSize, memoryDc_.get(), 0, 0, drawnExtent_, drawnExtent_, SRCCOPY);
}
