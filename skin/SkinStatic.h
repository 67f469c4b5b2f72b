#pragma once
// Static text that paints itself; with the notify style it shows the hand
// cursor and works as a link: a tab stop that Space follows, with the skin's
// focus mark once the keyboard has been used. Screen readers hear static
// text or a link, named by the text.
#include "framework/Afx.h"
#include "skin/SkinAccessible.h"
#include "skin/SkinColor.h"
#include "skin/SkinScaled.h"

class cnd_SkinStatic : public CStatic, public cnd_ISkinColor, public cnd_ISkinScale, public cnd_SkinAccessible {
  DECLARE_DYNAMIC(cnd_SkinStatic)
public:
  cnd_SkinStatic();

  void SetBkColor(COLORREF crBk) override;
  void SetTextColor(COLORREF crText) override { m_crText = crText; }
  void SetSkinDpi(int dpi) override;
  int FitWidth(int width) override;

  COLORREF m_crText = RGB(50, 50, 155);
  COLORREF m_crBk = RGB(225, 235, 238);
  CBrush m_brBk;
  UINT m_nFormat = DT_WORDBREAK;
  CFont m_font;
  int m_nDpi = 96;
  bool m_bSpaceDown = false;  // Space pressed on the link, not yet released

  // A notifying static: a link.
  bool IsLink() const;

protected:
  void PreSubclassWindow() override;

  void OnMouseMove(UINT nFlags, CPoint point);
  void OnLButtonDown(UINT nFlags, CPoint point);
  void Paint(HDC hdc);
  void OnPaint();
  LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
  HBRUSH CtlColor(HDC hdc, UINT nCtlColor);
  LRESULT OnKeyDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnKeyUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnChar(WPARAM wParam, LPARAM lParam);
  LRESULT OnFocusChange(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()
};
