#pragma once
// Helpers for tests with real windows: message pumping, window captures
// (PrintWindow into a 32-bit bitmap) saved as BMP files in the test's folder,
// and a per-process screen position so that parallel tests rarely overlap.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// Runs the thread's message loop for ms milliseconds.
void Pump(DWORD ms);
// Runs the message loop until pred() holds or timeoutMs passes.
bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs = 3000);

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows from the top
  // COLORREF of a pixel (0x00BBGGRR), CLR_INVALID outside.
  COLORREF At(int x, int y) const;
};

// A width x height 32-bit picture filled with fill, then painted by paint.
Capture Draw(int width, int height, COLORREF fill, const std::function<void(HDC)>& paint);

// The window and its visible child windows as they paint themselves into a
// memory DC (PrintWindow), clipped to the window region (black outside).
Capture CaptureWindow(HWND hWnd);
// Writes a 24-bit BMP file.
bool SaveBmp(const Capture& capture, const std::string& path);
// CaptureWindow + SaveBmp into NAME.bmp beside the executable; returns it.
Capture Screenshot(HWND hWnd, const std::string& name);

// A screen position for the test's windows, different for each process.
POINT WindowSpot();
// Moves a window to WindowSpot() and puts it on top of the others.
void PlaceOnTop(HWND hWnd);

// Finds a visible top-level window of this thread with the given class.
HWND FindThreadWindow(const wchar_t* className, HWND hExclude = nullptr);

// The top-level windows of this thread, and every descendant of a window
// (parents before their children). Lists rather than enumeration callbacks:
// a lambda converts only to a function of the default calling convention,
// which is not the WINAPI one of the 32-bit build.
std::vector<HWND> ThreadWindows();
std::vector<HWND> ChildWindows(HWND hParent);

// Calls onTick every ms milliseconds while this thread pumps messages, modal
// loops of message boxes and dialogs included, until the object goes.
class ThreadTimer {
public:
  ThreadTimer(UINT ms, std::function<void()> onTick);
  ~ThreadTimer();
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

private:
  UINT_PTR m_id;
};

// Registers (once) and creates a plain top-level window for use as a parent.
HWND CreatePlainWindow(const wchar_t* title, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE);

}  // namespace guitest
