/*
 * Paints the frame the last timer tick chose, answers accessibility queries as a read-only
 * animation, and steps through the image list on timer 1, wrapping back to frame 0 at the frame
 * count.
 */
#include "skin/AnimPlayer.h"

IMPLEMENT_DYNAMIC(cnd_AnimPlayer, CStatic)

BEGIN_MESSAGE_MAP(cnd_AnimPlayer, CStatic)
  ON_WM_PAINT()
  ON_MESSAGE(WM_PRINTCLIENT, &cnd_AnimPlayer::OnPrintClient)
  ON_WM_TIMER()
  ON_MESSAGE(WM_GETOBJECT, &cnd_AnimPlayer::OnGetObject)
END_MESSAGE_MAP()

LRESULT cnd_AnimPlayer::OnGetObject(WPARAM wParam, LPARAM lParam) {
  cnd_AccFacts facts;
  facts.role = kAccRoleAnimation;
  facts.name = AccName(m_hWnd);
  facts.description = GetAccDescription();
  facts.isReadOnly = true;
  return SkinAnswerGetObject(m_hWnd, wParam, lParam, facts);
}

void cnd_AnimPlayer::OnPaint() {
  CPaintDC dc(this);
  // A repaint between ticks (window uncovered) shows the frame of the last
  // tick again, not the one the next tick will show.
  m_imgList.Draw(dc, m_nShownFrame, POINT{0, 0}, ILD_TRANSPARENT);
}

// Draws the same shown frame into the device context passed in wParam, so printing the client
// matches the screen.
LRESULT cnd_AnimPlayer::OnPrintClient(WPARAM wParam, LPARAM) {
  m_imgList.Draw(reinterpret_cast<HDC>(wParam), m_nShownFrame, POINT{0, 0}, ILD_TRANSPARENT);
  return 0;
}

void cnd_AnimPlayer::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == 1) {
    // Wraps before showing. With m_nFrameCount 0, every tick shows frame 0.
    if (m_nCurFrame >= m_nFrameCount) m_nCurFrame = 0;
    m_nShownFrame = m_nCurFrame;
    // UpdateWindow paints at once, instead of waiting for the next WM_PAINT.
    Invalidate(TRUE);
    UpdateWindow();
    ++m_nCurFrame;
  }
  CStatic::OnTimer(nIDEvent);
}
