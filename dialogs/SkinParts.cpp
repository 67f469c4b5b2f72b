#include "dialogs/SkinParts.h"

#include "skin/ScaledBitmap.h"
#include "skin/SkinDlg.h"
#include "vomsa/HostEnv.h"

bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id, int dpi) { return LoadSkinImage(face, res, id, dpi, 1); }

void ReturnFace(cnd_SkinImg& face) { face.GiveBack(); }

int LoadSkin(CWnd& dlg, cnd_SkinImg& face, long faceId, int dpi, const _stEasyBtnItem* table) {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  if (faceId) AttachFace(face, res, faceId, dpi);
  EasyLoadBmps(&dlg, table, res);
  return 0;
}

int FreeSkin(CWnd& dlg, cnd_SkinImg& face, const _stEasyBtnItem* table) {
  // Each bitmap goes back to the package that lent it; the accessor is not
  // needed (nor made again after the host's tear-down).
  ReturnFace(face);
  EasyFreeBmps(&dlg, table, nullptr);
  return 0;
}

void InitSkin(cnd_SkinDlg& dlg, long titleId, const _stEasyBtnItem* table, const _stEasyTipItem* tips) {
  ResAssist* res = ResAssist::GetInst();
  if (const wchar_t* title = res && titleId ? res->GetTxt(titleId) : nullptr) dlg.SetTitle(title);
  EasyBkColors(&dlg, table);
  EasyTextColors(&dlg, table);
  EasyAddTips(&dlg, res, tips);
}
