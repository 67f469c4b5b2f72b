/*
 * The sign-in page of the user dialog. SignIn copies the form, checks name and password, replaces
 * the password with its digest and sends it to the account service with the user dialog as sink,
 * after showing the busy dialog over it. The register link goes to the registration page through
 * the dialog's SwitchSubView. The QR link shows the code of a listen that is still open, else asks
 * for a new listen, whose reply also goes to the dialog.
 */
#include "dialogs/VLoginUP.h"

#include "account/Password.h"
#include "dialogs/DlgBusy.h"
#include "dialogs/DlgUser.h"
#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"

namespace {

// Each tooltip row names the package text, the control and the kind; the EASY_TIP_END row closes
// the table.
const _stEasyTipItem kTips[] = {
    {pkg::kTipRegisterLink, IDC_LOGIN_REGLINK, EASY_TIP},
    {pkg::kTipSignIn, IDC_LOGIN_SUBMIT, EASY_TIP},
    {pkg::kTipQrSignIn, IDC_LOGIN_QR, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

}  // namespace

IMPLEMENT_DYNAMIC(VLoginUP, cnd_SubView)

BEGIN_MESSAGE_MAP(VLoginUP, VUser)
  ON_BN_CLICKED(IDC_LOGIN_REGLINK, &VLoginUP::OnRegisterLink)
  ON_BN_CLICKED(IDC_LOGIN_SUBMIT, &VLoginUP::SignIn)
  ON_BN_CLICKED(IDC_LOGIN_AUTO, &VLoginUP::OnCheckBox)
  ON_BN_CLICKED(IDC_LOGIN_REMEMBER, &VLoginUP::OnCheckBox)
  ON_BN_CLICKED(IDC_LOGIN_QR, &VLoginUP::OnLoginQR)
END_MESSAGE_MAP()

VLoginUP::VLoginUP(CWnd* pParentWnd) : VUser(IDD_VLOGINUP, pParentWnd) {}

void VLoginUP::DoDataExchange(CDataExchange* pDX) {
  VUser::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LOGIN_NAME_LABEL, m_stName);
  DDX_Control(pDX, IDC_LOGIN_PWD_LABEL, m_stPwd);
  DDX_Control(pDX, IDC_LOGIN_REGLINK, m_stRegLink);
  DDX_Control(pDX, IDC_LOGIN_NAME, m_edName);
  DDX_Control(pDX, IDC_LOGIN_PWD, m_edPwd);
  DDX_Control(pDX, IDC_LOGIN_SUBMIT, m_btnLogin);
  DDX_Control(pDX, IDC_LOGIN_AUTO, m_chkAuto);
  DDX_Control(pDX, IDC_LOGIN_REMEMBER, m_chkRemember);
  DDX_Control(pDX, IDC_LOGIN_QR, m_btnLoginQR);
  DDX_Control(pDX, IDC_LOGIN_SEPARATOR, m_stSeparator);
  DDX_Text(pDX, IDC_LOGIN_NAME, m_strName);
  DDX_Text(pDX, IDC_LOGIN_PWD, m_strPwd);
  DDX_Check(pDX, IDC_LOGIN_AUTO, m_nAutoLogin);
  DDX_Check(pDX, IDC_LOGIN_REMEMBER, m_nRemember);
}

const _stEasyBtnItem* VLoginUP::GetEasyBtn() {
  // The flags of each row say which of its values the toolkit applies: kEasyBmpPos takes the
  // button strip and the position, kEasyBoxBk position, size and background (the edits keep their
  // text colour), kEasyBoxColors the text colour too.
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&VLoginUP::m_stName>, 0, 111, 42, 53, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VLoginUP::m_stPwd>, 0, 111, 80, 37, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VLoginUP::m_stRegLink>, 0, 136, 140, 77, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VLoginUP::m_edName>, 0, 208, 38, 160, 22, kSkinBody, 0, kEasyBoxBk},
      {EasyCtrl<&VLoginUP::m_edPwd>, 0, 208, 76, 160, 22, kSkinBody, 0, kEasyBoxBk},
      {EasyCtrl<&VLoginUP::m_btnLogin>, pkg::kStripSignIn, 259, 128, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&VLoginUP::m_chkAuto>, 0, 80, 150, 80, 20, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VLoginUP::m_chkRemember>, 0, 160, 150, 80, 20, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VLoginUP::m_btnLoginQR>, pkg::kStripQrSignIn, 207, 182, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&VLoginUP::m_stSeparator>, 0, 90, 162, 297, 11, kSkinBody, kSkinInk, kEasyBoxColors},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* VLoginUP::GetEasyTip() { return kTips; }

BOOL VLoginUP::OnInitDialog() {
  VUser::OnInitDialog();
  // Screen readers name each edit by the label beside it.
  m_edName.SetAccLabel(m_stName.m_hWnd);
  m_edPwd.SetAccLabel(m_stPwd.m_hWnd);
  AddTips();
  return TRUE;
}

// Enter in the page sends the sign-in rather than ending the page as the base OnOK would.
void VLoginUP::OnOK() { SignIn(); }

void VLoginUP::OnEnterKey() { SignIn(); }

void VLoginUP::SignIn() {
  DlgUser* dlg = GetUserDlg();
  if (!dlg) return;
  // Data exchange copies the controls into m_strName, m_strPwd and the check values before they
  // are checked.
  UpdateData(TRUE);
  // A form that fails the check sends nothing and shows no busy dialog.
  if (!AppUser::CheckNamePwd(m_strName, m_strPwd)) return;
  char digest[account::kDigestBuffer];
  if (account::DigestPassword(m_strPwd, digest) != account::PasswordCheck::kOk) return;  // checked above
  // The busy dialog goes up over the user dialog before the request; the reply comes back to the
  // dialog through EndOfASR.
  DlgBusy::ShowBusy(dlg->m_hWnd, TRUE);
  AppUser::GetInst()->LoginUP(m_strName, digest, dlg);
  // The digest buffer is wiped once LoginUP has returned.
  SecureZeroMemory(digest, sizeof digest);
}

void VLoginUP::OnRegisterLink() {
  if (DlgUser* dlg = GetUserDlg()) dlg->SwitchSubView(DlgUser::kRegUP, 0);
}

void VLoginUP::OnLoginQR() {
  // With null buffers and zero sizes only the listen id is asked for; 0 means no listen is open.
  const int listenId = AppCfg::GetInst()->GetQRSLsn(nullptr, 0, nullptr, 0);
  DlgUser* dlg = GetUserDlg();
  if (!dlg) return;
  if (listenId != 0) {
    // The listen of an earlier request is still open: show its code.
    dlg->GotoLoginQR();
    return;
  }
  // A new listen is requested under the busy dialog, with the user dialog as the sink of its
  // reply.
  DlgBusy::ShowBusy(dlg->m_hWnd, TRUE);
  AppCfg::GetInst()->ReqQRSLsn(dlg);
}
