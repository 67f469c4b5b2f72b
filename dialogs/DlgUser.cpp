#include "dialogs/DlgUser.h"

#include "account/Password.h"
#include "dialogs/DlgBusy.h"
#include "dialogs/ReplyActions.h"
#include "dialogs/SkinParts.h"
#include "dialogs/VLoginQR.h"
#include "dialogs/VLoginUP.h"
#include "dialogs/VRegUP.h"
#include "dialogs/VUInfo.h"
#include "dialogs/resource.h"
#include "hostenv/NoThrow.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr UINT_PTR kCloseWaitTimer = 9;
constexpr UINT_PTR kQueryTimer = 2;  // of the QR page

// Where the pages sit in the dialog's client area.
constexpr int kPageX = 0;
constexpr int kPageY = 50;
constexpr int kPageW = 420;
constexpr int kPageH = 500;

const _stEasyTipItem kTips[] = {
    {pkg::kTipClose, IDC_SBTN_CLOSE, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

int QueryInterval(int ms) {
  if (ms < 0) return 60000;  // not a time the server meant: its usual pace
  return ms < DlgUser::kMinQueryMs ? DlgUser::kMinQueryMs : ms;
}

}  // namespace

UINT DlgUser::s_nCloseWaitMs = 10000;

IMPLEMENT_DYNAMIC(DlgUser, cnd_SkinDlg)

BEGIN_MESSAGE_MAP(DlgUser, cnd_SkinDlg)
  ON_BN_CLICKED(IDC_SBTN_CLOSE, &DlgUser::OnBnClickedSbtnClose)
  ON_WM_TIMER()
END_MESSAGE_MAP()

DlgUser::DlgUser(CWnd* pParentWnd) : cnd_SkinDlg(IDD_USER, pParentWnd) {}

DlgUser::~DlgUser() {
  FreeSubView();
  // Replies still on their way must not reach a dialog that is gone.
  AppSvc::ForgetSink(this);
}

int DlgUser::DoModalS(HWND hParent) {
  // An export: a dialog that cannot be made or run for want of memory ends
  // as one without a template.
  return boundary::NoThrow(-1, [&] {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    DlgUser dlg(nullptr);
    return int(dlg.DoModal(hParent));
  });
}

INT_PTR DlgUser::DoModal(HWND hParent) { return cnd_SkinDlg::DoModal(hParent); }

void DlgUser::DoDataExchange(CDataExchange* pDX) {
  cnd_SkinDlg::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SBTN_CLOSE, m_btnClose);
}

const _stEasyBtnItem* DlgUser::GetEasyBtn() {
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&DlgUser::m_btnClose>, pkg::kStripTitleClose, -27, 2, 0, 0, 0, 0, kEasyBmpPos},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* DlgUser::GetEasyTip() { return kTips; }

int DlgUser::LoadRes() { return LoadSkin(*this, m_imgBack, pkg::kBitmapUserFace, GetDpi(), GetEasyBtn()); }

int DlgUser::FreeRes() { return FreeSkin(*this, m_imgBack, GetEasyBtn()); }

