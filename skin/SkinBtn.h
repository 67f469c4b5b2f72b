#pragma once
// Bitmap push buttons. The face is a strip of five equal cells: normal,
// hover, pressed, disabled (the fifth is not drawn).
#include "framework/Afx.h"
#include "skin/SkinAccessible.h"
#include "skin/SkinImg.h"

// WM_NOTIFY code a skinned button sends its parent when the pointer enters
// (nEnter = 1) or leaves (nEnter = 0) it.
constexpr UINT NM_SKINBTN_HOVER = 0x5001;

struct stSkinBtnHover {
  NMHDR hdr;
  int nEnter;
};

// Screen readers hear a push button named by its tooltip (the face is a
// picture), or by the name the dialog sets. The focused button shows the
// skin's focus mark once the keyboard has been used; Space presses it.
class cnd_SkinBtn : public CButton, public cnd_SkinAccessible {
  DECLARE_DYNAMIC(cnd_SkinBtn)
public:
  cnd_SkinBtn();

  BOOL m_bScaled = TRUE;  // stretch the cell over the client area; FALSE: copy 1:1
  bool m_bHover = false;  // the pointer is over the button
  cnd_SkinImg m_imgStrip;
  HCURSOR m_hCursor;

  // Index of the cell drawn for an owner-draw item state.
  int CellForState(UINT itemState) const;

  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;

protected:
  void PreSubclassWindow() override;
  void MakeOwnerDraw();
  void NotifyHover(int nEnter);

  int OnCreate(LPCREATESTRUCT lpCreateStruct);
  void OnMouseMove(UINT nFlags, CPoint point);
  void OnMouseLeave();
  BOOL OnEraseBkgnd(HDC hdc);
  void OnLButtonDblClk(UINT nFlags, CPoint point);
  LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()
};

// The close button of the dialogs: reports its click on button-up (edges of
// the button included) and gives the focus back to the window that had it.
class cnd_SkinSysBtn : public cnd_SkinBtn {
  DECLARE_DYNAMIC(cnd_SkinSysBtn)
public:
  cnd_SkinSysBtn() = default;

  HWND m_hPrevFocus = nullptr;  // window that had the focus before the button

protected:
  void OnSetFocus(CWnd* pOldWnd);
  void OnLButtonUp(UINT nFlags, CPoint point);

  DECLARE_MESSAGE_MAP()
};
