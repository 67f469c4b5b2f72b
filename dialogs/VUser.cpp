/*
 * Supplies the defaults each user-dialog page inherits: an empty layout table, an empty tooltip
 * table and no Enter action. Loading, freeing and laying out skin resources all go through the
 * virtual GetEasyBtn, so each page works on its own table.
 */
#include "dialogs/VUser.h"

#include "dialogs/DlgUser.h"
#include "dialogs/SkinParts.h"
#include "vomsa/HostEnv.h"

namespace {
const _stEasyTipItem kNoTips[] = {{0, 0, EASY_TIP_END}};
}

// Every page names the sub-view base as its base in the type information.
IMPLEMENT_DYNAMIC(VUser, cnd_SubView)

BEGIN_MESSAGE_MAP(VUser, cnd_SubView)
END_MESSAGE_MAP()

VUser::VUser(UINT nIDTemplate, CWnd* pParentWnd) : cnd_SubView(nIDTemplate, pParentWnd) {}

void VUser::OnEnterKey() {}

const _stEasyBtnItem* VUser::GetEasyBtn() {
  static const _stEasyBtnItem kRows[] = {kEasyEnd};
  return kRows;
}

const _stEasyTipItem* VUser::GetEasyTip() { return kNoTips; }

int VUser::LoadRes() { return LoadSkin(*this, m_imgBack, 0, GetDpi(), GetEasyBtn()); }

int VUser::FreeRes() { return FreeSkin(*this, m_imgBack, GetEasyBtn()); }

int VUser::AdjustPos() {
  EasyLayout(this, GetEasyBtn());
  return 1;
}

BOOL VUser::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  InitSkin(*this, 0, GetEasyBtn(), nullptr);  // the page adds its tips itself
  return TRUE;
}

void VUser::AddTips() { EasyAddTips(this, ResAssist::GetInst(), GetEasyTip()); }

// Null when there is no parent or the parent is not a DlgUser.
DlgUser* VUser::GetUserDlg() const { return dynamic_cast<DlgUser*>(m_pParentWnd); }
