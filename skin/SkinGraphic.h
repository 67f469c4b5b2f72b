#pragma once
// A picture that the dialog paints itself (a QR code drawn onto the face),
// made known to screen readers: a child window over the picture that paints
// nothing and lets the pointer through, and reports the graphic role, a
// name and a description that says what to do with the picture.
#include "framework/Afx.h"
#include "skin/SkinAccessible.h"

class cnd_SkinGraphic : public CStatic, public cnd_SkinAccessible {
  DECLARE_DYNAMIC(cnd_SkinGraphic)
public:
  cnd_SkinGraphic() = default;

  // Creates the window over rc (client coordinates of pParent), hidden.
  BOOL CreateOver(CWnd* pParent, UINT nID, const RECT& rc);

protected:
  void OnPaint();
  BOOL OnEraseBkgnd(HDC hdc);
  LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
  LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()
};
