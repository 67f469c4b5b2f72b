/*
 * A hidden child placed over a picture the parent paints. It paints and erases nothing and lets
 * the pointer through, and it reports itself to screen readers as a read-only graphic.
 */
#include "skin/SkinGraphic.h"

IMPLEMENT_DYNAMIC(cnd_SkinGraphic, CStatic)

BEGIN_MESSAGE_MAP(cnd_SkinGraphic, CStatic)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_MESSAGE(WM_PRINTCLIENT, &cnd_SkinGraphic::OnPrintClient)
  ON_MESSAGE(WM_NCHITTEST, &cnd_SkinGraphic::OnNcHitTest)
  ON_MESSAGE(WM_GETOBJECT, &cnd_SkinGraphic::OnGetObject)
END_MESSAGE_MAP()

BOOL cnd_SkinGraphic::CreateOver(CWnd* pParent, UINT nID, const RECT& rc) {
  // Without WS_VISIBLE the window starts hidden.
  return Create(L"", WS_CHILD | SS_LEFT, rc, pParent, nID);
}

// The picture under the window is the parent's: nothing is painted here.
void cnd_SkinGraphic::OnPaint() { CPaintDC dc(this); }

// Reporting the erase as done keeps the parent's picture from being painted over.
BOOL cnd_SkinGraphic::OnEraseBkgnd(HDC) { return TRUE; }

LRESULT cnd_SkinGraphic::OnPrintClient(WPARAM, LPARAM) { return 0; }

// HTTRANSPARENT passes mouse input to the window beneath.
LRESULT cnd_SkinGraphic::OnNcHitTest(WPARAM, LPARAM) { return HTTRANSPARENT; }

LRESULT cnd_SkinGraphic::OnGetObject(WPARAM wParam, LPARAM lParam) {
  cnd_AccFacts facts;
  facts.role = kAccRoleGraphic;
  facts.name = AccName(m_hWnd);
  facts.description = GetAccDescription();
  facts.isReadOnly = true;
  return SkinAnswerGetObject(m_hWnd, wParam, lParam, facts);
}
