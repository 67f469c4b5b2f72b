#pragma once
// Skin bitmaps at a display's DPI. A package may carry a bitmap drawn at
// several scales (ids of respack/ScaledIds.h); the one closest to the DPI is
// taken, and when it is not exactly the size the DPI asks for it is
// resampled, cell by cell, so strips and animation frames keep whole cells.
// Pure magenta stays exactly where the nearest source pixel is magenta, so
// window outlines stay sharp and nothing else turns transparent.
#include <windows.h>

#include <cstdint>
#include <vector>

class ResAssist;
class cnd_SkinImg;

// Bitmap id of the package at dpi, made of `cells` equal cells side by side
// (1 for faces, 5 for button strips, 4 for the busy frames). At 96 DPI this
// is exactly the package's bitmap. Null when the package has none. Give it
// back with ReleaseSkinBitmap.
HBITMAP LoadSkinBitmap(ResAssist* res, long id, int dpi, int cells);

// Gives a bitmap of LoadSkinBitmap back: to the package when it came from
// there, deleted when it was made here.
void ReleaseSkinBitmap(ResAssist* res, HGDIOBJ bitmap);

// LoadSkinBitmap into an image: the package's own bitmap is borrowed (the
// image gives it back to the package exactly once), one made here is the
// image's. False, the image empty, when there is none.
bool LoadSkinImage(cnd_SkinImg& image, ResAssist* res, long id, int dpi, int cells);

// Resamples 32-bit pixels (rows from the top, blue in the low byte) of
// `cells` equal cells to the target size (width a multiple of cells).
std::vector<uint32_t> ResampleSkinPixels(const std::vector<uint32_t>& source, int width, int height, int cells,
                                         int targetWidth, int targetHeight);
