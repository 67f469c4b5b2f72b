#pragma once
// Page 1 of the user dialog: registration with a password confirmation and
// an optional inviter code.
#include "dialogs/NameEdit.h"
#include "dialogs/VUser.h"
#include "skin/SkinBtn.h"
#include "skin/SkinCheck.h"
#include "skin/SkinEdit.h"
#include "skin/SkinStatic.h"

class VRegUP : public VUser {
  DECLARE_DYNAMIC(VRegUP)
public:
  explicit VRegUP(CWnd* pParentWnd);

  const _stEasyBtnItem* GetEasyBtn() override;
  const _stEasyTipItem* GetEasyTip() override;
  BOOL OnInitDialog() override;

  // Checks the form, digests the password and sends the registration.
  void Register();
  void OnEnterKey() override;

  CString m_strName;
  CString m_strPwd;
  CString m_strConfirm;
  int m_nHasInviter = 0;
  CString m_strInviter;
  cnd_SkinStatic m_stName;
  cnd_SkinStatic m_stPwd;
  cnd_SkinStatic m_stConfirm;
  NameEdit m_edName;
  cnd_SkinEdit m_edPwd;
  cnd_SkinEdit m_edConfirm;
  cnd_SkinBtn m_btnRegister;
  cnd_SkinCheckBox m_chkInviter;
  cnd_SkinEdit m_edInviter;
  cnd_SkinBtn m_btnBack;

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnInviterToggled();
  void ShowInviter();
  void OnBack();

  DECLARE_MESSAGE_MAP()
};
