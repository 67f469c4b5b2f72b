/*
 * An edit control that removes the system border and draws its own one-pixel border in m_crBorder.
 * The border is redrawn on non-client paint, printing, focus changes, colour requests and mouse
 * hover or leave. Accessibility queries get the text role, with protected and read-only flags
 * taken from the styles, and the control can re-make its font for another DPI.
 */
#include "skin/SkinEdit.h"

#include "skin/SkinContrast.h"
#include "skin/SkinDpi.h"
#include "skin/SkinFocusMark.h"

namespace {
constexpr int kTemplateFontPx = 11;  // "MS Shell Dlg", 8 points, at 96 DPI
}

IMPLEMENT_DYNAMIC(cnd_SkinEdit, CEdit)

BEGIN_MESSAGE_MAP(cnd_SkinEdit, CEdit)
  ON_WM_NCPAINT()
  ON_MESSAGE(WM_PRINT, &cnd_SkinEdit::OnPrint)
  ON_CONTROL_REFLECT(EN_SETFOCUS, &cnd_SkinEdit::OnReflectFocus)
  ON_CONTROL_REFLECT(EN_KILLFOCUS, &cnd_SkinEdit::OnReflectFocus)
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEMOVE()
  ON_WM_CHAR()
  ON_MESSAGE(WM_GETOBJECT, &cnd_SkinEdit::OnGetObject)
  ON_MESSAGE(WM_GETDLGCODE, &cnd_SkinEdit::OnGetDlgCode)
END_MESSAGE_MAP()

cnd_SkinEdit::cnd_SkinEdit() { m_brBk.CreateSolidBrush(m_crBk); }

// The current font's LOGFONT is kept and only its height changes, to the negative scaled design
// height (a character height in pixels). An unchanged height returns early, so no new font is
// made.
void cnd_SkinEdit::SetSkinDpi(int dpi) {
  if (!m_hWnd) return;
  HFONT current = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  if (!current || !::GetObjectW(current, sizeof lf, &lf)) return;
  const int height = -SkinScale(kTemplateFontPx, dpi);
  if (lf.lfHeight == height) return;
  lf.lfHeight = height;
  // A zero width lets the width follow the new height.
  lf.lfWidth = 0;
  CFont font;
  if (!font.CreateFontIndirect(&lf)) return;
  // The new font is handed to the control before the old m_font is deleted, so the control never
  // holds a deleted font handle.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font.GetSafeHandle()), TRUE);
  m_font.DeleteObject();
  m_font.Attach(font.Detach());
}

// The brush is re-made so that CtlColor paints with the new colour.
void cnd_SkinEdit::SetBkColor(COLORREF crBk) {
  m_crBk = crBk;
  m_brBk.DeleteObject();
  m_brBk.CreateSolidBrush(crBk);
}

BOOL cnd_SkinEdit::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style &= ~WS_BORDER;  // the flat border replaces the system's
  return CEdit::PreCreateWindow(cs);
}

void cnd_SkinEdit::DrawBorder() {
  if (!m_bBorder || !m_hWnd) return;
  CWindowDC dc(this);
  if (dc) DrawBorder(dc);
}

// The corners lie at width-1 and height-1: for a 100 by 20 window the lines run (0,0), (99,0),
// (99,19), (0,19) and back to (0,0).
void cnd_SkinEdit::DrawBorder(HDC dc) {
  if (!m_bBorder || !m_hWnd) return;
  CRect rc;
  GetWindowRect(&rc);
  const int w = rc.Width() - 1;
  const int h = rc.Height() - 1;
  CPen pen(PS_SOLID, 1, m_crBorder);
  CSelectObject select(dc, pen);
  ::MoveToEx(dc, 0, 0, nullptr);
  ::LineTo(dc, w, 0);
  ::LineTo(dc, w, h);
  ::LineTo(dc, 0, h);
  ::LineTo(dc, 0, 0);
}

void cnd_SkinEdit::OnNcPaint() {
  // Default painting runs only for an edit with WS_VSCROLL whose page is larger than 1; the border
  // is then drawn over it.
  if (GetStyle() & WS_VSCROLL) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_PAGE;
    if (::GetScrollInfo(m_hWnd, SB_VERT, &si) && si.nPage > 1) Default();  // draw the scroll bar
  }
  DrawBorder();
}

// Printing (PrintWindow) shows the same border as the screen.
LRESULT cnd_SkinEdit::OnPrint(WPARAM wParam, LPARAM lParam) {
  HDC hdc = reinterpret_cast<HDC>(wParam);
  LRESULT result;
  {
    CSaveDC save(hdc);  // the edit's own printing leaves its clipping behind
    result = Default();
  }
  // The border is drawn only after the saved state is restored, and only when the non-client area
  // was asked for.
  if (lParam & PRF_NONCLIENT) DrawBorder(hdc);
  return result;
}

void cnd_SkinEdit::OnReflectFocus() { DrawBorder(); }

HBRUSH cnd_SkinEdit::CtlColor(HDC hdc, UINT) {
  DrawBorder();
  ::SetTextColor(hdc, SkinReadableInk(m_crText, m_crBk));
  ::SetBkColor(hdc, m_crBk);
  ::SetBkMode(hdc, TRANSPARENT);
  return m_brBk;
}

void cnd_SkinEdit::OnMouseHover(UINT, CPoint) { DrawBorder(); }

void cnd_SkinEdit::OnMouseLeave() { DrawBorder(); }

void cnd_SkinEdit::OnMouseMove(UINT nFlags, CPoint point) {
  // Tracking is re-armed on each move, so hover and leave keep reaching the border redraw.
  TrackMouseEvent(TME_HOVER | TME_LEAVE, 0);
  CEdit::OnMouseMove(nFlags, point);
}

void cnd_SkinEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  Invalidate(TRUE);
  CEdit::OnChar(nChar, nRepCnt, nFlags);
}

LRESULT cnd_SkinEdit::OnGetObject(WPARAM wParam, LPARAM lParam) {
  cnd_AccFacts facts;
  facts.role = kAccRoleText;
  facts.name = AccName(m_hWnd);
  facts.description = GetAccDescription();
  facts.isProtected = (GetStyle() & ES_PASSWORD) != 0;
  facts.isReadOnly = (GetStyle() & ES_READONLY) != 0;
  return SkinAnswerGetObject(m_hWnd, wParam, lParam, facts);
}

LRESULT cnd_SkinEdit::OnGetDlgCode(WPARAM, LPARAM lParam) {
  // A navigation key turns on the dialog's focus marks before the default dialog code is returned.
  SkinNoteDialogKey(m_hWnd, lParam);
  return Default();
}
