/*
 * Dialogs and embedded pages drawn on a bitmap face: after initialization the window is sized and
 * clipped to the face, the background is blitted with the title on top, and pressing the drag
 * strip moves the window as if by its caption. The DPI is fixed at init, a page taking its
 * dialog's, and a DPI change recreates fonts, reloads resources, reshapes the window and passes on
 * to child pages before they are placed. Modeless dialogs centre on their owner and disable it and
 * the main window while shown. Pages paint a piece of their own or let the parent show through.
 */
#include "skin/SkinDlg.h"

#include <commctrl.h>

#include "hostenv/VomsaApp.h"
#include "skin/EasyTables.h"
#include "skin/SkinColor.h"
#include "skin/SkinContrast.h"
#include "skin/SkinFocusMark.h"
#include "skin/SkinScaled.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr int kTitleFontPx = 11;

}  // namespace

IMPLEMENT_DYNAMIC(cnd_SkinDlg, CDialog)

BEGIN_MESSAGE_MAP(cnd_SkinDlg, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_DESTROY()
  ON_MESSAGE(kWmDpiChanged, &cnd_SkinDlg::OnDpiChanged)
  ON_MESSAGE(WM_SETTINGCHANGE, &cnd_SkinDlg::OnSettingChange)
  ON_MESSAGE(WM_SYSCOLORCHANGE, &cnd_SkinDlg::OnSettingChange)
  ON_MESSAGE(WM_GETDLGCODE, &cnd_SkinDlg::OnGetDlgCode)
END_MESSAGE_MAP()

cnd_SkinDlg::cnd_SkinDlg(UINT nIDTemplate, CWnd* pParentWnd)
    : CDialog(nIDTemplate, pParentWnd), m_hDragCursor(::LoadCursorW(nullptr, IDC_SIZEALL)) {
  // The title font made here is for 96 DPI; ScaleFonts recreates it at the dialog's DPI during
  // OnInitDialog.
  m_brBack.CreateSolidBrush(kSkinBody);
  m_fontTitle.CreateFont(-kTitleFontPx, FW_BOLD, L"Tahoma", DEFAULT_CHARSET);
}

int cnd_SkinDlg::Px(int value) const { return SkinScale(value, m_nDpi); }

// Starts at hWnd itself and climbs through parents while the windows are children; the first one
// backed by a permanent cnd_SkinDlg object gives its DPI, otherwise the base DPI is returned.
int cnd_SkinDlg::DpiOf(HWND hWnd) {
  for (HWND wnd = hWnd; wnd; wnd = ::GetParent(wnd)) {
    CWnd* obj = CWnd::FromHandlePermanent(wnd);
    if (obj && obj->IsKindOf(RUNTIME_CLASS(cnd_SkinDlg))) return static_cast<cnd_SkinDlg*>(obj)->m_nDpi;
    if (!(::GetWindowLongW(wnd, GWL_STYLE) & WS_CHILD)) break;
  }
  return skinscale::kBaseDpi;
}

cnd_SkinDlg::~cnd_SkinDlg() = default;

void cnd_SkinDlg::SetTitle(LPCWSTR lpszTitle) {
  m_strTitle = lpszTitle;
  // A page only stores its title, which OnEraseBkgnd draws; only a top-level window also gets it
  // as window text.
  if (m_hWnd && !(GetStyle() & WS_CHILD)) ::SetWindowTextW(m_hWnd, m_strTitle);
}

// A key the dialog manager handles while no control has the focus.
LRESULT cnd_SkinDlg::OnGetDlgCode(WPARAM, LPARAM lParam) {
  SkinNoteDialogKey(m_hWnd, lParam);
  return Default();
}

LRESULT cnd_SkinDlg::OnSettingChange(WPARAM, LPARAM) {
  const LRESULT result = Default();
  // Repainting everything after a theme or colour change lets text inks re-evaluate high contrast
  // through SkinReadableInk.
  if (m_hWnd) ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  return result;
}

// Hooks called at fixed points of OnInitDialog, ApplyDpi and OnDestroy; here they do nothing.
int cnd_SkinDlg::LoadRes() { return 0; }

int cnd_SkinDlg::FreeRes() { return 0; }

int cnd_SkinDlg::AdjustPos() { return 1; }

HGLOBAL cnd_SkinDlg::LoadTemplate() {
  if (!m_lpszTemplateName) return nullptr;
  HINSTANCE hInst = AfxGetResourceHandle();
  // Looked up in AfxGetResourceHandle; a name absent from it gives a null template.
  HRSRC hRes = ::FindResourceW(hInst, m_lpszTemplateName, MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  return hRes ? ::LoadResource(hInst, hRes) : nullptr;
}

BOOL cnd_SkinDlg::Create(LPCWSTR lpszTemplateName, CWnd* pParentWnd) {
  SetTemplateName(lpszTemplateName);
  if (IS_INTRESOURCE(lpszTemplateName) && m_nIDHelp == 0)
    m_nIDHelp = UINT(reinterpret_cast<UINT_PTR>(lpszTemplateName));
  HGLOBAL hTemplate = LoadTemplate();
  auto lpTemplate = hTemplate ? static_cast<LPCDLGTEMPLATEW>(::LockResource(hTemplate)) : nullptr;
  if (!lpTemplate) return FALSE;
  return CreateIndirect(lpTemplate, pParentWnd, ::GetModuleHandleW(nullptr));
}

INT_PTR cnd_SkinDlg::DoModal(HWND hParent) {
  LPCDLGTEMPLATEW lpTemplate = m_lpDialogTemplate;
  if (m_lpszTemplateName) {
    HGLOBAL hTemplate = LoadTemplate();
    lpTemplate = hTemplate ? static_cast<LPCDLGTEMPLATEW>(::LockResource(hTemplate)) : nullptr;
  }
  // No template from either the memory pointer or the resource gives -1 without creating a window.
  if (!lpTemplate) return -1;
  HWND hOwner = hParent ? hParent : GetSafeOwner(nullptr);
  return RunModal(lpTemplate, hOwner, AfxGetResourceHandle());
}

BOOL cnd_SkinDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Captions of the template's controls as the package words them.
  if (IS_INTRESOURCE(m_lpszTemplateName))
    EasyApplyCaptions(this, ResAssist::GetInst(), UINT(reinterpret_cast<UINT_PTR>(m_lpszTemplateName)));
  // A page is drawn for its dialog's DPI; a dialog for its own window's.
  m_nDpi = (GetStyle() & WS_CHILD) ? DpiOf(::GetParent(m_hWnd)) : SkinWindowDpi(m_hWnd);
  // Only top-level windows take over DPI changes; pages are updated by their dialog's ApplyDpi.
  if (!(GetStyle() & WS_CHILD)) SkinTakeOverDpiChanges(m_hWnd);
  ScaleFonts();
  LoadRes();
  ShapeToFace();
  AdjustPos();
  return TRUE;
}

void cnd_SkinDlg::ShapeToFace() {
  // Without a face bitmap the window keeps its template size and gets no region.
  if (!m_imgBack.GetSafeHandle()) return;
  const SIZE size = m_imgBack.GetSize();
  m_nBackW = size.cx;
  m_nBackH = size.cy;
  SetWindowPos(nullptr, 0, 0, m_nBackW, m_nBackH, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRgn rgn;
  if (m_imgBack.MakeRgn(rgn)) SetWindowRgn(rgn, TRUE);  // the window owns the region now
  Invalidate(TRUE);
}

void cnd_SkinDlg::ScaleFonts() {
  m_fontTitle.DeleteObject();
  m_fontTitle.CreateFont(-Px(kTitleFontPx), FW_BOLD, L"Tahoma", DEFAULT_CHARSET);
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    // Only direct children with a permanent CWnd object implementing cnd_ISkinScale are told the
    // new DPI.
    if (auto* scaled = dynamic_cast<cnd_ISkinScale*>(CWnd::FromHandlePermanent(child))) scaled->SetSkinDpi(m_nDpi);
  }
}

void cnd_SkinDlg::ApplyDpi(int dpi, const POINT* topLeft) {
  if (!m_hWnd) return;
  // Resources are freed and reloaded and the window reshaped only for a real change; the move, the
  // pages and the repaint happen even at the same DPI.
  if (dpi != m_nDpi) {
    FreeRes();
    m_nDpi = dpi;
    ScaleFonts();
    LoadRes();
    ShapeToFace();
  }
  if (topLeft) SetWindowPos(nullptr, topLeft->x, topLeft->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Pages follow their dialog before it places them.
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    CWnd* obj = CWnd::FromHandlePermanent(child);
    if (obj && obj->IsKindOf(RUNTIME_CLASS(cnd_SkinDlg))) static_cast<cnd_SkinDlg*>(obj)->ApplyDpi(dpi);
  }
  AdjustPos();
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

LRESULT cnd_SkinDlg::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
  // The system sends this to a per-monitor-aware window moved to a monitor
  // of another DPI, with the place it suggests; the size follows the face.
  const int dpi = LOWORD(wParam);
  const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
  // Values outside 48 to 960, half to ten times 96, are ignored.
  if (dpi < 48 || dpi > 960) return 0;
  POINT topLeft{};
  if (suggested) topLeft = POINT{suggested->left, suggested->top};
  ApplyDpi(dpi, suggested ? &topLeft : nullptr);
  return 0;
}

void cnd_SkinDlg::OnOK() {
  // While m_bIgnoreOK is set the dialog stays open on OK; OnCancel follows the same rule with
  // m_bIgnoreCancel.
  if (!m_bIgnoreOK) CDialog::OnOK();
}

void cnd_SkinDlg::OnCancel() {
  if (!m_bIgnoreCancel) CDialog::OnCancel();
}

BOOL cnd_SkinDlg::OnEraseBkgnd(HDC hdc) {
  if (!m_imgBack.GetSafeHandle()) return CDialog::OnEraseBkgnd(hdc);
  {
    CCompatibleDC memDC(hdc);
    CSelectObject select(memDC, m_imgBack.GetSafeHandle());
    ::BitBlt(hdc, 0, 0, m_nBackW, m_nBackH, memDC, 0, 0, SRCCOPY);
  }
  if (!m_strTitle.IsEmpty()) {
    CSaveDC save(hdc);
    // The face is blitted at its own pixel size, so m_nBackW is not passed through Px while the
    // title offsets are.
    RECT rc{Px(m_nTitleX), Px(m_nTitleY), m_nBackW, Px(m_nTitleY) + Px(m_nCaptionH)};
    ::SetTextColor(hdc, m_crTitle);
    ::SetBkMode(hdc, TRANSPARENT);
    HGDIOBJ hFont = m_fontTitle.GetSafeHandle() ? m_fontTitle.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT);
    ::SelectObject(hdc, hFont);
    ::DrawTextW(hdc, m_strTitle, -1, &rc, 0);
  }
  return TRUE;
}

