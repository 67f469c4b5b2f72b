/*
 * Wraps GDI handles so that each wrapper owns at most one. Every Create method passes its new
 * handle to Attach. Attach deletes any handle already held, stores the new one and raises a
 * process-wide counter; Detach and DeleteObject lower it again. Queries return 0, FALSE or ERROR
 * when nothing is held, instead of passing GDI a null handle. The device-context classes get a DC
 * in their constructor and release it in their destructor.
 */
#include "framework/AfxGdi.h"

#include "framework/AfxWnd.h"

static volatile LONG g_ownedGdiObjects = 0;

// Exchanging 0 for 0 changes nothing, so this is an atomic read of the counter.
LONG AfxGetOwnedGdiObjectCount() { return InterlockedCompareExchange(&g_ownedGdiObjects, 0, 0); }

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
  // A failed creation passes null here and returns FALSE before DeleteObject runs, so the wrapper
  // keeps the object it already held.
  if (!hObject) return FALSE;
  DeleteObject();
  m_hObject = hObject;
  // One increment per stored handle, matched by the single decrement in Detach, so the count
  // equals the handles currently held by wrappers.
  InterlockedIncrement(&g_ownedGdiObjects);
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  if (h) {
    m_hObject = nullptr;
    InterlockedDecrement(&g_ownedGdiObjects);
  }
  return h;
}

BOOL CGdiObject::DeleteObject() {
  // Goes through Detach so the counter drops exactly once; returns FALSE when nothing was held.
  HGDIOBJ h = Detach();
  return h ? ::DeleteObject(h) : FALSE;
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const {
  return m_hObject ? ::GetObjectW(m_hObject, nCount, lpObject) : 0;
}

BOOL CBitmap::CreateCompatibleBitmap(HDC hdc, int nWidth, int nHeight) {
  return Attach(::CreateCompatibleBitmap(hdc, nWidth, nHeight));
}

// At 32 bits per pixel each row is 4 × width bytes and needs no padding: a 100 × 50 image has
// 400-byte rows and 20000 bytes of pixels.
BITMAPINFO AfxDib32Info(int nWidth, int nHeight) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = nWidth;
  bi.bmiHeader.biHeight = -nHeight;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

BOOL CBitmap::CreateDib32(int nWidth, int nHeight, void** ppBits) {
  const BITMAPINFO bi = AfxDib32Info(nWidth, nHeight);
  void* pBits = nullptr;
  // A 32-bit BI_RGB DIB has no colour table, so no DC is needed. The pixel memory belongs to the
  // section and goes away when the bitmap is deleted.
  HBITMAP h = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
  // On failure *ppBits is set to null, so a caller never keeps a pointer from an earlier call.
  if (ppBits) *ppBits = h ? pBits : nullptr;
  return Attach(h);
}

int CBitmap::GetBitmap(BITMAP* pBitMap) const { return GetObject(sizeof(BITMAP), pBitMap); }

DWORD CBitmap::GetBitmapBits(DWORD dwCount, LPVOID lpBits) const {
  return m_hObject ? DWORD(::GetBitmapBits(static_cast<HBITMAP>(m_hObject), LONG(dwCount), lpBits)) : 0;
}

// Yields 0 × 0 when no bitmap is held or GetObject fails.
SIZE CBitmap::GetSize() const {
  BITMAP bm{};
  SIZE size{0, 0};
  if (GetBitmap(&bm)) {
    size.cx = bm.bmWidth;
    size.cy = bm.bmHeight;
  }
  return size;
}

// Same query as CBitmap's, for a handle this object does not own.
int CBitmapView::GetBitmap(BITMAP* pBitMap) const {
  return m_hBitmap ? ::GetObjectW(m_hBitmap, sizeof(BITMAP), pBitMap) : 0;
}

SIZE CBitmapView::GetSize() const {
  BITMAP bm{};
  SIZE size{0, 0};
  if (GetBitmap(&bm)) {
    size.cx = bm.bmWidth;
    size.cy = bm.bmHeight;
  }
  return size;
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
  return Attach(::CreatePen(nPenStyle, nWidth, crColor));
}

// Fields not set here stay zero from the value initialisation: width 0, no escapement, no italic,
// underline or strike-out.
BOOL CFont::CreateFont(int nHeight, int nWeight, const wchar_t* lpszFaceName, BYTE nCharSet) {
  LOGFONTW lf{};
  lf.lfHeight = nHeight;
  lf.lfWeight = nWeight;
  lf.lfCharSet = nCharSet;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  // lstrcpynW copies at most LF_FACESIZE - 1 characters and always adds the terminator, so a long
  // name is cut rather than overflowing. A null name leaves the face empty.
  if (lpszFaceName) lstrcpynW(lf.lfFaceName, lpszFaceName, LF_FACESIZE);
  return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lpLogFont) { return Attach(::CreateFontIndirectW(lpLogFont)); }

BOOL CRgn::CreateRectRgn(int x1, int y1, int x2, int y2) { return Attach(::CreateRectRgn(x1, y1, x2, y2)); }

BOOL CRgn::CreateFromData(const XFORM* lpXForm, DWORD nCount, const RGNDATA* pRgnData) {
  return Attach(::ExtCreateRegion(lpXForm, nCount, pRgnData));
}

// The result is written into this region, so it must already exist; otherwise this returns ERROR
// without calling GDI.
int CRgn::CombineRgn(HRGN hRgn1, HRGN hRgn2, int nCombineMode) {
  return m_hObject ? ::CombineRgn(static_cast<HRGN>(m_hObject), hRgn1, hRgn2, nCombineMode) : ERROR;
}

BOOL CRgn::PtInRegion(int x, int y) const {
  return m_hObject ? ::PtInRegion(static_cast<HRGN>(m_hObject), x, y) : FALSE;
}

int CRgn::GetRgnBox(LPRECT lpRect) const {
  return m_hObject ? ::GetRgnBox(static_cast<HRGN>(m_hObject), lpRect) : ERROR;
}

// m_ps is declared before m_hWnd and m_hDC, so it is already built when BeginPaint fills it. pWnd
// must not be null.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd), m_hDC(::BeginPaint(m_hWnd, &m_ps)) {}

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }

// A null pWnd gives a null HWND, and GetDC(nullptr) returns the screen DC; the destructor releases
// it with the same null HWND.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr), m_hDC(::GetDC(m_hWnd)) {}

CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
}

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr), m_hDC(::GetWindowDC(m_hWnd)) {}

CWindowDC::~CWindowDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
}
