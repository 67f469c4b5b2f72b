/*
 * Static text control that paints its own caption: a solid brush fills the client area, and the
 * text is drawn in a font scaled to the control's DPI, in ink that SkinReadableInk picks against
 * the background. OnPaint and WM_PRINTCLIENT share Paint, and the reflected CtlColor hands out the
 * same brush and colours. With SS_NOTIFY the control works as a link: it becomes a tab stop, and
 * releasing Space over it sends STN_CLICKED to the parent. m_bSpaceDown ties that release to a
 * press made here and is cleared on each focus change.
 */
#include "skin/SkinStatic.h"

#include <cwchar>

#include "skin/SkinContrast.h"
#include "skin/SkinDpi.h"
#include "skin/SkinFocusMark.h"

namespace {
// Caption height at the designed 96 DPI; the constructor uses it as is, SetSkinDpi scales it.
constexpr int kFontPx = 11;
}

// Key, character and focus messages go through ON_MESSAGE, so the handlers get the raw wParam and
// can return 0 to swallow them; the parent's WM_CTLCOLORSTATIC comes back here as CtlColor.
IMPLEMENT_DYNAMIC(cnd_SkinStatic, CStatic)

BEGIN_MESSAGE_MAP(cnd_SkinStatic, CStatic)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_PAINT()
  ON_MESSAGE(WM_PRINTCLIENT, &cnd_SkinStatic::OnPrintClient)
  ON_WM_CTLCOLOR_REFLECT()
  ON_MESSAGE(WM_KEYDOWN, &cnd_SkinStatic::OnKeyDown)
  ON_MESSAGE(WM_KEYUP, &cnd_SkinStatic::OnKeyUp)
  ON_MESSAGE(WM_CHAR, &cnd_SkinStatic::OnChar)
  ON_MESSAGE(WM_SETFOCUS, &cnd_SkinStatic::OnFocusChange)
  ON_MESSAGE(WM_KILLFOCUS, &cnd_SkinStatic::OnFocusChange)
  ON_MESSAGE(WM_GETOBJECT, &cnd_SkinStatic::OnGetObject)
  ON_MESSAGE(WM_GETDLGCODE, &cnd_SkinStatic::OnGetDlgCode)
END_MESSAGE_MAP()

cnd_SkinStatic::cnd_SkinStatic() {
  m_brBk.CreateSolidBrush(m_crBk);
  m_font.CreateFont(-kFontPx, FW_NORMAL, L"Tahoma", DEFAULT_CHARSET);
}

// Rebuilds the font at the new size and keeps dpi for the focus mark; the repaint waits for a
// window, so this may be called before creation.
void cnd_SkinStatic::SetSkinDpi(int dpi) {
  m_nDpi = dpi;
  m_font.DeleteObject();
  m_font.CreateFont(-SkinScale(kFontPx, dpi), FW_NORMAL, L"Tahoma", DEFAULT_CHARSET);
  if (m_hWnd) Invalidate(TRUE);
}

void cnd_SkinStatic::SetBkColor(COLORREF crBk) {
  m_crBk = crBk;
  m_brBk.DeleteObject();
  m_brBk.CreateSolidBrush(crBk);
}

