#pragma once
// The toolkit's bitmap: dialog faces and button strips.
#include <vector>

#include "framework/AfxGdi.h"

struct IResPackage;

// A bitmap the image either owns (Attach, CreateDib32: deleted with the
// image) or borrows from the resource package (Borrow: given back to it).
// The two are kept apart by type: an owned bitmap is a CBitmap, a borrowed
// one a CBitmapView, which cannot delete it. The image itself is no CBitmap,
// so no call through a CBitmap& can delete (or replace) a bitmap the
// package lent.
class cnd_SkinImg : public CObject {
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
  // Takes ownership of a bitmap; replacing or deleting the bitmap gives a
  // borrowed one back first.
  BOOL Attach(HGDIOBJ hObject);
  BOOL DeleteObject();
  // A 32 bits-per-pixel top-down DIB section the image owns.
  BOOL CreateDib32(int nWidth, int nHeight, void** ppBits = nullptr);
  // Hands the bitmap over and leaves the image empty: an owned one is the
  // caller's to delete, a borrowed one the caller's to give back.
  HGDIOBJ Detach();

  HGDIOBJ GetSafeHandle() const { return Handle(); }
  operator HBITMAP() const { return Handle(); }
  int GetBitmap(BITMAP* pBitMap) const { return CBitmapView(Handle()).GetBitmap(pBitMap); }
  SIZE GetSize() const { return CBitmapView(Handle()).GetSize(); }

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
  HBITMAP Handle() const {
    return m_borrowed.GetSafeHandle() ? m_borrowed.GetSafeHandle() : static_cast<HBITMAP>(m_owned.GetSafeHandle());
  }

  CBitmap m_owned;         // made or attached here: deleted here
  CBitmapView m_borrowed;  // lent by m_pLender: given back, never deleted
  IResPackage* m_pLender = nullptr;
};
