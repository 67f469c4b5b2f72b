#pragma once
// Owning wrapper of a common-controls image list.
#include <windows.h>
#include <commctrl.h>

#include "framework/AfxObject.h"

// Number of image lists currently owned by CImageList objects of this module.
LONG AfxGetOwnedImageListCount();

class CImageList : public CObject {
  DECLARE_DYNAMIC(CImageList)
public:
  CImageList() = default;
  ~CImageList() override;

  HIMAGELIST m_hImageList = nullptr;
  operator HIMAGELIST() const { return m_hImageList; }
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }

  BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
  BOOL DeleteImageList();
  // Adds every image of a strip; pixels of crMask become transparent.
  // The list keeps its own copy of the bitmap. Returns the first index or -1.
  int Add(HBITMAP hBitmap, COLORREF crMask);
  int GetImageCount() const;
  BOOL Draw(HDC hdc, int nImage, POINT pt, UINT nStyle) const;
};
