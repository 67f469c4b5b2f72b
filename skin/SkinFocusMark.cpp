#include "skin/SkinFocusMark.h"

#include "skin/SkinColor.h"
#include "skin/SkinContrast.h"
#include "skin/SkinDpi.h"

namespace {

// Set on the top-level dialog once the keyboard has moved the focus.
constexpr wchar_t kMarksProp[] = L"cnd.SkinFocusMarks";

bool IsNavigationKey(WPARAM key) {
  switch (key) {
    case VK_TAB:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      return true;
    default:
      return false;
  }
}

HWND DialogOf(HWND hWnd) { return hWnd ? ::GetAncestor(hWnd, GA_ROOT) : nullptr; }

void FillBand(HDC hdc, const RECT& rc, COLORREF color) {
  const COLORREF old = ::SetBkColor(hdc, color);
  ::ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  ::SetBkColor(hdc, old);
}

// A ring of the given thickness just inside rc.
void Ring(HDC hdc, const RECT& rc, int width, COLORREF color) {
  FillBand(hdc, RECT{rc.left, rc.top, rc.right, rc.top + width}, color);
  FillBand(hdc, RECT{rc.left, rc.bottom - width, rc.right, rc.bottom}, color);
  FillBand(hdc, RECT{rc.left, rc.top, rc.left + width, rc.bottom}, color);
  FillBand(hdc, RECT{rc.right - width, rc.top, rc.right, rc.bottom}, color);
}

// The part of rc (client coordinates of hCtrl) that the parents' client
// areas leave visible. A control that reaches past its page's edge is cut
// off there; a ring round all of it would lose the sides beyond the edge.
RECT VisiblePart(HWND hCtrl, const RECT& rc) {
  RECT part = rc;
  for (HWND wnd = hCtrl; wnd && (::GetWindowLongW(wnd, GWL_STYLE) & WS_CHILD);) {
    HWND parent = ::GetParent(wnd);
    RECT area;
    if (!parent || !::GetClientRect(parent, &area)) break;
    ::MapWindowPoints(parent, hCtrl, reinterpret_cast<POINT*>(&area), 2);
    if (!::IntersectRect(&part, &part, &area)) return RECT{0, 0, 0, 0};
    wnd = parent;
  }
  return part;
}

}  // namespace

void SkinNoteDialogKey(HWND hCtrl, LPARAM lParamOfGetDlgCode) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParamOfGetDlgCode);
  if (!msg || msg->message != WM_KEYDOWN || !IsNavigationKey(msg->wParam)) return;
  SkinSetFocusMarks(hCtrl, true);
}

void SkinSetFocusMarks(HWND hWnd, bool on) {
  HWND dlg = DialogOf(hWnd);
  if (!dlg) return;
  if (on)
    ::SetPropW(dlg, kMarksProp, reinterpret_cast<HANDLE>(1));
  else
    ::RemovePropW(dlg, kMarksProp);
}

bool SkinFocusMarksOn(HWND hWnd) {
  HWND dlg = DialogOf(hWnd);
  return dlg && ::GetPropW(dlg, kMarksProp) != nullptr;
}

void SkinForgetFocusMarks(HWND hDlg) {
  if (hDlg) ::RemovePropW(hDlg, kMarksProp);
}

bool SkinShowsFocusMark(HWND hCtrl) {
  if (!hCtrl || ::GetFocus() != hCtrl) return false;
  BOOL cues = FALSE;
  if (::SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0) && cues) return true;
  return SkinFocusMarksOn(hCtrl);
}

void SkinDrawFocusMark(HWND hCtrl, HDC hdc, const RECT& bounds, int dpi) {
  const RECT rc = VisiblePart(hCtrl, bounds);
  if (::IsRectEmpty(&rc)) return;
  const int width = SkinScale(1, dpi);
  const bool high = SkinHighContrast();
  Ring(hdc, rc, width, high ? RGB(0, 0, 0) : kSkinFocusInk);
  RECT inner{rc.left + width, rc.top + width, rc.right - width, rc.bottom - width};
  if (inner.right > inner.left && inner.bottom > inner.top) Ring(hdc, inner, width, RGB(255, 255, 255));
}
