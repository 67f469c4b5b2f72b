#include "dialogs/SkinParts.h"

#include "skin/ScaledBitmap.h"
#include "skin/SkinDlg.h"
#include "vomsa/HostEnv.h"

bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id, int dpi) { return LoadSkinImage(face, res, id, dpi, 1); }

void ReturnFace(cnd_SkinImg& face) { face.GiveBack(); }

int LoadSkin(cnd_SkinImg& face, long faceId, int dpi, const EasyTable& table) {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  if (faceId) AttachFace(face, res, faceId, dpi);
  EasyLoadBmps(table(), res);
  return 0;
}

int FreeSkin(cnd_SkinImg& face, const EasyTable& table) {
  // Each bitmap goes back to the package that lent it; the accessor is not
  // needed (nor made again after the host's tear-down).
  ReturnFace(face);
  EasyFreeBmps(table(), nullptr);
  return 0;
}

void InitSkin(cnd_SkinDlg& dlg, long titleId, const EasyTable& table, const _stEasyTipItem* tips) {
  ResAssist* res = ResAssist::GetInst();
  if (const wchar_t* title = res && titleId ? res->GetTxt(titleId) : nullptr) dlg.SetTitle(title);
  EasyBkColors(table());
  EasyTextColors(table());
  EasyAddTips(&dlg, res, tips);
}
