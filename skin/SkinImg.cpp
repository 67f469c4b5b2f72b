#include "skin/SkinImg.h"

#include "skin/RegionBuild.h"
#include "vomsa/HostEnv.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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

namespace {

// The rows of a 32-bit DIB section where they lie, top row first, rows
// stride pixels apart; null for any other bitmap (read by copy then). The
// header does not tell reliably which way the rows run, so the order is
// found by reading single rows the documented way and comparing them with
// mirrored rows in memory until a pair differs (a face whose rows mirror
// each other reads the same either way).
const DWORD* DibRows(HBITMAP bitmap, int& width, int& height, ptrdiff_t& stride) {
  DIBSECTION dib{};
  if (::GetObjectW(bitmap, sizeof dib, &dib) != int(sizeof dib) || !dib.dsBm.bmBits) return nullptr;
  if (dib.dsBm.bmBitsPixel != 32 || dib.dsBmih.biCompression != BI_RGB || dib.dsBm.bmWidth <= 0 ||
      dib.dsBm.bmHeight <= 0 || dib.dsBm.bmWidthBytes != dib.dsBm.bmWidth * 4)
    return nullptr;
  ::GdiFlush();  // drawing still queued on the bitmap lands first
  width = dib.dsBm.bmWidth;
  height = dib.dsBm.bmHeight;
  const auto* bits = static_cast<const DWORD*>(dib.dsBm.bmBits);
  const size_t rowBytes = size_t(width) * 4;
  std::vector<DWORD> row(static_cast<size_t>(width));
  BITMAPINFO bi = AfxDib32Info(width, height);
  HDC hdc = ::CreateCompatibleDC(nullptr);
  if (!hdc) return nullptr;
  bool bottomUp = false;
  bool known = false;
  for (int k = 0; k < height / 2 && !known; ++k) {
    const DWORD* first = bits + size_t(k) * size_t(width);
    const DWORD* mirror = bits + size_t(height - 1 - k) * size_t(width);
    if (std::memcmp(first, mirror, rowBytes) == 0) continue;
    // Row k from the top, as GetDIBits gives it for a top-down header.
    if (::GetDIBits(hdc, bitmap, UINT(height - 1 - k), 1, row.data(), &bi, DIB_RGB_COLORS) != 1) break;
    if (std::memcmp(row.data(), first, rowBytes) == 0) {
      known = true;
    } else if (std::memcmp(row.data(), mirror, rowBytes) == 0) {
      known = bottomUp = true;
    } else {
      break;
    }
  }
  ::DeleteDC(hdc);
  bool symmetric = !known;
  for (int k = 0; symmetric && k < height / 2; ++k)
    symmetric =
        std::memcmp(bits + size_t(k) * size_t(width), bits + size_t(height - 1 - k) * size_t(width), rowBytes) == 0;
  if (!known && !symmetric) return nullptr;
  if (!bottomUp) {
    stride = width;
    return bits;
  }
  stride = -ptrdiff_t(width);
  return bits + size_t(height - 1) * size_t(width);
}

}  // namespace

BOOL cnd_SkinImg::MakeRgn(CRgn& rgn) {
  // A DIB section (every face the toolkit makes) is read where it lies:
  // copying a face out costs more than building its region.
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;
  std::vector<DWORD> pixels;
  const DWORD* top = DibRows(Handle(), width, height, stride);
  if (!top) {
    if (!ReadPixels32(pixels, width, height)) return FALSE;
    top = pixels.data();
    stride = width;
  }

  // One rectangle per run of opaque pixels in a row. A row whose runs
  // repeat the row above extends that row's rectangles downwards instead
  // (same region, far fewer rectangles for real skins).
  std::vector<RECT> rects;
  rects.reserve(size_t(height) * 2);
  std::vector<RECT> row;
  size_t bandStart = 0;  // rectangles of the previous row's band
  for (int y = 0; y < height; ++y) {
    const DWORD* line = top + ptrdiff_t(y) * stride;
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
