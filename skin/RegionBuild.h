#pragma once
// A region from many rectangles in a time near n log n on every GDI. One
// ExtCreateRegion call over all of them is linear on some systems but
// quadratic on others (each rectangle is merged into the whole region built
// so far), which turns a finely cut face into seconds. Here small groups of
// rectangles are made into regions and the regions merged in pairs, like a
// merge sort, so no merge ever handles more than twice the smaller half.
#include <windows.h>

#include <cstddef>

#include "framework/AfxGdi.h"

namespace skinrgn {

// Rectangles per leaf region. Small enough that a quadratic merge inside a
// leaf stays cheap, large enough to keep the number of merges down.
constexpr size_t kLeafRects = 8;

// Replaces out with the union of rects[0..count) (each non-empty, in
// top-to-bottom, left-to-right order, none overlapping). An empty list gives
// an empty region. FALSE when GDI runs out of objects; out is empty then.
BOOL BuildRegion(const RECT* rects, size_t count, CRgn& out);

}  // namespace skinrgn
