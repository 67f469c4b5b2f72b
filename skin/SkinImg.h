#pragma once
// The toolkit's bitmap: dialog faces and button strips.
#include <vector>

#include "framework/AfxGdi.h"

struct IResPackage;

// A bitmap the image either owns (Attach, CreateDib32: deleted with the
// image) or borrows from the resource package (Borrow: given back to it).
class cnd_SkinImg : public CBitmap {
  DECLARE_DYNAMIC(cnd_SkinImg)
public:
  cnd_SkinImg() = default;
  ~cnd_SkinImg() override;
  cnd_SkinImg(const cnd_SkinImg&) = delete;
  cnd_SkinImg& operator=(const cnd_SkinImg&) = delete;

  // Takes a bitmap the package lent (its slot 11). A borrowed bitmap is the
  // package's: the image never deletes it but gives it back (slot 12)
  // exactly once, in GiveBack or at the latest when the image goes, and
  // holds a reference on the package until then, so the lender is still
  // there to take it whatever is torn down first.
  void Borrow(IResPackage* lender, HBITMAP bitmap);
  // Gives a borrowed bitmap back, or deletes an owned one; the image is
  // empty afterwards. Harmless on an empty image.
  void GiveBack();
  bool IsBorrowed() const { return m_pLender != nullptr; }
  // Replacing or deleting the bitmap gives a borrowed one back first.
  BOOL Attach(HGDIOBJ hObject);
  BOOL DeleteObject();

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

private:
  IResPackage* m_pLender = nullptr;
};
