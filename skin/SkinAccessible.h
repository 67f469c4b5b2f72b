#pragma once
// What the skinned controls tell screen readers (the standard window
// accessibility, IAccessible): the system's own object of a control that
// paints itself knows its place, focus and visibility but not what the
// control is, so each control answers WM_GETOBJECT with an object that adds
// its role, its name in the package's language, a description where there
// is something to do, and the states the paint shows (checked, protected).
#include <windows.h>

#include <string>

#include "framework/Afx.h"

// The interface id of IAccessible. MinGW's oleacc import library exports
// the name as data of oleacc.dll (the address of an import slot, not the
// id), so the id is written out here.
constexpr GUID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Roles the controls report (the MSAA role numbers).
enum cnd_AccRole : long {
  kAccRoleGraphic = 0x28,      // ROLE_SYSTEM_GRAPHIC
  kAccRoleStaticText = 0x29,   // ROLE_SYSTEM_STATICTEXT
  kAccRoleText = 0x2A,         // ROLE_SYSTEM_TEXT (edit)
  kAccRolePushButton = 0x2B,   // ROLE_SYSTEM_PUSHBUTTON
  kAccRoleCheckButton = 0x2C,  // ROLE_SYSTEM_CHECKBUTTON
  kAccRoleRadioButton = 0x2D,  // ROLE_SYSTEM_RADIOBUTTON
  kAccRoleLink = 0x1E,         // ROLE_SYSTEM_LINK
  kAccRoleAnimation = 0x36,    // ROLE_SYSTEM_ANIMATION
};

// What one control reports, taken when the object is asked for.
struct cnd_AccFacts {
  long role = kAccRoleStaticText;
  std::wstring name;
  std::wstring description;
  bool isProtected = false;  // a password: its value is never given out
  bool isCheckable = false;  // check box or radio button: checked state from the control
  bool isReadOnly = false;
};

// The answer to WM_GETOBJECT for the control hWnd: its object for the
// client area (OBJID_CLIENT), the system's answer for anything else.
LRESULT SkinAnswerGetObject(HWND hWnd, WPARAM wParam, LPARAM lParam, const cnd_AccFacts& facts);

// The text a control shows, without the '&' marks of access keys.
std::wstring SkinAccWindowText(HWND hWnd);
// The text of the tooltip the shared tooltip window shows for hCtrl (empty
// when it has none).
std::wstring SkinAccToolTipText(HWND hCtrl);

// The name and description a control reports, set by the dialog that holds
// it. Without a name set, the label window's text names it, then its
// tooltip, then its own text.
class cnd_SkinAccessible {
public:
  virtual ~cnd_SkinAccessible() = default;

  void SetAccName(const wchar_t* name) { m_strAccName = name ? name : L""; }
  void SetAccDescription(const wchar_t* description) { m_strAccDescription = description ? description : L""; }
  // The static that labels the control (an edit's caption before it).
  void SetAccLabel(HWND hLabel) { m_hAccLabel = hLabel; }

  const std::wstring& GetAccDescription() const { return m_strAccDescription; }
  // The name as it is reported now: for a picture (a bitmap button) its
  // tooltip before its own text; for a control that shows its text
  // (textFirst) that text, and the tooltip becomes the description.
  std::wstring AccName(HWND hSelf, bool textFirst = false) const;
  std::wstring AccDescription(HWND hSelf, bool textFirst = false) const;

private:
  std::wstring m_strAccName;
  std::wstring m_strAccDescription;
  HWND m_hAccLabel = nullptr;
};