// Measures a single-line caption with the font Paint uses and the same prefix rule. An empty
// caption, a multi-line one or a missing window returns width unchanged. E.g. a 130-pixel caption
// gives 130 for width 120 and 150 for width 150.
int cnd_SkinStatic::FitWidth(int width) {
  wchar_t text[261] = L"";
  if (!m_hWnd || !GetWindowText(text, 261) || wcschr(text, L'\n')) return width;
  CClientDC dc(this);
  CSaveDC save(dc);
  ::SelectObject(dc, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
  // Starting at zero makes rc.right the caption's width after DT_CALCRECT.
  RECT rc{0, 0, 0, 0};
  ::DrawTextW(dc, text, -1, &rc, DT_CALCRECT | DT_SINGLELINE | (m_nFormat & DT_NOPREFIX));
  return rc.right > width ? int(rc.right) : width;
}

void cnd_SkinStatic::PreSubclassWindow() {
  CStatic::PreSubclassWindow();
  if (GetStyle() & SS_NOPREFIX) m_nFormat |= DT_NOPREFIX;
  // A link is reached with Tab like a button.
  if (IsLink()) ModifyStyle(0, WS_TABSTOP);
}

bool cnd_SkinStatic::IsLink() const { return m_hWnd && (GetStyle() & SS_NOTIFY); }

// Swallows the press on a link; key repeats only set the flag again.
LRESULT cnd_SkinStatic::OnKeyDown(WPARAM wParam, LPARAM) {
  if (wParam == VK_SPACE && IsLink()) {
    m_bSpaceDown = true;
    return 0;
  }
  return Default();
}

// Acting only on a press recorded here keeps a Space pressed before focus arrived from clicking on
// its release.
LRESULT cnd_SkinStatic::OnKeyUp(WPARAM wParam, LPARAM) {
  if (wParam == VK_SPACE && IsLink() && m_bSpaceDown) {
    // Space follows the link as a click does, on release as a button is
    // pressed: the parent hears STN_CLICKED.
    m_bSpaceDown = false;
    if (HWND parent = ::GetParent(m_hWnd))
      ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), STN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
    return 0;
  }
  return Default();
}

LRESULT cnd_SkinStatic::OnChar(WPARAM wParam, LPARAM) {
  if (wParam == L' ' && IsLink()) return 0;  // the key's character: the link has used the key
  return Default();
}

// Default runs first so the focus state is current when the repaint draws or drops the mark.
LRESULT cnd_SkinStatic::OnFocusChange(WPARAM, LPARAM) {
  m_bSpaceDown = false;
  const LRESULT result = Default();
  if (m_hWnd) Invalidate(FALSE);  // the focus mark comes or goes
  return result;
}

LRESULT cnd_SkinStatic::OnGetObject(WPARAM wParam, LPARAM lParam) {
  cnd_AccFacts facts;
  facts.role = IsLink() ? kAccRoleLink : kAccRoleStaticText;
  facts.name = AccName(m_hWnd, true);
  facts.description = AccDescription(m_hWnd, true);
  facts.isReadOnly = !IsLink();
  return SkinAnswerGetObject(m_hWnd, wParam, lParam, facts);
}

LRESULT cnd_SkinStatic::OnGetDlgCode(WPARAM, LPARAM lParam) {
  SkinNoteDialogKey(m_hWnd, lParam);
  return Default();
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

// wParam is the target DC; sharing Paint makes the printed image match the screen.
LRESULT cnd_SkinStatic::OnPrintClient(WPARAM wParam, LPARAM) {
  Paint(reinterpret_cast<HDC>(wParam));
  return 0;
}

// The whole client rect is filled first, so the transparent text lands on fresh background; the
// focus mark goes on last, over the text.
void cnd_SkinStatic::Paint(HDC dc) {
  CSaveDC save(dc);
  wchar_t text[261] = L"";
  GetWindowText(text, 261);
  CRect rc;
  GetClientRect(&rc);
  ::SetTextColor(dc, SkinReadableInk(m_crText, m_crBk));
  ::SetBkMode(dc, TRANSPARENT);
  ::SelectObject(dc, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
  ::FillRect(dc, &rc, m_brBk);
  ::DrawTextW(dc, text, -1, &rc, m_nFormat);
  if (SkinShowsFocusMark(m_hWnd)) SkinDrawFocusMark(m_hWnd, dc, rc, m_nDpi);
}

// The brush returned stays owned by the control and must live as long as the window.
HBRUSH cnd_SkinStatic::CtlColor(HDC hdc, UINT) {
  ::SetTextColor(hdc, SkinReadableInk(m_crText, m_crBk));
  ::SetBkColor(hdc, m_crBk);
  ::SetBkMode(hdc, TRANSPARENT);
  return m_brBk;
}
