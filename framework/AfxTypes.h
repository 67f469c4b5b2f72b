#pragma once
// Small value types of the window layer: points, sizes and rectangles that
// are the Win32 structures with a few conveniences.
#include <windows.h>

class CPoint : public POINT {
public:
  CPoint() {
    x = 0;
    y = 0;
  }
  CPoint(int ix, int iy) {
    x = ix;
    y = iy;
  }
  CPoint(POINT p) {
    x = p.x;
    y = p.y;
  }
};

class CSize : public SIZE {
public:
  CSize() {
    cx = 0;
    cy = 0;
  }
  CSize(int w, int h) {
    cx = w;
    cy = h;
  }
};

class CRect : public RECT {
public:
  CRect() { left = top = right = bottom = 0; }
  CRect(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  CRect(const RECT& r) {
    left = r.left;
    top = r.top;
    right = r.right;
    bottom = r.bottom;
  }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // Inside test with the right and bottom edges included.
  bool ContainsInclusive(POINT p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};
