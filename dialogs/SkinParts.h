#pragma once
// Steps every dialog of the library repeats around the skin toolkit: the
// face bitmap taken from and given back to the resource package, and fresh
// copies of a layout table for the Easy* functions (which delete them).
#include <algorithm>
#include <cstddef>
#include <functional>

#include "skin/EasyTables.h"
#include "skin/SkinImg.h"

class ResAssist;
class cnd_SkinDlg;

// Puts bitmap id of the package, drawn for dpi, in as the face (borrowed
// from the package, or made for the dpi); false when there is none.
bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id, int dpi);
// Gives the face back to the package (or deletes one made here).
void ReturnFace(cnd_SkinImg& face);

// Makes a fresh copy of a dialog's layout table (GetEasyBtn).
using EasyTable = std::function<_stEasyBtnItem*()>;

// The resource steps every dialog takes: the face (faceId 0: none) and the
// button strips of its layout table, borrowed and given back. Both return
// 0, also when the package cannot be had.
int LoadSkin(cnd_SkinImg& face, long faceId, int dpi, const EasyTable& table);
int FreeSkin(cnd_SkinImg& face, const EasyTable& table);
// The start-up step after the toolkit's own: the title (titleId 0: none),
// the table's colours and the tooltips.
void InitSkin(cnd_SkinDlg& dlg, long titleId, const EasyTable& table, const _stEasyTipItem* tips);

template <size_t N>
_stEasyBtnItem* NewEasyTable(const _stEasyBtnItem (&rows)[N]) {
  auto* table = new _stEasyBtnItem[N];
  std::copy(rows, rows + N, table);
  return table;
}

// The end row of a layout table.
constexpr _stEasyBtnItem kEasyEnd = {nullptr, 0, 0, 0, 0, 0, 0, 0, EASY_END};

// Flag sets the layout tables use.
constexpr unsigned kEasyBmpPos = EASY_LOADBMP | EASY_POS;                                  // 0x03
constexpr unsigned kEasyBoxBk = EASY_POS | EASY_SIZE | EASY_BKCOLOR;                       // 0x0E
constexpr unsigned kEasyBoxColors = EASY_POS | EASY_SIZE | EASY_BKCOLOR | EASY_TEXTCOLOR;  // 0x1E

// Colours of the account dialogs' controls (COLORREF, 0x00BBGGRR).
constexpr COLORREF kSkinBody = 0xF1F1F1;
constexpr COLORREF kSkinInk = 0x9A6224;
