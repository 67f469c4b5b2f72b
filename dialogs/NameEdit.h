#pragma once
// The user-name edit: takes ASCII letters, digits and backspace, and refuses
// every other typed character with a message.
#include "skin/SkinEdit.h"

class NameEdit : public cnd_SkinEdit {
  DECLARE_DYNAMIC(NameEdit)
public:
  NameEdit() = default;

  static bool IsNameChar(UINT nChar);

protected:
  void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);

  DECLARE_MESSAGE_MAP()
};
