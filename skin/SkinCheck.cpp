/*
 * Check boxes and radio buttons whose faces are painted in code on top of the system button
 * procedure, which keeps handling checking and keys. Each message that makes the system draw its
 * own look is followed by a synchronous repaint, and WM_PAINT and WM_PRINTCLIENT both go through
 * the face painting and then the focus mark. Geometry follows a 96 DPI design scaled through Px,
 * and SetSkinDpi recreates the caption font for a new DPI. The radio button draws its disc from a
 * character pattern and moves the group's tab stop to whichever button gets checked.
 */
#include "skin/SkinCheck.h"

#include "skin/SkinContrast.h"
#include "skin/SkinDpi.h"
#include "skin/SkinFocusMark.h"

namespace {

// Captions longer than this are cut to it, both when drawn and when measured.
constexpr int kMaxCaption = 260;
// Negative font heights ask for the character height in pixels rather than the cell height.
constexpr int kFontPx = 11;

// An opaque ExtTextOutW with no text fills rc with the background colour; the previous colour is
// put back so later text drawing is unaffected.
void FillSolid(HDC hdc, const RECT& rc, COLORREF color) {
  const COLORREF old = ::SetBkColor(hdc, color);
  ::ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  ::SetBkColor(hdc, old);
}

// The system button procedure paints its own look straight onto the screen
// when the state, focus or text changes; these controls paint over it again.
bool SystemPaintsOn(UINT message) {
  switch (message) {
    case BM_SETCHECK:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_UPDATEUISTATE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
      return true;
    default:
      return false;
  }
}

}  // namespace

IMPLEMENT_DYNAMIC(cnd_SkinPaintBtn, CButton)

BEGIN_MESSAGE_MAP(cnd_SkinPaintBtn, CButton)
  ON_WM_PAINT()
  ON_MESSAGE(WM_PRINTCLIENT, &cnd_SkinPaintBtn::OnPrintClient)
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_MESSAGE(WM_GETOBJECT, &cnd_SkinPaintBtn::OnGetObject)
  ON_MESSAGE(WM_GETDLGCODE, &cnd_SkinPaintBtn::OnGetDlgCode)
END_MESSAGE_MAP()

cnd_SkinPaintBtn::cnd_SkinPaintBtn() { m_font.CreateFont(-kFontPx, FW_NORMAL, L"Tahoma", DEFAULT_CHARSET); }

// The font is rebuilt because its height is fixed when it is created; a window that already exists
// is invalidated with erase so the next paint uses the new sizes.
void cnd_SkinPaintBtn::SetSkinDpi(int dpi) {
  m_nDpi = dpi;
  m_font.DeleteObject();
  m_font.CreateFont(-SkinScale(kFontPx, dpi), FW_NORMAL, L"Tahoma", DEFAULT_CHARSET);
  if (m_hWnd) Invalidate(TRUE);
}

int cnd_SkinPaintBtn::Px(int value) const { return SkinScale(value, m_nDpi); }

