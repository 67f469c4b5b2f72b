#include "dialogs/SkinParts.h"

#include "skin/ScaledBitmap.h"
#include "skin/SkinDlg.h"
#include "vomsa/HostEnv.h"

bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id, int dpi) {
  if (!res) return false;
  HBITMAP bitmap = LoadSkinBitmap(res, id, dpi, 1);
  if (!bitmap) return false;
  face.Attach(bitmap);
  return true;
}

void ReturnFace(cnd_SkinImg& face, ResAssist* res) {
  HGDIOBJ bitmap = face.Detach();
  ReleaseSkinBitmap(res, bitmap);
}

int LoadSkin(cnd_SkinImg& face, long faceId, int dpi, const EasyTable& table) {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  if (faceId) AttachFace(face, res, faceId, dpi);
  EasyLoadBmps(table(), res);
  return 0;
}

int FreeSkin(cnd_SkinImg& face, const EasyTable& table) {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  ReturnFace(face, res);
  EasyFreeBmps(table(), res);
  return 0;
}

void InitSkin(cnd_SkinDlg& dlg, long titleId, const EasyTable& table, const _stEasyTipItem* tips) {
  ResAssist* res = ResAssist::GetInst();
  if (const wchar_t* title = res && titleId ? res->GetTxt(titleId) : nullptr) dlg.SetTitle(title);
  EasyBkColors(table());
  EasyTextColors(table());
  EasyAddTips(&dlg, res, tips);
}
