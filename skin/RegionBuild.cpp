#include "skin/RegionBuild.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace skinrgn {
namespace {

// One leaf: up to kLeafRects rectangles in a single ExtCreateRegion call.
BOOL MakeLeaf(const RECT* rects, size_t count, CRgn& out) {
  // The header is exactly two RECTs long; the rectangles follow it.
  static_assert(sizeof(RGNDATAHEADER) == 2 * sizeof(RECT), "header occupies two rectangle slots");
  RECT block[2 + kLeafRects];
  RECT bound{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  for (size_t i = 0; i < count; ++i) {
    block[2 + i] = rects[i];
    bound.left = std::min(bound.left, rects[i].left);
    bound.top = std::min(bound.top, rects[i].top);
    bound.right = std::max(bound.right, rects[i].right);
    bound.bottom = std::max(bound.bottom, rects[i].bottom);
  }
  auto* header = reinterpret_cast<RGNDATAHEADER*>(block);
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = DWORD(count);
  header->nRgnSize = DWORD(count * sizeof(RECT));
  header->rcBound = bound;
  return out.CreateFromData(nullptr, DWORD((2 + count) * sizeof(RECT)), reinterpret_cast<const RGNDATA*>(block));
}

// into = into | from; from is emptied.
bool Merge(CRgn& into, CRgn& from) {
  const bool ok = into.CombineRgn(into, from, RGN_OR) != ERROR;
  from.DeleteObject();
  return ok;
}

}  // namespace

BOOL BuildRegion(const RECT* rects, size_t count, CRgn& out) {
  out.DeleteObject();
  if (count == 0) return out.CreateRectRgn(0, 0, 0, 0);
  // A binary counter of partial regions: slot k holds the union of 2^k
  // leaves, so at most one region per bit of the leaf count is alive.
  constexpr int kSlots = int(sizeof(size_t) * CHAR_BIT);
  CRgn slots[kSlots];
  for (size_t first = 0; first < count; first += kLeafRects) {
    CRgn carry;
    if (!MakeLeaf(rects + first, std::min(kLeafRects, count - first), carry)) return FALSE;
    int k = 0;
    while (slots[k].GetSafeHandle()) {
      // The slot holds the earlier rectangles: merge the carry into it and
      // carry the sum one level up.
      if (!Merge(slots[k], carry)) return FALSE;
      carry.Attach(slots[k].Detach());
      ++k;
    }
    slots[k].Attach(carry.Detach());
  }
  // What is left, from the smallest partial region up.
  CRgn sum;
  for (CRgn& slot : slots) {
    if (!slot.GetSafeHandle()) continue;
    if (!sum.GetSafeHandle()) {
      sum.Attach(slot.Detach());
    } else if (!Merge(sum, slot)) {
      return FALSE;
    }
  }
  return out.Attach(sum.Detach());
}

}  // namespace skinrgn
