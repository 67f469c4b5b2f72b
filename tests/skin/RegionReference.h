#pragma once
// The region of a 32-bit skin built the plain way: one CombineRgn per run of
// non-magenta pixels. The tests use it as the reference, the benchmark as the
// construction to compare with.
#include <windows.h>

inline HRGN CombineRgnPerRun(const DWORD* px, int w, int h) {
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && (px[size_t(y) * w + x] & 0xFFFFFF) == 0xFF00FF) ++x;
      const int start = x;
      while (x < w && (px[size_t(y) * w + x] & 0xFFFFFF) != 0xFF00FF) ++x;
      if (x > start) {
        HRGN run = CreateRectRgn(start, y, x, y + 1);
        CombineRgn(rgn, rgn, run, RGN_OR);
        DeleteObject(run);
      }
    }
  }
  return rgn;
}
