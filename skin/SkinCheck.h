#pragma once
// Check box and radio button painted entirely by the control; the system
// keeps their checking behaviour (auto check box, auto radio button).
#include "framework/Afx.h"
#include "skin/SkinAccessible.h"
#include "skin/SkinColor.h"
#include "skin/SkinScaled.h"

// What both share: the face is painted by Paint (on the screen and when
// printed), painted again after the system draws its own look, and a hover
// flag follows the pointer (shown at the next repaint). Screen readers hear
// the role and the caption; the focused control shows the skin's focus mark
// once the keyboard has been used.
class cnd_SkinPaintBtn : public CButton, public cnd_ISkinScale, public cnd_SkinAccessible {
  DECLARE_DYNAMIC(cnd_SkinPaintBtn)
public:
  CFont m_font;           // caption font: "Tahoma", -11, normal weight
  BOOL m_bHover = FALSE;  // set on mouse move, cleared when the pointer leaves
  int m_nDpi = 96;        // the painted geometry and the font are for this DPI

  void SetSkinDpi(int dpi) override;
  int FitWidth(int width) override;

protected:
  cnd_SkinPaintBtn();
  virtual void Paint(HDC hdc) = 0;
  // Left edge of the caption, in pixels.
  virtual int CaptionLeft() const = 0;
  // The role screen readers hear.
  virtual long AccRole() const = 0;
  // Draws the window text (at most 260 characters) in rc: single line,
  // vertically centred, no prefix processing, end ellipsis.
  void DrawCaption(HDC hdc, RECT rc, COLORREF color);
  // A length of the 96 DPI design at the control's DPI.
  int Px(int value) const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnPaint();
  LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
  void OnMouseMove(UINT nFlags, CPoint point);
  void OnMouseLeave();
  LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

private:
  // The face, then the focus mark when it is due.
  void PaintAll(HDC hdc);
};

class cnd_SkinCheckBox : public cnd_SkinPaintBtn, public cnd_ISkinColor {
  DECLARE_DYNAMIC(cnd_SkinCheckBox)
public:
  cnd_SkinCheckBox() = default;

  void SetBkColor(COLORREF crBk) override { m_crBk = crBk; }
  void SetTextColor(COLORREF crText) override { m_crText = crText; }

  COLORREF m_crBk = RGB(225, 230, 236);
  COLORREF m_crBoxBorder = RGB(64, 64, 64);
  COLORREF m_crInner = RGB(255, 255, 255);
  COLORREF m_crInnerHover = RGB(220, 170, 0);
  COLORREF m_crBoxFill = RGB(238, 238, 238);
  COLORREF m_crText = RGB(255, 186, 161);
  COLORREF m_crCheck = RGB(70, 148, 1);

protected:
  void Paint(HDC hdc) override;
  int CaptionLeft() const override { return Px(16); }
  long AccRole() const override { return kAccRoleCheckButton; }
};

class cnd_SkinRadioBtn : public cnd_SkinPaintBtn, public cnd_ISkinColor {
  DECLARE_DYNAMIC(cnd_SkinRadioBtn)
public:
  cnd_SkinRadioBtn() = default;

  void SetBkColor(COLORREF crBk) override { m_crBk = crBk; }
  void SetTextColor(COLORREF crText) override { m_crText = crText; }

  // The 13 x 13 disc: A ring, B ring edge, C disc, D dot, '.' not drawn.
  static const char* const kDiscPattern[13];

  COLORREF m_crBk = RGB(217, 216, 216);
  COLORREF m_crRing = RGB(81, 110, 140);
  COLORREF m_crRingEdge = RGB(152, 169, 186);
  COLORREF m_crDisc = RGB(255, 255, 255);
  COLORREF m_crDiscHover = RGB(255, 243, 62);
  COLORREF m_crText = RGB(36, 98, 154);
  COLORREF m_crDot = RGB(255, 255, 255);
  COLORREF m_crDotChecked = RGB(77, 182, 78);

protected:
  void Paint(HDC hdc) override;
  int CaptionLeft() const override { return Px(17); }
  long AccRole() const override { return kAccRoleRadioButton; }
  // The checked button of a group is the group's tab stop, so Tab enters
  // the group at the plan chosen.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