int DlgUser::AdjustPos() {
  EasyLayout(this, GetEasyBtn());
  // After a change of DPI the pages move and grow with the dialog.
  for (VUser* view : m_pSubView) {
    if (view && view->m_hWnd)
      view->SetWindowPos(nullptr, Px(kPageX), Px(kPageY), Px(kPageW), Px(kPageH), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return 1;
}

BOOL DlgUser::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  InitSkin(*this, pkg::kTitleUser, GetEasyBtn(), GetEasyTip());
  LoadSubView();
  return TRUE;
}

void DlgUser::LoadSubView() {
  const int state = AppUser::GetInst()->GetState();
  m_pSubView[kLoginUP] = new VLoginUP(this);
  m_pSubView[kRegUP] = new VRegUP(this);
  m_pSubView[kUInfo] = new VUInfo(this);
  m_pSubView[kLoginQR] = new VLoginQR(this);
  static const UINT kTemplates[kSubViews] = {IDD_VLOGINUP, IDD_VREGUP, IDD_VUINFO, IDD_VLOGINQR};
  for (int i = 0; i < kSubViews; ++i) {
    m_pSubView[i]->Create(MAKEINTRESOURCEW(kTemplates[i]), this);
    m_pSubView[i]->SetWindowPos(nullptr, Px(kPageX), Px(kPageY), Px(kPageW), Px(kPageH), SWP_HIDEWINDOW | SWP_NOZORDER);
  }
  SwitchSubView(state == AppUser::kMembershipKnown ? kUInfo : kLoginUP, 0);
}

void DlgUser::FreeSubView() {
  for (VUser*& view : m_pSubView) {
    if (!view) continue;
    view->DestroyWindow();
    delete view;
    view = nullptr;
  }
}

void DlgUser::SwitchSubView(int index, int) {
  if (index < 0 || index >= kSubViews) return;
  const HWND focus = ::GetFocus();
  bool focusHidden = false;
  for (int i = 0; i < kSubViews; ++i) {
    if (i == index || !m_pSubView[i] || !m_pSubView[i]->m_hWnd) continue;
    if (focus && ::IsChild(m_pSubView[i]->m_hWnd, focus)) focusHidden = true;
    m_pSubView[i]->ShowWindow(SW_HIDE);
  }
  VUser* page = m_pSubView[index];
  if (page && page->m_hWnd) page->ShowWindow(SW_SHOW);
  m_nCurSubView = index;
  // Keys must not go on to a control that is no longer shown: the focus
  // moves to the new page's first field (or first control).
  if (focusHidden && page && page->m_hWnd) {
    if (HWND first = FirstFieldOf(page->m_hWnd)) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
  }
}

HWND DlgUser::FirstFieldOf(HWND hPage) {
  // The page's controls in Tab order (their z-order).
  HWND first = nullptr;
  for (HWND ctrl = ::GetWindow(hPage, GW_CHILD); ctrl; ctrl = ::GetWindow(ctrl, GW_HWNDNEXT)) {
    const LONG style = ::GetWindowLongW(ctrl, GWL_STYLE);
    if ((style & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) != (WS_TABSTOP | WS_VISIBLE)) continue;
    wchar_t cls[8] = L"";
    ::GetClassNameW(ctrl, cls, 8);
    if (_wcsicmp(cls, L"Edit") == 0) return ctrl;
    if (!first) first = ctrl;
  }
  return first;
}

void DlgUser::GotoLoginQR() {
  if (auto* qr = static_cast<VLoginQR*>(m_pSubView[kLoginQR])) qr->BuildLoginQR();
  SwitchSubView(kLoginQR, 0);
}

void DlgUser::SetQRSQuery(int pending) {
  m_nQRSQuery = pending;
  // The reply came: a close asked for meanwhile is now up to that reply's
  // road (ended at once when waiting, by the membership reply when confirmed).
  if (!pending && m_hWnd) KillTimer(kCloseWaitTimer);
}

void DlgUser::QRSQryNext() {
  if (m_nClosePending == 1) {
    CDialog::OnCancel();
    return;
  }
  VUser* qr = m_pSubView[kLoginQR];
  if (qr && qr->m_hWnd) qr->SetTimer(kQueryTimer, UINT(QueryInterval(AppCfg::GetInst()->GetQRSNextTimer())));
}

void DlgUser::OnBnClickedSbtnClose() { OnCancel(); }

void DlgUser::OnOK() {
  if (!m_bIgnoreOK) CDialog::OnOK();
  if (VUser* view = GetSubView(m_nCurSubView)) view->OnEnterKey();
}

void DlgUser::OnCancel() {
  if (m_nQRSQuery == 0) {
    CDialog::OnCancel();
    return;
  }
  // The pending status query's reply still comes to this dialog: it ends
  // the dialog then (QRSQryNext), or the wait runs out.
  m_nClosePending = 1;
  EnableWindow(FALSE);
  SetTimer(kCloseWaitTimer, s_nCloseWaitMs);
}

void DlgUser::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kCloseWaitTimer) {
    KillTimer(kCloseWaitTimer);
    if (m_nClosePending == 1) CDialog::OnCancel();
  }
  Default();
}

void DlgUser::LoginRegistered() {
  m_nRegLogin = 1;
  auto* reg = static_cast<VRegUP*>(m_pSubView[kRegUP]);
  if (!reg || !reg->m_hWnd) {
    DlgBusy::ShowBusy(nullptr, FALSE);
    return;
  }
  reg->UpdateData(TRUE);
  if (!AppUser::CheckNamePwd(reg->m_strName, reg->m_strPwd)) {
    // Nothing is sent, so no reply will take the busy dialog away.
    DlgBusy::ShowBusy(nullptr, FALSE);
    return;
  }
  char digest[account::kDigestBuffer];
  if (account::DigestPassword(reg->m_strPwd, digest) != account::PasswordCheck::kOk) {
    DlgBusy::ShowBusy(nullptr, FALSE);  // checked above; nothing is sent
    return;
  }
  AppUser::GetInst()->LoginUP(reg->m_strName, digest, this);
  SecureZeroMemory(digest, sizeof digest);
}

void DlgUser::EndOfASR(int kind, int code, int result) {
  const ReplyActions actions = ActionsFor(kind, code, result);
  if (actions.flags == 0) return;
  int flags = actions.flags;
  int index = actions.message;
  if (actions.signedOut) {
    // The membership handler has told the user already: back to the
    // sign-in page.
    m_nRegLogin = 0;
    flags = RSC_HIDE_BUSY | RSC_FIRST_PAGE;
  }
  if (flags & (RSC_QR_CLEAR | RSC_QR_SCHEDULE)) SetQRSQuery(0);
  if (flags & RSC_LOGIN_REGISTERED) LoginRegistered();
  if (flags & RSC_HIDE_BUSY) DlgBusy::ShowBusy(nullptr, FALSE);
  if (flags & RSC_CLOSE_DIALOG) OnCancel();
  if (flags & RSC_SHOW_MESSAGE) {
    if (m_nRegLogin == 1) {
      // The sign-in after a registration ends with the registration's
      // message; a failure keeps its own.
      if (index == pkg::kMessageSignedIn) index = pkg::kMessageRegistered;
      m_nRegLogin = 0;
    }
    ShowErrorBox(ResAssist::GetInst(), index);
  }
  if (flags & RSC_REQ_VIP) {
    AppUser* user = AppUser::GetInst();
    ASEasy::ReqVip(user->GetUID(), user->GetToken(), this);
  }
  if (flags & RSC_FIRST_PAGE) SwitchSubView(kLoginUP, 0);
  if (flags & RSC_SHOW_QR) GotoLoginQR();
  if (flags & RSC_QR_SCHEDULE) QRSQryNext();
  if (flags & RSC_SHOW_BUSY) DlgBusy::ShowBusy(m_hWnd, TRUE);
}
