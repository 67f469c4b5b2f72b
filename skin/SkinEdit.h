#pragma once
// Edit control with a flat one-pixel border in its own colour. Screen
// readers hear an edit named by its label (SetAccLabel); a password edit
// reports itself protected and never gives out its text.
#include "framework/Afx.h"
#include "skin/SkinAccessible.h"
#include "skin/SkinColor.h"
#include "skin/SkinScaled.h"

class cnd_SkinEdit : public CEdit, public cnd_ISkinColor, public cnd_ISkinScale, public cnd_SkinAccessible {
  DECLARE_DYNAMIC(cnd_SkinEdit)
public:
  cnd_SkinEdit();

  void SetBkColor(COLORREF crBk) override;
  void SetTextColor(COLORREF) override {}  // the text keeps its own colour
  // The dialog's font (the templates' 8-point font, 11 pixels at 96 DPI)
  // at dpi, where the system made it for another DPI.
  void SetSkinDpi(int dpi) override;
  int FitWidth(int width) override { return width; }  // the text scrolls

  COLORREF m_crText = RGB(13, 76, 123);
  COLORREF m_crBorder = RGB(64, 64, 64);
  COLORREF m_crBk = RGB(255, 255, 255);
  CBrush m_brBk;
  BOOL m_bBorder = TRUE;
  CFont m_font;  // set only when the dialog's font is not made for the DPI

  // Draws the flat border in the window's device context.
  void DrawBorder();
  // Draws it into hdc, whose origin is the window's top-left corner.
  void DrawBorder(HDC hdc);

protected:
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;

  void OnNcPaint();
  LRESULT OnPrint(WPARAM wParam, LPARAM lParam);
  void OnReflectFocus();
  HBRUSH CtlColor(HDC hdc, UINT nCtlColor);
  void OnMouseHover(UINT nFlags, CPoint point);
  void OnMouseLeave();
  void OnMouseMove(UINT nFlags, CPoint point);
  void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()
};
