#pragma once
// Colour interface of the skinned controls: the layout table colours any
// control that implements it without knowing its type.
#include <windows.h>

class cnd_ISkinColor {
public:
  virtual ~cnd_ISkinColor() = default;
  virtual void SetBkColor(COLORREF crBk) = 0;
  virtual void SetTextColor(COLORREF crText) = 0;
};
