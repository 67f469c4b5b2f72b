#pragma once
// Base of the four pages of the user dialog: a sub-view with its own layout
// and tooltip tables and a reaction to the Enter key.
#include "skin/EasyTables.h"
#include "skin/SkinDlg.h"

class DlgUser;

class VUser : public cnd_SubView {
  DECLARE_DYNAMIC(VUser)
public:
  VUser(UINT nIDTemplate, CWnd* pParentWnd);

  // What Enter in the user dialog does while this page is shown.
  virtual void OnEnterKey();

  // The page's layout and tooltip tables (static data of the page's class).
  virtual const _stEasyBtnItem* GetEasyBtn();
  virtual const _stEasyTipItem* GetEasyTip();

  int LoadRes() override;
  int FreeRes() override;
  int AdjustPos() override;

  // Base initialisation, then the table's colours; the page adds its own
  // work and then calls AddTips.
  BOOL OnInitDialog() override;

protected:
  DlgUser* GetUserDlg() const;
  void AddTips();

  DECLARE_MESSAGE_MAP()
};
