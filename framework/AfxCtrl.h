/*
 * Thin wrappers that turn button and edit operations into the matching control messages.
 */
#pragma once
// The standard controls the library binds to its templates.
#include <windows.h>

#include "framework/AfxWnd.h"

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
public:
  CButton() = default;
  BOOL Create(LPCWSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

  // Returns the BST_ value: 0 unchecked, 1 checked, 2 indeterminate.
  int GetCheck() const { return int(SendMessage(BM_GETCHECK)); }
  void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, WPARAM(nCheck)); }
  UINT GetState() const { return UINT(SendMessage(BM_GETSTATE)); }
  // The button's own style lives in the low word of the window style.
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }

  // Owner-drawn buttons draw themselves here (WM_DRAWITEM reflected).
  virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);

protected:
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
public:
  CEdit() = default;
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  void SetSel(int nStart, int nEnd) { SendMessage(EM_SETSEL, WPARAM(nStart), LPARAM(nEnd)); }
  // TRUE in wParam makes the replacement undoable.
  void ReplaceSel(LPCWSTR lpszNewText) { SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(lpszNewText)); }
  // A limit of 0 asks the edit control for its system maximum.
  void SetLimitText(UINT nMax) { SendMessage(EM_SETLIMITTEXT, nMax); }
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
public:
  CStatic() = default;
  BOOL Create(LPCWSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
};
