#pragma once
// The toolkit's bitmap: dialog faces and button strips.
#include <vector>

#include "framework/AfxGdi.h"

class cnd_SkinImg : public CBitmap {
  DECLARE_DYNAMIC(cnd_SkinImg)
public:
  cnd_SkinImg() = default;

  // Pure magenta (kSkinMask) marks the pixels cut out of a window; as a
  // DIB pixel it has the same value.
  static constexpr DWORD kTransparentRgb = 0x00FF00FF;

  // Builds the region of every pixel that is not pure magenta (the shape
  // of a window whose face this bitmap is). rgn is replaced. FALSE when
  // the bitmap cannot be read.
  BOOL MakeRgn(CRgn& rgn);

  // Reads the pixels as 32-bit values, rows from the top, blue in the low
  // byte; stride is the width. Empty when the bitmap cannot be read.
  bool ReadPixels32(std::vector<DWORD>& pixels, int& width, int& height) const;
};
