#pragma once
// Scale interface of the skinned controls: a dialog tells each of its
// controls the DPI it is drawn for (fonts and painted geometry follow),
// whatever the control's type.

class cnd_ISkinScale {
public:
  virtual ~cnd_ISkinScale() = default;
  // Draws for dpi from now on; 96 is the designed size.
  virtual void SetSkinDpi(int dpi) = 0;
  // The width the control needs to show its caption whole on one line;
  // width when that is enough.
  virtual int FitWidth(int width) = 0;
};
