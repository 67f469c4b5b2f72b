/*
 * The registration page of the user dialog. Register copies the form, checks that password and
 * confirmation match, checks name and password and digests the password. When the inviter box is
 * ticked it also checks the inviter code and converts it to the ANSI code page for the wire. It
 * then shows the busy dialog and sends the registration with the user dialog as sink. The inviter
 * edit is shown only while its check box is ticked, and Back returns to the sign-in page.
 */
#include "dialogs/VRegUP.h"

#include "account/AnsiText.h"
#include "account/Password.h"
#include "dialogs/DlgBusy.h"
#include "dialogs/DlgUser.h"
#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"
#include "vomsa/HostEnv.h"

namespace {

// The EASY_TIP_END row closes the table.
const _stEasyTipItem kTips[] = {
    {pkg::kTipRegister, IDC_REG_SUBMIT, EASY_TIP},
    {pkg::kTipBack, IDC_BACK, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

// Gives the package text, or an empty string when the package or the text is missing, so the
// message boxes always get a string.
const wchar_t* PackageText(long id) {
  ResAssist* res = ResAssist::GetInst();
  const wchar_t* text = res ? res->GetTxt(id) : nullptr;
  return text ? text : L"";
}

}  // namespace

IMPLEMENT_DYNAMIC(VRegUP, cnd_SubView)

BEGIN_MESSAGE_MAP(VRegUP, VUser)
  ON_BN_CLICKED(IDC_REG_SUBMIT, &VRegUP::Register)
  ON_BN_CLICKED(IDC_REG_HAS_INVITER, &VRegUP::OnInviterToggled)
  ON_BN_CLICKED(IDC_BACK, &VRegUP::OnBack)
END_MESSAGE_MAP()

VRegUP::VRegUP(CWnd* pParentWnd) : VUser(IDD_VREGUP, pParentWnd) {}

void VRegUP::DoDataExchange(CDataExchange* pDX) {
  VUser::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_REG_NAME_LABEL, m_stName);
  DDX_Control(pDX, IDC_REG_PWD_LABEL, m_stPwd);
  DDX_Control(pDX, IDC_REG_CONFIRM_LABEL, m_stConfirm);
  DDX_Control(pDX, IDC_REG_NAME, m_edName);
  DDX_Control(pDX, IDC_REG_PWD, m_edPwd);
  DDX_Control(pDX, IDC_REG_CONFIRM, m_edConfirm);
  DDX_Control(pDX, IDC_REG_SUBMIT, m_btnRegister);
  DDX_Control(pDX, IDC_REG_HAS_INVITER, m_chkInviter);
  DDX_Control(pDX, IDC_REG_INVITER, m_edInviter);
  DDX_Control(pDX, IDC_BACK, m_btnBack);
  DDX_Text(pDX, IDC_REG_NAME, m_strName);
  DDX_Text(pDX, IDC_REG_PWD, m_strPwd);
  DDX_Text(pDX, IDC_REG_CONFIRM, m_strConfirm);
  DDX_Check(pDX, IDC_REG_HAS_INVITER, m_nHasInviter);
  DDX_Text(pDX, IDC_REG_INVITER, m_strInviter);
}

const _stEasyBtnItem* VRegUP::GetEasyBtn() {
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&VRegUP::m_stName>, 0, 95, 40, 53, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VRegUP::m_stPwd>, 0, 107, 78, 37, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VRegUP::m_stConfirm>, 0, 83, 116, 67, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VRegUP::m_edName>, 0, 191, 36, 155, 22, kSkinBody, 0, kEasyBoxBk},
      {EasyCtrl<&VRegUP::m_edPwd>, 0, 191, 74, 155, 22, kSkinBody, 0, kEasyBoxBk},
      {EasyCtrl<&VRegUP::m_edConfirm>, 0, 191, 112, 155, 22, kSkinBody, 0, kEasyBoxBk},
      {EasyCtrl<&VRegUP::m_btnRegister>, pkg::kStripRegister, 259, 150, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&VRegUP::m_chkInviter>, 0, 83, 193, 80, 20, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VRegUP::m_edInviter>, 0, 191, 190, 155, 22, kSkinBody, 0, kEasyBoxBk},
      {EasyCtrl<&VRegUP::m_btnBack>, pkg::kStripBack, 18, 0, 0, 0, 0, 0, kEasyBmpPos},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* VRegUP::GetEasyTip() { return kTips; }

BOOL VRegUP::OnInitDialog() {
  VUser::OnInitDialog();
  m_edName.SetAccLabel(m_stName.m_hWnd);
  m_edPwd.SetAccLabel(m_stPwd.m_hWnd);
  m_edConfirm.SetAccLabel(m_stConfirm.m_hWnd);
  // The inviter edit has no label of its own: its check box names it for screen readers.
  m_edInviter.SetAccLabel(m_chkInviter.m_hWnd);
  // The edit's first visibility follows the check value held in m_nHasInviter.
  ShowInviter();
  AddTips();
  return TRUE;
}

void VRegUP::ShowInviter() { m_edInviter.ShowWindow(m_nHasInviter ? SW_SHOW : SW_HIDE); }

void VRegUP::OnInviterToggled() {
  // The check state is read through data exchange, which also copies the other fields, before the
  // edit is shown or hidden.
  UpdateData(TRUE);
  ShowInviter();
  // The whole dialog is invalidated together with its background.
  if (DlgUser* dlg = GetUserDlg()) dlg->Invalidate(TRUE);
}

// Enter in the page sends the registration.
void VRegUP::OnEnterKey() { Register(); }

void VRegUP::OnBack() {
  if (DlgUser* dlg = GetUserDlg()) dlg->SwitchSubView(DlgUser::kLoginUP, 0);
}

void VRegUP::Register() {
  DlgUser* dlg = GetUserDlg();
  if (!dlg) return;
  UpdateData(TRUE);
  // The exact text comparison comes first, so a mismatch is reported before any name or password
  // check.
  if (m_strPwd != m_strConfirm) {
    AfxMessageBox(PackageText(pkg::kTextPasswordMismatch), MB_OK);
    return;
  }
  // A failed check returns before a digest is made or the busy dialog is shown.
  if (!AppUser::CheckNamePwd(m_strName, m_strPwd)) return;
  char digest[account::kDigestBuffer];
  if (account::DigestPassword(m_strPwd, digest) != account::PasswordCheck::kOk) return;  // checked above
  // The inviter code must also fit what the wire carries: its field's bytes
  // of the ANSI code page less the terminator (8 Chinese characters do not
  // fit), no character it has not.
  if (m_nHasInviter && (!AppUser::CheckInviter(m_strInviter) || !account::FitsWireName(m_strInviter))) {
    // The digest is wiped on this early return as well as after sending.
    SecureZeroMemory(digest, sizeof digest);
    AfxMessageBox(PackageText(pkg::kTextBadInviter), MB_ICONERROR);
    return;
  }
  DlgBusy::ShowBusy(dlg->m_hWnd, TRUE);
  // Without an inviter the request gets a null inviter.
  if (!m_nHasInviter) {
    AppUser::GetInst()->RegUP(m_strName, digest, nullptr, dlg);
  } else {
    // FitsWireName has already checked that the converted code fits this buffer with its
    // terminator.
    char inviter[account::kAnsiBuffer];
    account::ToWireText(m_strInviter, inviter, sizeof inviter);
    AppUser::GetInst()->RegUP(m_strName, digest, inviter, dlg);
  }
  // The digest is wiped whichever request was sent.
  SecureZeroMemory(digest, sizeof digest);
}
