#include "skin/SkinStatic.h"

#include <cwchar>

#include "skin/SkinDpi.h"

namespace {
constexpr int kFontPx = 11;
}

IMPLEMENT_DYNAMIC(cnd_SkinStatic, CStatic)

BEGIN_MESSAGE_MAP(cnd_SkinStatic, CStatic)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_PAINT()
  ON_MESSAGE(WM_PRINTCLIENT, &cnd_SkinStatic::OnPrintClient)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

cnd_SkinStatic::cnd_SkinStatic() {
  m_brBk.CreateSolidBrush(m_crBk);
  m_font.CreateFont(-kFontPx, FW_NORMAL, L"Tahoma", DEFAULT_CHARSET);
}

void cnd_SkinStatic::SetSkinDpi(int dpi) {
  m_font.DeleteObject();
  m_font.CreateFont(-SkinScale(kFontPx, dpi), FW_NORMAL, L"Tahoma", DEFAULT_CHARSET);
  if (m_hWnd) Invalidate(TRUE);
}

void cnd_SkinStatic::SetBkColor(COLORREF crBk) {
  m_crBk = crBk;
  m_brBk.DeleteObject();
  m_brBk.CreateSolidBrush(crBk);
}

int cnd_SkinStatic::FitWidth(int width) {
  wchar_t text[261] = L"";
  if (!m_hWnd || !GetWindowText(text, 261) || wcschr(text, L'\n')) return width;
  CClientDC dc(this);
  CSaveDC save(dc);
  ::SelectObject(dc, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
  RECT rc{0, 0, 0, 0};
  ::DrawTextW(dc, text, -1, &rc, DT_CALCRECT | DT_SINGLELINE | (m_nFormat & DT_NOPREFIX));
  return rc.right > width ? int(rc.right) : width;
}

void cnd_SkinStatic::PreSubclassWindow() {
  CStatic::PreSubclassWindow();
  if (GetStyle() & SS_NOPREFIX) m_nFormat |= DT_NOPREFIX;
}

void cnd_SkinStatic::OnMouseMove(UINT nFlags, CPoint point) {
  ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  CStatic::OnMouseMove(nFlags, point);
}

void cnd_SkinStatic::OnLButtonDown(UINT nFlags, CPoint point) {
  ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  CStatic::OnLButtonDown(nFlags, point);
}

void cnd_SkinStatic::OnPaint() {
  CPaintDC dc(this);
  Paint(dc);
}

LRESULT cnd_SkinStatic::OnPrintClient(WPARAM wParam, LPARAM) {
  Paint(reinterpret_cast<HDC>(wParam));
  return 0;
}

void cnd_SkinStatic::Paint(HDC dc) {
  CSaveDC save(dc);
  wchar_t text[261] = L"";
  GetWindowText(text, 261);
  CRect rc;
  GetClientRect(&rc);
  ::SetTextColor(dc, m_crText);
  ::SetBkMode(dc, TRANSPARENT);
  ::SelectObject(dc, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
  ::FillRect(dc, &rc, m_brBk);
  ::DrawTextW(dc, text, -1, &rc, m_nFormat);
}

HBRUSH cnd_SkinStatic::CtlColor(HDC hdc, UINT) {
  ::SetTextColor(hdc, m_crText);
  ::SetBkColor(hdc, m_crBk);
  ::SetBkMode(hdc, TRANSPARENT);
  return m_brBk;
}
