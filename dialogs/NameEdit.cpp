/*
 * Filters what is typed into the user-name edit: accepted characters go on to the skinned edit's
 * own handling, and any other is dropped and answered with an error box.
 */
#include "dialogs/NameEdit.h"

#include "hostenv/PackageIds.h"
#include "vomsa/HostEnv.h"

IMPLEMENT_DYNAMIC(NameEdit, cnd_SkinEdit)

BEGIN_MESSAGE_MAP(NameEdit, cnd_SkinEdit)
  ON_WM_CHAR()
END_MESSAGE_MAP()

bool NameEdit::IsNameChar(UINT nChar) {
  // Backspace is let through so that text already typed can still be erased.
  return (nChar >= 'a' && nChar <= 'z') || (nChar >= 'A' && nChar <= 'Z') || (nChar >= '0' && nChar <= '9') ||
         nChar == VK_BACK;
}

void NameEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  if (IsNameChar(nChar)) {
    cnd_SkinEdit::OnChar(nChar, nRepCnt, nFlags);  // repaints, then the edit's own handling
    return;
  }
  ResAssist* res = ResAssist::GetInst();
  // Without the package, or without the text, the box still shows, with an empty message.
  const wchar_t* text = res ? res->GetTxt(pkg::kTextNameCharRefused) : nullptr;
  AfxMessageBox(text ? text : L"", MB_ICONERROR);
}
