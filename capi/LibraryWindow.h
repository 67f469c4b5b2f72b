#pragma once
// The library's own message-only window on the host's user-interface
// thread: both services post their replies to it, the account service its
// sign-out and payment messages, so that a host routes nothing.

#include <windows.h>

namespace capi {

enum : UINT { kCheckUserMessage = WM_APP + 0x5631 };
enum : UINT_PTR { kSweepTimer = 1, kPaymentTimer = 2 };

// Owner of the window; empty when it could not be made.
class LibraryWindow {
public:
  LibraryWindow();
  ~LibraryWindow();
  LibraryWindow(const LibraryWindow&) = delete;
  LibraryWindow& operator=(const LibraryWindow&) = delete;

  HWND Get() const { return m_hWnd; }

private:
  HWND m_hWnd;
  HINSTANCE m_hModule;
};

}  // namespace capi
