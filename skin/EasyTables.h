#pragma once
// Table-driven layout of a skinned dialog's controls: each dialog describes
// its controls in a layout table (bitmap, position, size, colours) and a
// tooltip table, and these functions apply them.
#include "framework/Afx.h"

class ResAssist;

enum EasyBtnFlags : unsigned int {
  EASY_LOADBMP = 0x01,     // load the bitmap strip (skinned push buttons only)
  EASY_POS = 0x02,         // set the position
  EASY_SIZE = 0x04,        // also set the size (with EASY_POS)
  EASY_BKCOLOR = 0x08,     // apply the background colour
  EASY_TEXTCOLOR = 0x10,   // apply the text colour
  EASY_END = 0x80000000u,  // ends the table
};

// One row of a layout table. Negative x / y count from the right / bottom
// edge of the dialog's client area.
struct _stEasyBtnItem {
  CWnd* pCtrl;
  int nBmpId;
  int x;
  int y;
  int cx;
  int cy;
  COLORREF crBk;
  COLORREF crText;
  unsigned int nFlags;
};

enum EasyTipKind : int {
  EASY_TIP = 1,
  EASY_TIP_END = 2,
};

// One row of a tooltip table.
struct _stEasyTipItem {
  int nTextId;
  int nCtrlId;
  int nKind;
};

// The layout functions take ownership of the table (allocated with new[])
// and delete it when done. Lengths are those of the 96 DPI design; they
// are applied at the DPI of the dialog that holds the controls.
// EasyLoadBmps borrows the buttons' strips from the package; EasyFreeBmps
// gives each back to the package that lent it (its ResAssist argument is
// not needed for that).
void EasyLoadBmps(_stEasyBtnItem* pTable, ResAssist* pRes);
void EasyFreeBmps(_stEasyBtnItem* pTable, ResAssist* pRes);
void EasyLayout(CWnd* pDlg, _stEasyBtnItem* pTable);
void EasyBkColors(_stEasyBtnItem* pTable);
void EasyTextColors(_stEasyBtnItem* pTable);

// Adds a tool to the shared tooltip window for each row of the (static)
// tooltip table, with the text from the resource package.
void EasyAddTips(CWnd* pDlg, ResAssist* pRes, const _stEasyTipItem* pTips);

// Sets the caption of each control of dialog pDlg (made from template
// nTemplateId) that the package words: text EasyCaptionId(template, control).
void EasyApplyCaptions(CWnd* pDlg, ResAssist* pRes, UINT nTemplateId);
// Package text id of a template control's caption: 0x5TTTCCCC, the template
// id in bits 16 to 27 and the control id in the low 16 bits.
constexpr long EasyCaptionId(UINT nTemplateId, int nCtrlId) {
  return long(0x50000000u | ((nTemplateId & 0xFFFu) << 16) | (unsigned(nCtrlId) & 0xFFFFu));
}

// Shows message nIndex of text group 3 in a message box, or, when the group
// has no such item, the fallback text 0x10001002 with nIndex in its number.
void ShowErrorBox(ResAssist* pRes, int nIndex);
