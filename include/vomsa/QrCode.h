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
    const QrSymbol* Symbol() const { return symbol_.get(); }

    // Paints the symbol at (x, y) of the target as a 180 x 180 square;
    // nothing without a symbol. The last argument is not used.
    void Draw(HDC target, int x, int y, int unused = 0);

    // Releases the cached image and the symbol; the brushes stay.
    void ReleaseImage();

    HDC ImageDc() const { return memoryDc_.get(); }
    HBITMAP ImageBitmap() const { return bitmap_.get(); }
    HBRUSH DarkBrush() const { return darkBrush_.get(); }
    HBRUSH LightBrush() const { return lightBrush_.get(); }
    // Side in pixels of the part of the cached image that holds the symbol.
    int DrawnExtent() const { return drawnExtent_; }

private:
    // Owner of one GDI handle; as small as the handle itself, so the object
    // keeps its plain layout of handles and pointers.
    template <class Handle, void (*Free)(Handle)>
    class Owned {
    public:
        Owned() = default;
        explicit Owned(Handle h) : h_(h) {}
        ~Owned() { reset(); }
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        Handle get() const { return h_; }
        Handle release()
        {
            Handle h = h_;
            h_ = nullptr;
            return h;
        }
        void reset(Handle h = nullptr)
        {
            if (h_)
                Free(h_);
            h_ = h;
        }

    private:
        Handle h_ = nullptr;
    };
    static void FreeBrush(HBRUSH h) { DeleteObject(h); }
    static void FreeBitmap(HBITMAP h) { DeleteObject(h); }
    static void FreeDc(HDC h) { DeleteDC(h); }
    struct SymbolFree {
        void operator()(QrSymbol* symbol) const;
    };

    Owned<HBRUSH, FreeBrush> darkBrush_;
    Owned<HBRUSH, FreeBrush> lightBrush_;
    std::unique_ptr<QrSymbol, SymbolFree> symbol_;
    Owned<HDC, FreeDc> memoryDc_;
    Owned<HBITMAP, FreeBitmap> bitmap_;
    int drawnExtent_ = 0;
};
#endif
