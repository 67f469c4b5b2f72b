#pragma once
// Steps every dialog of the library repeats around the skin toolkit: the
// face bitmap taken from and given back to the resource package, and fresh
// copies of a layout table for the Easy* functions (which delete them).
#include <algorithm>
#include <cstddef>
#include <functional>

#include "skin/EasyTables.h"
#include "skin/SkinColor.h"
#include "skin/SkinImg.h"

class ResAssist;
class cnd_SkinDlg;

// Attaches bitmap id of the package as the face; false when there is none.
bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id);
// Detaches the face and gives it back to the package.
void ReturnFace(cnd_SkinImg& face, ResAssist* res);

// Makes a fresh copy of a dialog's layout table (GetEasyBtn).
using EasyTable = std::function<_stEasyBtnItem*()>;

// The resource steps every dialog takes: the face (faceId 0: none) and the
// button strips of its layout table, loaded and given back. Both return 0,
// also when the package cannot be had.
int LoadSkin(cnd_SkinImg& face, long faceId, const EasyTable& table);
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
