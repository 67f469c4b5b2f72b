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

int LoadSkin(CWnd& dlg, cnd_SkinImg& face, long faceId, int dpi, const _stEasyBtnItem* table) {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  if (faceId) AttachFace(face, res, faceId, dpi);
  EasyLoadBmps(&dlg, table, res);
  return 0;
}

int FreeSkin(CWnd& dlg, cnd_SkinImg& face, const _stEasyBtnItem* table) {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  ReturnFace(face, res);
  EasyFreeBmps(&dlg, table, res);
  return 0;
}

void InitSkin(cnd_SkinDlg& dlg, long titleId, const _stEasyBtnItem* table, const _stEasyTipItem* tips) {
  ResAssist* res = ResAssist::GetInst();
  if (const wchar_t* title = res && titleId ? res->GetTxt(titleId) : nullptr) dlg.SetTitle(title);
  EasyBkColors(&dlg, table);
  EasyTextColors(&dlg, table);
  EasyAddTips(&dlg, res, tips);
}
