#pragma once
// The demo host's main window: what the library knows about the signed-in
// user, and buttons for the account dialog, renewal, the version check and
// sign-out. It is also the window that receives the library's messages.
#include <windows.h>

#include <string>

namespace demo {

enum ButtonId : int {
  kAccountButton = 101,
  kRenewButton = 102,
  kVersionButton = 103,
  kSignOutButton = 104,
};

// Sent by the tour thread: runs a function on the window's thread.
constexpr UINT WM_DEMO_CALL = WM_APP + 1;

// Creates and shows the main window; null on failure.
HWND CreateMainWindow(HINSTANCE instance);

// The line at the bottom of the window (what happened last).
std::wstring LastEvent();

// Asks the version server for the newest version (a reply may open the
// update dialog).
void CheckVersion(HWND wnd);

// A snapshot of the user record as the window shows it.
struct UserView {
  int state = 0;      // AppUser::GetState()
  std::wstring name;  // the user name, or "CN:<number>" for a user without one
  int level = 0;
  int seconds = 0;
};
UserView ReadUser();

}  // namespace demo
