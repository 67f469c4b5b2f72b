#pragma once
// Page 2 of the user dialog: who is signed in and the membership; for a
// user without membership time, the way to become a member.
#include "dialogs/VUser.h"
#include "skin/SkinBtn.h"
#include "skin/SkinStatic.h"

class VUInfo : public VUser {
  DECLARE_DYNAMIC(VUInfo)
public:
  explicit VUInfo(CWnd* pParentWnd);

  const _stEasyBtnItem* GetEasyBtn() override;
  const _stEasyTipItem* GetEasyTip() override;
  BOOL OnInitDialog() override;

  // Fills the page from the user record (once, when the page is made).
  void Refresh();

  // Remaining membership days with one decimal, as the page shows them
  // before the unit word.
  static CString FormatDays(int seconds);

  cnd_SkinStatic m_stEnoCaption;
  cnd_SkinStatic m_stNameCaption;
  cnd_SkinStatic m_stLevelCaption;
  cnd_SkinStatic m_stStartCaption;
  cnd_SkinStatic m_stRemainCaption;
  cnd_SkinStatic m_stEno;
  cnd_SkinStatic m_stName;
  cnd_SkinStatic m_stLevel;
  cnd_SkinStatic m_stStart;
  cnd_SkinStatic m_stRemain;
  cnd_SkinStatic m_stLogout;
  cnd_SkinBtn m_btnClose;
  cnd_SkinStatic m_stNonMember;
  cnd_SkinBtn m_btnBecomeMember;
  cnd_SkinStatic m_stIdentity;

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnLogout();
  void OnClose();
  void OnBecomeMember();

  DECLARE_MESSAGE_MAP()
};
