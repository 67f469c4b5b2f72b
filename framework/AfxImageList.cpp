/*
 * Owns one common-controls image list at a time and keeps a process-wide count of live lists, like
 * the GDI wrappers. Create destroys any list already held before it makes a new one, and the
 * destructor destroys the current one.
 */
#include "framework/AfxImageList.h"

static volatile LONG g_ownedImageLists = 0;

LONG AfxGetOwnedImageListCount() { return InterlockedCompareExchange(&g_ownedImageLists, 0, 0); }

IMPLEMENT_DYNAMIC(CImageList, CObject)

CImageList::~CImageList() { DeleteImageList(); }

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
  DeleteImageList();
  m_hImageList = ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
  // When creation fails, the old list is already gone, the handle is null and the counter is
  // unchanged.
  if (!m_hImageList) return FALSE;
  InterlockedIncrement(&g_ownedImageLists);
  return TRUE;
}

BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  ImageList_Destroy(m_hImageList);
  m_hImageList = nullptr;
  InterlockedDecrement(&g_ownedImageLists);
  return TRUE;
}

int CImageList::Add(HBITMAP hBitmap, COLORREF crMask) {
  // Returns -1 without calling the control when either the list or the bitmap is missing.
  return m_hImageList && hBitmap ? ImageList_AddMasked(m_hImageList, hBitmap, crMask) : -1;
}

int CImageList::GetImageCount() const { return m_hImageList ? ImageList_GetImageCount(m_hImageList) : 0; }

BOOL CImageList::Draw(HDC hdc, int nImage, POINT pt, UINT nStyle) const {
  return m_hImageList ? ImageList_Draw(m_hImageList, nImage, hdc, pt.x, pt.y, nStyle) : FALSE;
}
