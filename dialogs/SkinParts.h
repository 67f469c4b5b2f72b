#pragma once
// Steps every dialog of the library repeats around the skin toolkit: the
// face bitmap taken from and given back to the resource package, the button
// strips, colours, title and tooltips of its tables.
#include "skin/EasyTables.h"
#include "skin/SkinColor.h"
#include "skin/SkinImg.h"

class ResAssist;
class cnd_SkinDlg;

// Puts bitmap id of the package, drawn for dpi, in as the face (borrowed
// from the package, or made for the dpi); false when there is none.
bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id, int dpi);
// Gives the face back to the package (or deletes one made here).
void ReturnFace(cnd_SkinImg& face);

// The resource steps every dialog takes: the face (faceId 0: none) and the
// button strips of its layout table, borrowed and given back. Both return
// 0, also when the package cannot be had.
int LoadSkin(CWnd& dlg, cnd_SkinImg& face, long faceId, int dpi, const _stEasyBtnItem* table);
int FreeSkin(CWnd& dlg, cnd_SkinImg& face, const _stEasyBtnItem* table);
// The start-up step after the toolkit's own: the title (titleId 0: none),
// the table's colours and the tooltips (null: none).
void InitSkin(cnd_SkinDlg& dlg, long titleId, const _stEasyBtnItem* table, const _stEasyTipItem* tips);

// Flag sets the layout tables use.
constexpr unsigned kEasyBmpPos = EASY_LOADBMP | EASY_POS;                                  // 0x03
constexpr unsigned kEasyBoxBk = EASY_POS | EASY_SIZE | EASY_BKCOLOR;                       // 0x0E
constexpr unsigned kEasyBoxColors = EASY_POS | EASY_SIZE | EASY_BKCOLOR | EASY_TEXTCOLOR;  // 0x1E
