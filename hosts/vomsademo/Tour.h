#pragma once
// The demo's scripted tour: on a thread of its own it clicks and types its
// way through the library's dialogs (registration, sign-in, membership, QR
// sign-in, renewal, sign-out, update), prints each step and saves a
// screenshot of every dialog.
#include <windows.h>

#include <string>

class Tour {
public:
  // Starts the tour over the demo's main window; screenshots go to dir.
  static Tour* Start(HWND mainWnd, const std::wstring& dir);
  // Waits for the tour's thread and returns 0 when every step succeeded.
  static int Finish(Tour* tour);

private:
  Tour(HWND mainWnd, const std::wstring& dir);
  static DWORD WINAPI ThreadMain(LPVOID param);
  void Run();

  HWND m_main;
  std::wstring m_dir;
  DWORD m_uiThread;
  HANDLE m_thread = nullptr;
  int m_result = 1;
};