HBRUSH cnd_SkinDlg::OnCtlColor(HDC hdc, CWnd* pWnd, UINT nCtlColor) {
  if (!m_bSkinColor) return CDialog::OnCtlColor(hdc, pWnd, nCtlColor);
  ::SetBkMode(hdc, TRANSPARENT);
  ::SetTextColor(hdc, SkinReadableInk(m_crText, kSkinBody));
  // The body brush is owned by the dialog and kept for its lifetime; the control text gets
  // readable ink against the body colour.
  return m_brBack;
}

void cnd_SkinDlg::OnMouseMove(UINT nFlags, CPoint point) {
  if (InDragStrip(point)) ::SetCursor(m_hDragCursor);
  CDialog::OnMouseMove(nFlags, point);
}

void cnd_SkinDlg::OnLButtonDown(UINT nFlags, CPoint point) {
  if (!InDragStrip(point)) {
    CDialog::OnLButtonDown(nFlags, point);
    return;
  }
  ::SetCursor(m_hDragCursor);
  // Let the system move the window as if its caption had been pressed;
  // the message carries the pointer in screen coordinates.
  POINT screen = point;
  ClientToScreen(&screen);
  // Posted, so it is handled after this handler returns, with HTCAPTION making the system start a
  // caption drag.
  PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
}

