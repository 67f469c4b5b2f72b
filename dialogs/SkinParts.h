#pragma once
// Steps every dialog of the library repeats around the skin toolkit: the
// face bitmap taken from and given back to the resource package, and fresh
// copies of a layout table for the Easy* functions (which delete them).
#include <algorithm>
#include <cstddef>

#include "skin/EasyTables.h"
#include "skin/SkinImg.h"

class ResAssist;

// Attaches bitmap id of the package as the face; false when there is none.
bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id);
// Detaches the face and gives it back to the package.
void ReturnFace(cnd_SkinImg& face, ResAssist* res);

template <size_t N>
_stEasyBtnItem* NewEasyTable(const _stEasyBtnItem (&rows)[N])
{
    auto* table = new _stEasyBtnItem[N];
    std::copy(rows, rows + N, table);
    return table;
}

// The end row of a layout table.
constexpr _stEasyBtnItem kEasyEnd = {nullptr, 0, 0, 0, 0, 0, 0, 0, EASY_END};

// Flag sets the layout tables use.
constexpr unsigned kEasyBmpPos = EASY_LOADBMP | EASY_POS;                                       // 0x03
constexpr unsigned kEasyBoxBk = EASY_POS | EASY_SIZE | EASY_BKCOLOR;                            // 0x0E
constexpr unsigned kEasyBoxColors = EASY_POS | EASY_SIZE | EASY_BKCOLOR | EASY_TEXTCOLOR;      // 0x1E

// Colours of the account dialogs' controls (COLORREF, 0x00BBGGRR).
constexpr COLORREF kSkinBody = 0xF1F1F1;
constexpr COLORREF kSkinInk = 0x9A6224;
