#pragma once
// A static that shows one frame of an image list at a time and steps to the
// next frame on timer 1 of its own window. The owner fills the list, sets
// the frame count and starts the timer, and names it for screen readers,
// which hear an animation.
#include "framework/Afx.h"
#include "skin/SkinAccessible.h"

class cnd_AnimPlayer : public CStatic, public cnd_SkinAccessible {
  DECLARE_DYNAMIC(cnd_AnimPlayer)
public:
  cnd_AnimPlayer() = default;

  CImageList m_imgList;
  int m_nCurFrame = 0;  // the frame the next tick shows
  int m_nFrameCount = 0;

  // The frame on the screen now.
  int GetShownFrame() const { return m_nShownFrame; }

protected:
  void OnPaint();
  LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR nIDEvent);
  LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

private:
  int m_nShownFrame = 0;
};
