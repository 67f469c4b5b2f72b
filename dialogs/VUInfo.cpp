/*
 * Shows the signed-in user's account page and handles its three buttons. After the base binds and
 * skins the controls from the GetEasyBtn table, Refresh fills the texts from the AppUser
 * singleton, AdjustPos lays the page out again and AddTips attaches the kTips tooltips. The
 * buttons reach the owning DlgUser through GetUserDlg and do nothing when the parent is not one.
 */
#include "dialogs/VUInfo.h"

#include <cwchar>

#include "dialogs/DlgBusy.h"
#include "dialogs/DlgRnwqr.h"
#include "dialogs/DlgUser.h"
#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"
#include "vomsa/HostEnv.h"

namespace {

// Tooltips for the close and become-member buttons; the EASY_TIP_END row marks where the table
// stops.
const _stEasyTipItem kTips[] = {
    {pkg::kTipClose, IDC_UI_CLOSE, EASY_TIP},
    {pkg::kTipBecomeMember, IDC_UI_BECOME_MEMBER, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

}  // namespace

IMPLEMENT_DYNAMIC(VUInfo, cnd_SubView)

BEGIN_MESSAGE_MAP(VUInfo, VUser)
  ON_BN_CLICKED(IDC_UI_LOGOUT, &VUInfo::OnLogout)
  ON_BN_CLICKED(IDC_UI_CLOSE, &VUInfo::OnClose)
  ON_BN_CLICKED(IDC_UI_BECOME_MEMBER, &VUInfo::OnBecomeMember)
END_MESSAGE_MAP()

VUInfo::VUInfo(CWnd* pParentWnd) : VUser(IDD_VUINFO, pParentWnd) {}

// Binds each member object to its template control; DDX_Control leaves an already bound member
// alone, so a second exchange does not subclass it again.
void VUInfo::DoDataExchange(CDataExchange* pDX) {
  VUser::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_UI_ENO_CAPTION, m_stEnoCaption);
  DDX_Control(pDX, IDC_UI_NAME_CAPTION, m_stNameCaption);
  DDX_Control(pDX, IDC_UI_LEVEL_CAPTION, m_stLevelCaption);
  DDX_Control(pDX, IDC_UI_START_CAPTION, m_stStartCaption);
  DDX_Control(pDX, IDC_UI_REMAIN_CAPTION, m_stRemainCaption);
  DDX_Control(pDX, IDC_UI_ENO, m_stEno);
  DDX_Control(pDX, IDC_UI_NAME, m_stName);
  DDX_Control(pDX, IDC_UI_LEVEL, m_stLevel);
  DDX_Control(pDX, IDC_UI_START, m_stStart);
  DDX_Control(pDX, IDC_UI_REMAIN, m_stRemain);
  DDX_Control(pDX, IDC_UI_LOGOUT, m_stLogout);
  DDX_Control(pDX, IDC_UI_CLOSE, m_btnClose);
  DDX_Control(pDX, IDC_UI_NONMEMBER, m_stNonMember);
  DDX_Control(pDX, IDC_UI_BECOME_MEMBER, m_btnBecomeMember);
  DDX_Control(pDX, IDC_UI_IDENTITY, m_stIdentity);
}

const _stEasyBtnItem* VUInfo::GetEasyBtn() {
  // One row per control, ended by kEasyEnd; the value column starts at 256 for every row, and the
  // rows step down by 32 from 40 to 168.
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&VUInfo::m_stEnoCaption>, 0, 182, 40, 53, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stNameCaption>, 0, 182, 72, 53, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stLevelCaption>, 0, 178, 104, 56, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stStartCaption>, 0, 170, 136, 67, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stRemainCaption>, 0, 146, 168, 90, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stEno>, 0, 256, 40, 180, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stName>, 0, 256, 72, 180, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stLevel>, 0, 256, 104, 180, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stStart>, 0, 256, 136, 180, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stRemain>, 0, 256, 168, 180, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_stLogout>, 0, 358, 10, 75, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_btnClose>, pkg::kStripClose, 198, 210, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&VUInfo::m_stNonMember>, 0, 175, 58, 180, 16, kSkinBody, kSkinInk, kEasyBoxColors},
      {EasyCtrl<&VUInfo::m_btnBecomeMember>, pkg::kStripBecomeMember, 140, 100, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&VUInfo::m_stIdentity>, 0, 75, 12, 75, 16, kSkinBody, kSkinAlertInk, kEasyBoxColors},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* VUInfo::GetEasyTip() { return kTips; }

BOOL VUInfo::OnInitDialog() {
  VUser::OnInitDialog();
  Refresh();
  // Laid out again for the texts just set: a long identity line or value
  // widens its control instead of being cut off.
  AdjustPos();
  AddTips();
  return TRUE;
}

CString VUInfo::FormatDays(int seconds) {
  // Single precision, as the count has always been shown. Stored as a float:
  // the i686 build's x87 arithmetic would keep more precision and round a
  // count such as 1.05 days (1.04999995 as a float) up to 1.1.
  volatile float days = float(seconds) / 86400.0f;
  // 32 characters is ample: an int count of seconds is at most about 24855 days, printed as
  // "24855.1".
  wchar_t text[32];
  swprintf(text, 32, L"%0.1f", double(days));
  return CString(text);
}

void VUInfo::Refresh() {
  AppUser* user = AppUser::GetInst();
  const wchar_t* name = user->GetName();
  const bool hasName = name && *name;
  wchar_t text[64];
  // Less than one second of membership counts as none, so 0 or any negative value takes this
  // branch. Every detail row is hidden and the identity line remains, reading "UN:" plus the name,
  // or "CN:" plus the number when the name is null or empty.
  if (user->GetVSeconds() < 1) {
    if (hasName)
      swprintf(text, 64, L"UN:%ls", name);
    else
      swprintf(text, 64, L"CN:%d", user->GetENO());
    m_stIdentity.SetWindowText(text);
    for (CWnd* ctrl :
         {static_cast<CWnd*>(&m_stEnoCaption), static_cast<CWnd*>(&m_stNameCaption),
          static_cast<CWnd*>(&m_stLevelCaption), static_cast<CWnd*>(&m_stStartCaption),
          static_cast<CWnd*>(&m_stRemainCaption), static_cast<CWnd*>(&m_stEno), static_cast<CWnd*>(&m_stName),
          static_cast<CWnd*>(&m_stLevel), static_cast<CWnd*>(&m_stStart), static_cast<CWnd*>(&m_stRemain)})
      ctrl->ShowWindow(SW_HIDE);
    return;
  }
  // Member path: the identity line and the become-member controls are hidden, and the name row
  // appears only for a non-empty name.
  m_stIdentity.ShowWindow(SW_HIDE);
  m_stNonMember.ShowWindow(SW_HIDE);
  m_btnBecomeMember.ShowWindow(SW_HIDE);
  m_stNameCaption.ShowWindow(hasName ? SW_SHOW : SW_HIDE);
  m_stName.ShowWindow(hasName ? SW_SHOW : SW_HIDE);
  if (hasName) m_stName.SetWindowText(name);

  wchar_t number[16];
  swprintf(number, 16, L"%d", user->GetENO());
  m_stEno.SetWindowText(number);

  for (CWnd* ctrl :
       {static_cast<CWnd*>(&m_stLevelCaption), static_cast<CWnd*>(&m_stLevel), static_cast<CWnd*>(&m_stStartCaption),
        static_cast<CWnd*>(&m_stStart), static_cast<CWnd*>(&m_stRemainCaption), static_cast<CWnd*>(&m_stRemain)})
    ctrl->ShowWindow(SW_SHOW);

  // The unit word is optional: without it the number stands alone.
  wchar_t unit[16] = L"";
  // The unit word comes from the resource text list when a ResAssist instance exists; otherwise
  // unit stays empty.
  if (ResAssist* res = ResAssist::GetInst())
    res->GetMTxtItem(pkg::kListUnitWords, pkg::kUnitWordDays, unit, long(sizeof unit));
  // Forces a terminator into the last element, whatever the lookup wrote.
  unit[15] = 0;
  // For example 129600 seconds gives 1.5 days, shown as "1.5" followed by the unit word.
  m_stRemain.SetWindowText(FormatDays(user->GetVSeconds()) + unit);

  swprintf(text, 64, L"%d", user->GetVLevel());
  m_stLevel.SetWindowText(text);

  // Zeroed first, so any field GetVStart leaves unset prints as 0 in the zero-padded date and
  // time.
  _stMpfDateTime start = {};
  user->GetVStart(&start);
  swprintf(text, 64, L"%04d-%02d-%02d %02d:%02d:%02d", int(start.wYear), int(start.bMonth), int(start.bDay),
           int(start.bHour), int(start.bMinute), int(start.bSecond));
  m_stStart.SetWindowText(text);
}

// Shows the busy indicator over the user dialog, sends the logout with the current user id and
// token, then calls the user object's OnLogout; without a DlgUser parent nothing happens.
void VUInfo::OnLogout() {
  DlgUser* dlg = GetUserDlg();
  if (!dlg) return;
  DlgBusy::ShowBusy(dlg->m_hWnd, TRUE);
  AppUser* user = AppUser::GetInst();
  ASEasy::Logout(user->GetUID(), user->GetToken(), dlg);
  user->OnLogout();
}

// Close cancels the whole user dialog, not just this page.
void VUInfo::OnClose() {
  if (DlgUser* dlg = GetUserDlg()) dlg->OnCancel();
}

// Opens the renewal dialog modally over this page, passing the user dialog along.
void VUInfo::OnBecomeMember() {
  if (DlgUser* dlg = GetUserDlg()) DlgRnwqr::DoModalS(m_hWnd, dlg);
}