void cnd_SkinDlg::RemoveToolTips() {
  // Tools registered for this dialog's controls would otherwise stay in the
  // shared tooltip window after the dialog is gone.
  HWND hTip = CVomsaApp::GetToolTip();
  if (!hTip) return;
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  UINT index = 0;
  // After a delete the next tool moves down into the same index, so index advances only past tools
  // that stay: with A (this dialog) and B (another window), A is deleted at 0, B is then found at
  // 0 and skipped to index 1, where the enumeration ends.
  while (::SendMessageW(hTip, TTM_ENUMTOOLSW, index, reinterpret_cast<LPARAM>(&ti))) {
    if (ti.hwnd == m_hWnd) {
      TTTOOLINFOW del{};
      del.cbSize = TTTOOLINFOW_V2_SIZE;
      del.hwnd = ti.hwnd;
      del.uId = ti.uId;
      ::SendMessageW(hTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&del));
    } else {
      ++index;
    }
    ti = TTTOOLINFOW{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
  }
}

void cnd_SkinDlg::OnDestroy() {
  // Focus marks are forgotten while the dialog and its children still exist; tooltips and
  // resources go after the base handling.
  SkinForgetFocusMarks(m_hWnd);
  CDialog::OnDestroy();
  RemoveToolTips();
  FreeRes();
}

