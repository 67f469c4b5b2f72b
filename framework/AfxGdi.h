#pragma once
// Owning wrappers of GDI objects and scoped device contexts. A wrapper deletes
// the object it holds when it is destroyed; Detach hands the object (and the
// duty to delete it) to the caller.
#include <windows.h>

#include "framework/AfxObject.h"

class CWnd;

// Header of a 32 bits-per-pixel top-down DIB of the given size.
BITMAPINFO AfxDib32Info(int nWidth, int nHeight);

// Number of GDI objects currently owned by wrappers of this module (created
// or attached, not yet deleted or detached). Tests use it to find leaks.
LONG AfxGetOwnedGdiObjectCount();

class CGdiObject : public CObject {
  DECLARE_DYNAMIC(CGdiObject)
public:
  ~CGdiObject() override;

  HGDIOBJ m_hObject = nullptr;

  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  BOOL Attach(HGDIOBJ hObject);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  int GetObject(int nCount, LPVOID lpObject) const;

protected:
  CGdiObject() = default;
};

class CBitmap : public CGdiObject {
  DECLARE_DYNAMIC(CBitmap)
public:
  CBitmap() = default;
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }

  BOOL CreateCompatibleBitmap(HDC hdc, int nWidth, int nHeight);
  // A 32 bits-per-pixel top-down DIB section; *ppBits receives its pixels.
  BOOL CreateDib32(int nWidth, int nHeight, void** ppBits = nullptr);
  int GetBitmap(BITMAP* pBitMap) const;
  DWORD GetBitmapBits(DWORD dwCount, LPVOID lpBits) const;
  SIZE GetSize() const;
};

// A bitmap handle its holder does not own (one lent by the resource package,
// say): it reads and selects the bitmap, and has no way to delete it. The
// owning counterpart is CBitmap.
class CBitmapView {
public:
  CBitmapView() = default;
  explicit CBitmapView(HBITMAP hBitmap) : m_hBitmap(hBitmap) {}
  HBITMAP GetSafeHandle() const { return m_hBitmap; }
  operator HBITMAP() const { return m_hBitmap; }
  int GetBitmap(BITMAP* pBitMap) const;
  SIZE GetSize() const;
  // Points the view at another bitmap (or at none); the old one is untouched.
  void Reset(HBITMAP hBitmap = nullptr) { m_hBitmap = hBitmap; }

private:
  HBITMAP m_hBitmap = nullptr;
};

class CBrush : public CGdiObject {
  DECLARE_DYNAMIC(CBrush)
public:
  CBrush() = default;
  explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
  BOOL CreateSolidBrush(COLORREF crColor);
};

class CPen : public CGdiObject {
  DECLARE_DYNAMIC(CPen)
public:
  CPen() = default;
  CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
  operator HPEN() const { return static_cast<HPEN>(m_hObject); }
  BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
};

class CFont : public CGdiObject {
  DECLARE_DYNAMIC(CFont)
public:
  CFont() = default;
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
  // The fields that matter here; the others take their defaults.
  BOOL CreateFont(int nHeight, int nWeight, const wchar_t* lpszFaceName, BYTE nCharSet = DEFAULT_CHARSET);
  BOOL CreateFontIndirect(const LOGFONTW* lpLogFont);
};

class CRgn : public CGdiObject {
  DECLARE_DYNAMIC(CRgn)
public:
  CRgn() = default;
  operator HRGN() const { return static_cast<HRGN>(m_hObject); }
  BOOL CreateRectRgn(int x1, int y1, int x2, int y2);
  // Builds a region from region data in one call (ExtCreateRegion).
  BOOL CreateFromData(const XFORM* lpXForm, DWORD nCount, const RGNDATA* pRgnData);
  int CombineRgn(HRGN hRgn1, HRGN hRgn2, int nCombineMode);
  BOOL PtInRegion(int x, int y) const;
  int GetRgnBox(LPRECT lpRect) const;
};

// Device contexts for the duration of a scope.
class CPaintDC {
public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  operator HDC() const { return m_hDC; }
  PAINTSTRUCT m_ps{};

private:
  HWND m_hWnd;
  HDC m_hDC;
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
};

class CClientDC {
public:
  explicit CClientDC(CWnd* pWnd);
  ~CClientDC();
  operator HDC() const { return m_hDC; }

private:
  HWND m_hWnd;
  HDC m_hDC;
  CClientDC(const CClientDC&) = delete;
  CClientDC& operator=(const CClientDC&) = delete;
};

class CWindowDC {
public:
  explicit CWindowDC(CWnd* pWnd);
  ~CWindowDC();
  operator HDC() const { return m_hDC; }

private:
  HWND m_hWnd;
  HDC m_hDC;
  CWindowDC(const CWindowDC&) = delete;
  CWindowDC& operator=(const CWindowDC&) = delete;
};

// A memory DC compatible with another DC (CreateCompatibleDC / DeleteDC).
class CCompatibleDC {
public:
  explicit CCompatibleDC(HDC hdcRef) : m_hDC(::CreateCompatibleDC(hdcRef)) {}
  ~CCompatibleDC() {
    if (m_hDC) ::DeleteDC(m_hDC);
  }
  operator HDC() const { return m_hDC; }

private:
  HDC m_hDC;
  CCompatibleDC(const CCompatibleDC&) = delete;
  CCompatibleDC& operator=(const CCompatibleDC&) = delete;
};

// Selects an object into a DC and selects the previous one back at scope end.
class CSelectObject {
public:
  CSelectObject(HDC hdc, HGDIOBJ hObject) : m_hDC(hdc), m_hOld(hObject ? ::SelectObject(hdc, hObject) : nullptr) {}
  ~CSelectObject() {
    if (m_hOld) ::SelectObject(m_hDC, m_hOld);
  }

private:
  HDC m_hDC;
  HGDIOBJ m_hOld;
  CSelectObject(const CSelectObject&) = delete;
  CSelectObject& operator=(const CSelectObject&) = delete;
};

// Saves the DC state (SaveDC) and restores it at scope end.
class CSaveDC {
public:
  explicit CSaveDC(HDC hdc) : m_hDC(hdc), m_nSaved(::SaveDC(hdc)) {}
  ~CSaveDC() {
    if (m_nSaved) ::RestoreDC(m_hDC, m_nSaved);
  }

private:
  HDC m_hDC;
  int m_nSaved;
  CSaveDC(const CSaveDC&) = delete;
  CSaveDC& operator=(const CSaveDC&) = delete;
};
