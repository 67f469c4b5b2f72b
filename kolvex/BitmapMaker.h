#pragma once
// Turns package pixels into a GDI bitmap.

#include <windows.h>

#include "respack/Bitmap.h"

namespace kolvex {

// A 32-bit top-down DIB section holding the pixels (blue in the low byte);
// null when GDI cannot make it.
HBITMAP MakeTopDownDib(const respack::Bitmap& bitmap);

}  // namespace kolvex
