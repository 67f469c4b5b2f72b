#include "skin/SkinDlg.h"

#include <commctrl.h>

#include "hostenv/VomsaApp.h"
#include "skin/SkinColor.h"

IMPLEMENT_DYNAMIC(cnd_SkinDlg, CDialog)

BEGIN_MESSAGE_MAP(cnd_SkinDlg, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

cnd_SkinDlg::cnd_SkinDlg(UINT nIDTemplate, CWnd* pParentWnd)
    : CDialog(nIDTemplate, pParentWnd), m_hDragCursor(::LoadCursorW(nullptr, IDC_SIZEALL)) {
  m_brBack.CreateSolidBrush(kSkinBody);
  m_fontTitle.CreateFont(-11, FW_BOLD, L"Tahoma", DEFAULT_CHARSET);
}

cnd_SkinDlg::~cnd_SkinDlg() = default;

int cnd_SkinDlg::LoadRes() { return 0; }

int cnd_SkinDlg::FreeRes() { return 0; }

int cnd_SkinDlg::AdjustPos() { return 1; }

HGLOBAL cnd_SkinDlg::LoadTemplate() {
  if (!m_lpszTemplateName) return nullptr;
  HINSTANCE hInst = AfxGetResourceHandle();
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
  if (!lpTemplate) return -1;
  HWND hOwner = hParent ? hParent : GetSafeOwner(nullptr);
  return RunModal(lpTemplate, hOwner, AfxGetResourceHandle());
}

BOOL cnd_SkinDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LoadRes();
  if (m_imgBack.GetSafeHandle()) {
    const SIZE size = m_imgBack.GetSize();
    m_nBackW = size.cx;
    m_nBackH = size.cy;
    SetWindowPos(nullptr, 0, 0, m_nBackW, m_nBackH, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CRgn rgn;
    if (m_imgBack.MakeRgn(rgn)) SetWindowRgn(rgn, TRUE);  // the window owns the region now
    Invalidate(TRUE);
  }
  AdjustPos();
  return TRUE;
}

void cnd_SkinDlg::OnOK() {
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
    RECT rc{m_nTitleX, m_nTitleY, m_nBackW, m_nTitleY + m_nCaptionH};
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
  ::SetTextColor(hdc, m_crText);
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
    int y = rcDlg.top;
    if (hOwner) {
      CRect rcOwner;
      ::GetWindowRect(hOwner, &rcOwner);
      x = rcOwner.left + (rcOwner.Width() - rcDlg.Width()) / 2;
      y = rcOwner.top + (rcOwner.Height() - rcDlg.Height()) / 2;
    }
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    if (hMain) ::EnableWindow(hMain, FALSE);
    if (hOwner) ::EnableWindow(hOwner, FALSE);
  } else {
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
