#include "skin/SkinImg.h"

#include "skin/RegionBuild.h"
#include "vomsa/HostEnv.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(cnd_SkinImg, CObject)

cnd_SkinImg::~cnd_SkinImg() { GiveBack(); }

void cnd_SkinImg::Borrow(IResPackage* lender, HBITMAP bitmap) {
  GiveBack();
  if (!bitmap) return;
  if (!lender) {
    m_owned.Attach(bitmap);  // nobody to give it back to: the image's own
    return;
  }
  lender->AddRef();
  m_pLender = lender;
  m_borrowed.Reset(bitmap);
}

void cnd_SkinImg::GiveBack() {
  m_owned.DeleteObject();
  const HBITMAP bitmap = m_borrowed.GetSafeHandle();
  m_borrowed.Reset();
  IResPackage* lender = m_pLender;
  m_pLender = nullptr;
  if (!lender) return;  // a borrowed bitmap always has its lender
  if (bitmap) lender->FreeResource(bitmap);
  lender->Release();
}

BOOL cnd_SkinImg::Attach(HGDIOBJ hObject) {
  if (!hObject) return FALSE;
  GiveBack();
  return m_owned.Attach(hObject);
}

BOOL cnd_SkinImg::DeleteObject() {
  const BOOL had = Handle() != nullptr;
  GiveBack();
  return had;
}

BOOL cnd_SkinImg::CreateDib32(int nWidth, int nHeight, void** ppBits) {
  GiveBack();
  return m_owned.CreateDib32(nWidth, nHeight, ppBits);
}

HGDIOBJ cnd_SkinImg::Detach() {
  if (m_borrowed.GetSafeHandle()) {
    const HBITMAP bitmap = m_borrowed.GetSafeHandle();
    m_borrowed.Reset();
    if (m_pLender) m_pLender->Release();
    m_pLender = nullptr;
    return bitmap;
  }
  return m_owned.Detach();
}

bool cnd_SkinImg::ReadPixels32(std::vector<DWORD>& pixels, int& width, int& height) const {
  pixels.clear();
  BITMAP bm{};
  if (!GetBitmap(&bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0 || bm.bmWidth > 0x7FFF || bm.bmHeight > 0x7FFF)
    return false;
  width = bm.bmWidth;
  height = bm.bmHeight;
  const size_t count = size_t(width) * size_t(height);
  if (bm.bmBitsPixel == 32 && bm.bmWidthBytes == width * 4) {
    // The skin bitmaps: 32 bits per pixel, rows already 4-byte aligned.
    pixels.resize(count);
    const DWORD bytes = DWORD(count * 4);
    if (DWORD(::GetBitmapBits(Handle(), LONG(bytes), pixels.data())) != bytes) {
      pixels.clear();
      return false;
    }
    return true;
  }
  // Any other depth is converted to 32 bits, top-down.
  BITMAPINFO bi = AfxDib32Info(width, height);
  pixels.resize(count);
  HDC hdc = ::CreateCompatibleDC(nullptr);
  const int lines = hdc ? ::GetDIBits(hdc, Handle(), 0, UINT(height), pixels.data(), &bi, DIB_RGB_COLORS) : 0;
  if (hdc) ::DeleteDC(hdc);
  if (lines != height) {
    pixels.clear();
    return false;
  }
  return true;
}

BOOL cnd_SkinImg::MakeRgn(CRgn& rgn) {
  std::vector<DWORD> pixels;
  int width = 0;
  int height = 0;
  if (!ReadPixels32(pixels, width, height)) return FALSE;

  // One rectangle per run of opaque pixels in a row. A row whose runs
  // repeat the row above extends that row's rectangles downwards instead
  // (same region, far fewer rectangles for real skins).
  std::vector<RECT> rects;
  rects.reserve(size_t(height) * 2);
  std::vector<RECT> row;
  size_t bandStart = 0;  // rectangles of the previous row's band
  for (int y = 0; y < height; ++y) {
    const DWORD* line = pixels.data() + size_t(y) * size_t(width);
    row.clear();
    int x = 0;
    while (x < width) {
      while (x < width && (line[x] & 0x00FFFFFF) == kTransparentRgb) ++x;
      const int start = x;
      while (x < width && (line[x] & 0x00FFFFFF) != kTransparentRgb) ++x;
      if (x > start) row.push_back(RECT{start, y, x, y + 1});
    }
    if (row.empty()) {
      bandStart = rects.size();
      continue;
    }
    const size_t bandSize = rects.size() - bandStart;
    bool same = bandSize == row.size() && bandSize > 0 && rects[bandStart].bottom == y;
    for (size_t i = 0; same && i < row.size(); ++i)
      same = rects[bandStart + i].left == row[i].left && rects[bandStart + i].right == row[i].right;
    if (same) {
      for (size_t i = 0; i < row.size(); ++i) rects[bandStart + i].bottom = y + 1;
    } else {
      bandStart = rects.size();
      rects.insert(rects.end(), row.begin(), row.end());
    }
  }
  return skinrgn::BuildRegion(rects.data(), rects.size(), rgn);
}
