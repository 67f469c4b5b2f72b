#pragma once
// Page 0 of the user dialog: sign-in with user name and password, with the
// links to registration and to the QR sign-in.
#include "dialogs/NameEdit.h"
#include "dialogs/VUser.h"
#include "skin/SkinBtn.h"
#include "skin/SkinCheck.h"
#include "skin/SkinEdit.h"
#include "skin/SkinStatic.h"

class VLoginUP : public VUser {
  DECLARE_DYNAMIC(VLoginUP)
public:
  explicit VLoginUP(CWnd* pParentWnd);

  const _stEasyBtnItem* GetEasyBtn() override;
  const _stEasyTipItem* GetEasyTip() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnEnterKey() override;

  // Checks the form, digests the password and sends the sign-in.
  void SignIn();

  CString m_strName;
  CString m_strPwd;
  int m_nAutoLogin = 0;  // exchanged with the (hidden) check boxes only
  int m_nRemember = 0;
  cnd_SkinStatic m_stName;
  cnd_SkinStatic m_stPwd;
  cnd_SkinStatic m_stRegLink;
  NameEdit m_edName;
  cnd_SkinEdit m_edPwd;
  cnd_SkinBtn m_btnLogin;
  cnd_SkinCheckBox m_chkAuto;
  cnd_SkinCheckBox m_chkRemember;
  cnd_SkinBtn m_btnLoginQR;
  cnd_SkinStatic m_stSeparator;

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnRegisterLink();
  void OnLoginQR();
  void OnCheckBox() {}

  DECLARE_MESSAGE_MAP()
};
