/*
 * Bitmap push buttons made owner-draw, so the system calls DrawItem, which copies one cell of the
 * face strip chosen from the item state and the hover flag. The first mouse move sets the hover
 * flag, asks for a leave message and notifies the parent through WM_NOTIFY; the leave notifies
 * again and clears the flag. Double-clicks are replayed as presses, and accessibility and
 * dialog-key queries go to the shared skin helpers. The close-button variant sends BN_CLICKED
 * itself on button-up and then hands the focus back to the window that had it.
 */
#include "skin/SkinBtn.h"

#include "skin/SkinDlg.h"
#include "skin/SkinFocusMark.h"

IMPLEMENT_DYNAMIC(cnd_SkinBtn, CButton)

BEGIN_MESSAGE_MAP(cnd_SkinBtn, CButton)
  ON_WM_CREATE()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDBLCLK()
  ON_MESSAGE(WM_GETOBJECT, &cnd_SkinBtn::OnGetObject)
  ON_MESSAGE(WM_GETDLGCODE, &cnd_SkinBtn::OnGetDlgCode)
END_MESSAGE_MAP()

cnd_SkinBtn::cnd_SkinBtn() : m_hCursor(::LoadCursorW(nullptr, IDC_HAND)) {}

void cnd_SkinBtn::MakeOwnerDraw() {
  // Only the low word holds button styles; the type bits are cleared so BS_OWNERDRAW replaces the
  // push, check or radio type instead of mixing with it, and TRUE repaints the button.
  const UINT style = (GetStyle() & 0xFFFF & ~UINT(BS_TYPEMASK)) | BS_OWNERDRAW;
  SetButtonStyle(style, TRUE);
}

// Covers a button attached to an existing window, as from a dialog template; OnCreate covers one
// created in code.
void cnd_SkinBtn::PreSubclassWindow() {
  CButton::PreSubclassWindow();
  MakeOwnerDraw();
}

int cnd_SkinBtn::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  const int result = CButton::OnCreate(lpCreateStruct);
  if (result == -1) return -1;
  MakeOwnerDraw();
  return result;
}

// A fast second click arrives as a double-click, which an owner-drawn button
// would report as BN_DOUBLECLICKED; treating it as a press gives two clicks.
// The BUTTON class itself keeps CS_DBLCLKS, so other buttons are unaffected.
void cnd_SkinBtn::OnLButtonDblClk(UINT nFlags, CPoint point) {
  DefWindowProc(WM_LBUTTONDOWN, nFlags, MAKELPARAM(point.x, point.y));
}

int cnd_SkinBtn::CellForState(UINT itemState) const {
  // Disabled wins over pressed, and pressed over hover: a disabled button under the pointer still
  // shows cell 3.
  if (itemState & ODS_DISABLED) return 3;
  if (itemState & ODS_SELECTED) return 2;
  return m_bHover ? 1 : 0;
}

void cnd_SkinBtn::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  if (!m_imgStrip.GetSafeHandle()) return;
  const SIZE strip = m_imgStrip.GetSize();
  // With a strip 200 pixels wide each cell is 40, so the pressed cell (2) starts at x = 80.
  const int cellWidth = strip.cx / 5;
  const int srcX = CellForState(lpDrawItemStruct->itemState) * cellWidth;
  CRect rc;
  GetClientRect(&rc);
  HDC hdc = lpDrawItemStruct->hDC;
  CCompatibleDC memDC(hdc);
  CSelectObject select(memDC, m_imgStrip.GetSafeHandle());
  if (m_bScaled)
    ::StretchBlt(hdc, 0, 0, rc.Width(), rc.Height(), memDC, srcX, 0, cellWidth, strip.cy, SRCCOPY);
  else
    ::BitBlt(hdc, 0, 0, rc.Width(), rc.Height(), memDC, srcX, 0, SRCCOPY);
  if (SkinShowsFocusMark(m_hWnd)) SkinDrawFocusMark(m_hWnd, hdc, rc, cnd_SkinDlg::DpiOf(m_hWnd));
}

LRESULT cnd_SkinBtn::OnGetObject(WPARAM wParam, LPARAM lParam) {
  cnd_AccFacts facts;
  facts.role = kAccRolePushButton;
  facts.name = AccName(m_hWnd);
  facts.description = GetAccDescription();
  return SkinAnswerGetObject(m_hWnd, wParam, lParam, facts);
}

LRESULT cnd_SkinBtn::OnGetDlgCode(WPARAM, LPARAM lParam) {
  SkinNoteDialogKey(m_hWnd, lParam);
  return Default();
}

BOOL cnd_SkinBtn::OnEraseBkgnd(HDC) {
  // The strip covers the whole button: paint it at once instead of erasing.
  Invalidate(FALSE);
  UpdateWindow();
  return TRUE;
}

// Sent synchronously, so the parent handles it before the flag changes; on leave it still sees
// m_bHover set.
void cnd_SkinBtn::NotifyHover(int nEnter) {
  HWND hParent = ::GetParent(m_hWnd);
  if (!hParent) return;
  stSkinBtnHover nm{};
  nm.hdr.hwndFrom = m_hWnd;
  nm.hdr.idFrom = UINT_PTR(GetDlgCtrlID());
  nm.hdr.code = NM_SKINBTN_HOVER;
  nm.nEnter = nEnter;
  ::SendMessageW(hParent, WM_NOTIFY, WPARAM(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&nm));
}

void cnd_SkinBtn::OnMouseMove(UINT nFlags, CPoint point) {
  if (!m_bHover) {
    m_bHover = true;
    Invalidate(FALSE);
    // Only the first move after entering asks for WM_MOUSELEAVE, so one leave message follows each
    // entry.
    TrackMouseEvent(TME_LEAVE);
    NotifyHover(1);
  }
  ::SetCursor(m_hCursor);
  CButton::OnMouseMove(nFlags, point);
}

void cnd_SkinBtn::OnMouseLeave() {
  NotifyHover(0);
  m_bHover = false;
  Invalidate(FALSE);
}

IMPLEMENT_DYNAMIC(cnd_SkinSysBtn, cnd_SkinBtn)

BEGIN_MESSAGE_MAP(cnd_SkinSysBtn, cnd_SkinBtn)
  ON_WM_SETFOCUS()
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

void cnd_SkinSysBtn::OnSetFocus(CWnd* pOldWnd) {
  // Remembered on every focus gain so OnLButtonUp can hand the focus back.
  m_hPrevFocus = pOldWnd ? pOldWnd->m_hWnd : nullptr;
  cnd_SkinBtn::OnSetFocus(pOldWnd);
}

void cnd_SkinSysBtn::OnLButtonUp(UINT nFlags, CPoint point) {
  CRect rc;
  GetClientRect(&rc);
  // ContainsInclusive also accepts points on the right and bottom edges, which a plain
  // point-in-rectangle test excludes.
  if (rc.ContainsInclusive(point)) {
    // Exactly one click per release: the button's own click (which would
    // follow for a release strictly inside) is dropped by ending the press.
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    HWND hParent = ::GetParent(m_hWnd);
    if (hParent)
      ::SendMessageW(hParent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
    if (!m_hWnd) return;  // the click closed the window
  }
  if (m_hPrevFocus && ::IsWindow(m_hPrevFocus)) ::SetFocus(m_hPrevFocus);
  CButton::OnLButtonUp(nFlags, point);
}