// Returns width, or the width that fits CaptionLeft plus the measured caption if that is larger: a
// check box at 96 DPI (caption at 16) with a 50 pixel caption needs 66, so 60 becomes 66 while 80
// stays 80. No window or an empty caption returns width unchanged.
int cnd_SkinPaintBtn::FitWidth(int width) {
  wchar_t text[kMaxCaption + 1] = L"";
  if (!m_hWnd || !GetWindowText(text, kMaxCaption + 1)) return width;
  CClientDC dc(this);
  CSaveDC save(dc);
  ::SelectObject(dc, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
  RECT rc{0, 0, 0, 0};
  ::DrawTextW(dc, text, -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  const int needed = CaptionLeft() + int(rc.right);
  return needed > width ? needed : width;
}

LRESULT cnd_SkinPaintBtn::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CButton::WindowProc(message, wParam, lParam);
  // RDW_UPDATENOW paints before WindowProc returns, so the system's own look does not stay on the
  // screen; hidden or destroyed controls are skipped.
  if (SystemPaintsOn(message) && m_hWnd && IsWindowVisible())
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  return result;
}

void cnd_SkinPaintBtn::PaintAll(HDC hdc) {
  Paint(hdc);
  if (!SkinShowsFocusMark(m_hWnd)) return;
  CRect rc;
  GetClientRect(&rc);
  SkinDrawFocusMark(m_hWnd, hdc, rc, m_nDpi);
}

void cnd_SkinPaintBtn::OnPaint() {
  CPaintDC dc(this);
  PaintAll(dc);
}

// Printing (PrintWindow, WM_PRINT) gets the same face as the screen.
LRESULT cnd_SkinPaintBtn::OnPrintClient(WPARAM wParam, LPARAM) {
  PaintAll(reinterpret_cast<HDC>(wParam));
  return 0;
}

LRESULT cnd_SkinPaintBtn::OnGetObject(WPARAM wParam, LPARAM lParam) {
  cnd_AccFacts facts;
  facts.role = AccRole();
  facts.name = AccName(m_hWnd, true);
  facts.description = AccDescription(m_hWnd, true);
  facts.isCheckable = true;
  return SkinAnswerGetObject(m_hWnd, wParam, lParam, facts);
}

LRESULT cnd_SkinPaintBtn::OnGetDlgCode(WPARAM, LPARAM lParam) {
  SkinNoteDialogKey(m_hWnd, lParam);
  return Default();
}

void cnd_SkinPaintBtn::OnMouseMove(UINT nFlags, CPoint point) {
  if (!m_bHover) TrackMouseEvent(TME_LEAVE);  // so that the leave arrives and clears the flag
  m_bHover = TRUE;
  CButton::OnMouseMove(nFlags, point);
}

void cnd_SkinPaintBtn::OnMouseLeave() {
  m_bHover = FALSE;
  CButton::OnMouseLeave();
}

void cnd_SkinPaintBtn::DrawCaption(HDC hdc, RECT rc, COLORREF color) {
  wchar_t text[kMaxCaption + 1] = L"";
  GetWindowText(text, kMaxCaption + 1);
  ::SetTextColor(hdc, color);
  ::SetBkMode(hdc, TRANSPARENT);
  ::SelectObject(hdc, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
  ::DrawTextW(hdc, text, -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

IMPLEMENT_DYNAMIC(cnd_SkinCheckBox, cnd_SkinPaintBtn)

void cnd_SkinCheckBox::Paint(HDC dc) {
  // Declared first, so it is destroyed last: its RestoreDC runs after the pens and brush below are
  // gone, which is why stock objects are selected at the end.
  CSaveDC save(dc);
  CRect rc;
  GetClientRect(&rc);
  FillSolid(dc, rc, m_crBk);

  CPen border(PS_SOLID, Px(1), m_crBoxBorder);
  CBrush fill(m_crBoxFill);
  ::SelectObject(dc, border);
  ::SelectObject(dc, fill);
  ::Rectangle(dc, Px(1), Px(2), Px(13), Px(14));
  CPen inner(PS_SOLID, Px(2), m_bHover ? m_crInnerHover : m_crInner);
  ::SelectObject(dc, inner);
  ::Rectangle(dc, Px(3), Px(4), Px(12), Px(13));

  // The caption rectangle starts three design pixels above the client top, which moves its
  // vertical centre up.
  DrawCaption(dc, CRect(CaptionLeft(), Px(-3), rc.right, rc.bottom - Px(1)), SkinReadableInk(m_crText, m_crBk));

  if (GetCheck() == BST_CHECKED) {
    CPen mark(PS_SOLID, Px(2), m_crCheck);
    ::SelectObject(dc, mark);
    ::MoveToEx(dc, Px(3), Px(7), nullptr);
    ::LineTo(dc, Px(6), Px(10));
    ::MoveToEx(dc, Px(5), Px(10), nullptr);
    ::LineTo(dc, Px(10), Px(5));
    ::SelectObject(dc, ::GetStockObject(BLACK_PEN));  // the pen is deleted next
  }
  // The pens and the brush are deleted after this; select stock objects.
  ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
  ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
}

IMPLEMENT_DYNAMIC(cnd_SkinRadioBtn, cnd_SkinPaintBtn)

const char* const cnd_SkinRadioBtn::kDiscPattern[13] = {
    "...BBAAABB...", "..AAABBBAAA..", ".ABBCCCCCBBA.", "BABCCCCCCCBAB", "BACCCDDDCCCAB",
    "ABCCDDDDDCCBA", "ABCCDDDDDCCBA", "ABCCDDDDDCCBA", "BACCCDDDCCCAB", "BABCCCCCCCBAB",
    ".ABBCCCCCBBA.", "..AAABBBAAA..", "...BBAAABB...",
};

void cnd_SkinRadioBtn::Paint(HDC dc) {
  CSaveDC save(dc);
  CRect rc;
  GetClientRect(&rc);
  FillSolid(dc, rc, m_crBk);

  const bool checked = GetCheck() == BST_CHECKED;
  // Each cell of the 13 by 13 pattern is drawn one design pixel in from the top-left; '.' cells
  // keep the background filled above.
  for (int row = 0; row < 13; ++row) {
    for (int col = 0; col < 13; ++col) {
      COLORREF color;
      switch (kDiscPattern[row][col]) {
        case 'A':
          color = m_crRing;
          break;
        case 'B':
          color = m_crRingEdge;
          break;
        case 'C':
          color = m_bHover ? m_crDiscHover : m_crDisc;
          break;
        case 'D':
          color = checked ? m_crDotChecked : m_crDot;
          break;
        default:
          continue;
      }
      // At 96 DPI one pattern cell is one pixel. Otherwise a block runs from Px(1+col) to
      // Px(2+col), so neighbouring blocks share their edges and leave no gaps whatever Px rounds
      // to.
      if (m_nDpi == 96) {
        ::SetPixelV(dc, 1 + col, 1 + row, color);
      } else {
        // Each pattern pixel becomes a block of whole pixels at the DPI.
        const RECT block{Px(1 + col), Px(1 + row), Px(2 + col), Px(2 + row)};
        FillSolid(dc, block, color);
      }
    }
  }

  DrawCaption(dc, CRect(CaptionLeft(), Px(-3), rc.right, rc.bottom - Px(3)), SkinReadableInk(m_crText, m_crBk));
}

LRESULT cnd_SkinRadioBtn::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Only setting a check triggers this; clearing one leaves the tab stops as they are.
  if (message == BM_SETCHECK && wParam == BST_CHECKED && m_hWnd) {
    HWND parent = ::GetParent(m_hWnd);
    // Walks the group forward from this button until it wraps back to it or the walk ends, and
    // clears WS_TABSTOP only on members that answer as radio buttons, so other controls in the
    // group keep theirs.
    for (HWND other = ::GetNextDlgGroupItem(parent, m_hWnd, FALSE); other && other != m_hWnd;
         other = ::GetNextDlgGroupItem(parent, other, FALSE)) {
      if ((::SendMessageW(other, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) == 0) continue;
      ::SetWindowLongW(other, GWL_STYLE, ::GetWindowLongW(other, GWL_STYLE) & ~WS_TABSTOP);
    }
    ::SetWindowLongW(m_hWnd, GWL_STYLE, ::GetWindowLongW(m_hWnd, GWL_STYLE) | WS_TABSTOP);
  }
  return cnd_SkinPaintBtn::WindowProc(message, wParam, lParam);
}