void cnd_SkinDlg::ShowModeless(BOOL bShow) {
  HWND hOwner = m_hWnd ? ::GetWindow(m_hWnd, GW_OWNER) : nullptr;
  CWnd* pMain = AfxGetMainWnd();
  HWND hMain = pMain ? pMain->m_hWnd : nullptr;
  if (bShow) {
    if (!m_hWnd) return;
    CRect rcDlg;
    GetWindowRect(&rcDlg);
    int x = rcDlg.left;
    // Without an owner the dialog stays where it is; with one it is centred over the owner, so a
    // 400 wide owner at x 100 and a 200 wide dialog give x = 100 + 100 = 200.
    int y = rcDlg.top;
    if (hOwner) {
      CRect rcOwner;
      ::GetWindowRect(hOwner, &rcOwner);
      x = rcOwner.left + (rcOwner.Width() - rcDlg.Width()) / 2;
      y = rcOwner.top + (rcOwner.Height() - rcDlg.Height()) / 2;
    }
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    // Disabling the main window and the owner makes the shown dialog behave like a modal one.
    if (hMain) ::EnableWindow(hMain, FALSE);
    if (hOwner) ::EnableWindow(hOwner, FALSE);
  } else {
    // Enabled before the hiding, so that the system activates the owner and
    // its dialog manager gives the focus back where it was.
    if (hMain) ::EnableWindow(hMain, TRUE);
    if (hOwner) ::EnableWindow(hOwner, TRUE);
    if (m_hWnd)
      SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
}

IMPLEMENT_DYNAMIC(cnd_SubView, cnd_SkinDlg)

BEGIN_MESSAGE_MAP(cnd_SubView, cnd_SkinDlg)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

cnd_SubView::cnd_SubView(UINT nIDTemplate, CWnd* pParentWnd) : cnd_SkinDlg(nIDTemplate, pParentWnd) {
  m_bDragable = FALSE;  // a page inside another dialog is never dragged
}

BOOL cnd_SubView::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  return TRUE;
}

BOOL cnd_SubView::OnEraseBkgnd(HDC hdc) {
  // Without a piece of its own the page shows the parent's face through.
  if (!m_imgPiece.GetSafeHandle()) return FALSE;
  const SIZE size = m_imgPiece.GetSize();
  CCompatibleDC memDC(hdc);
  CSelectObject select(memDC, m_imgPiece.GetSafeHandle());
  ::BitBlt(hdc, m_nDstX, m_nDstY, size.cx, size.cy, memDC, m_nSrcX, m_nSrcY, SRCCOPY);
  return TRUE;
}
