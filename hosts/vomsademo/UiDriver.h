#pragma once
// Drives the windows of another thread the way a person would: finds the
// library's dialogs and message boxes, clicks, types and presses Enter by
// posting the input messages to the real windows, and takes screenshots.
// Used by the demo host's tour and by the dialog tests; every call is made
// from a thread other than the one that owns the windows.
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class UiDriver {
public:
  explicit UiDriver(DWORD uiThreadId) : m_uiThread(uiThreadId) {}

  // Visible top-level windows of the user-interface thread.
  std::vector<HWND> TopWindows() const;

  // A visible top-level dialog without pages (child dialogs) whose own
  // controls include every one of the ids; null when there is none.
  HWND FindDialog(std::initializer_list<int> ids) const;
  // The same for a dialog that holds pages.
  HWND FindPagedDialog(std::initializer_list<int> ids) const;
  // The visible page (child dialog) of dlg that holds control id.
  HWND FindPage(HWND dlg, int id) const;
  // Control id anywhere below parent (pages included).
  HWND Control(HWND parent, int id) const;

  // A message box of the user-interface thread, and its text.
  HWND FindMessageBox() const;
  static std::wstring MessageBoxText(HWND box);
  // Whether the box shows an icon (error, warning, ...).
  static bool MessageBoxHasIcon(HWND box);
  // Presses the box's first button (OK).
  void Dismiss(HWND box) const;

  // Polls until find returns a window (or pred holds) or the time is up.
  HWND WaitFor(const std::function<HWND()>& find, DWORD timeoutMs) const;
  bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs) const;
  // Waits for a message box, records its text (and whether it shows an
  // icon), dismisses it.
  bool TakeMessageBox(std::wstring* text, DWORD timeoutMs, bool* hasIcon = nullptr) const;

  // Input, posted to the control as the system would deliver it.
  void Click(HWND ctrl) const;
  void Type(HWND edit, const std::wstring& text) const;
  void PressEnter(HWND focus) const;

  // The window as it is on the screen, written as a 24-bit BMP file.
  static bool Screenshot(HWND wnd, const std::wstring& path);
  // The pixels of a screen rectangle, 0x00RRGGBB, rows from the top.
  static bool CaptureScreen(const RECT& rc, std::vector<DWORD>* pixels);

private:
  HWND FindDialogWhere(std::initializer_list<int> ids, bool paged) const;

  DWORD m_uiThread;
};
