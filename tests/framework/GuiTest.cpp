/*
 * Drives the thread's message loop, captures windows into 32-bit pictures, writes them as BMP
 * files, and creates and finds windows for tests. Draw is the base of every capture: it paints
 * into a DIB section and copies the bits out. CaptureWindow builds on it by printing the window,
 * then each visible descendant at its place, then masking by the window region. A timer procedure
 * receives only an id, so ThreadTimer keeps its callback in a process-wide map keyed by the id
 * SetTimer returns, and OnThreadTimer looks it up there. Window placement comes from WindowSpot,
 * derived from the process id.
 */
#include "tests/framework/GuiTest.h"

#include "framework/AfxGdi.h"

#include <cstdio>
#include <map>

namespace guitest {

// Dispatches everything queued, then sleeps until new input arrives or the remaining time runs
// out; the unsigned tick difference stays right across a GetTickCount wrap.
void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  MSG msg;
  for (;;) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
  }
}

// pred is checked before any pumping, so a condition already true returns at once; the timeout is
// only checked between 10 ms pumps, so it can be overrun by about one pump.
bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Pump(10);
  }
  return true;
}

COLORREF Capture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
  // Moves 0x00RRGGBB into a COLORREF, whose red sits in the low byte.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

Capture Draw(int width, int height, COLORREF fill, const std::function<void(HDC)>& paint) {
  Capture cap;
  if (width <= 0 || height <= 0) return cap;
  cap.width = width;
  cap.height = height;
  const BITMAPINFO bi = AfxDib32Info(width, height);
  void* bits = nullptr;
  HDC hdc = CreateCompatibleDC(nullptr);
  HBITMAP hbm = CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(hdc, hbm);
  RECT all{0, 0, width, height};
  HBRUSH brush = CreateSolidBrush(fill);
  FillRect(hdc, &all, brush);
  DeleteObject(brush);
  paint(hdc);
  // Flushes GDI's batched drawing before the bits are read directly.
  GdiFlush();
  cap.pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(width) * height);
  // Clears the top byte so every pixel reads as 0x00RRGGBB, whatever GDI left there.
  for (auto& p : cap.pixels) p &= 0x00FFFFFF;
  SelectObject(hdc, old);
  DeleteObject(hbm);
  DeleteDC(hdc);
  return cap;
}

namespace {

// PrintWindow of one window (no children), on a colour the skins never use
// so that unpainted areas stand out.
Capture PrintOne(HWND hWnd) {
  RECT rc;
  if (!GetWindowRect(hWnd, &rc)) return Capture();
  // The RGB(1, 2, 3) fill stays wherever PrintWindow paints nothing.
  return Draw(rc.right - rc.left, rc.bottom - rc.top, RGB(1, 2, 3), [&](HDC hdc) { PrintWindow(hWnd, hdc, 0); });
}

}  // namespace

Capture CaptureWindow(HWND hWnd) {
  // The window, then each visible descendant printed at its place (parents
  // before children), then the window region applied as on the screen.
  Capture cap = PrintOne(hWnd);
  if (cap.pixels.empty()) return cap;
  RECT topRc;
  GetWindowRect(hWnd, &topRc);
  POINT origin{0, 0};
  ClientToScreen(hWnd, &origin);
  // Client coordinates of the top window -> window coordinates.
  const int dx = origin.x - topRc.left;
  const int dy = origin.y - topRc.top;
  for (HWND child : ChildWindows(hWnd)) {
    bool shown = true;
    // A child counts as shown only if it and every ancestor below hWnd are visible.
    for (HWND h = child; h && h != hWnd; h = GetParent(h))
      if (!IsWindowVisible(h)) shown = false;
    if (!shown) continue;
    RECT rc;
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&rc), 2);
    const Capture part = PrintOne(child);
    for (int y = 0; y < part.height; ++y) {
      for (int x = 0; x < part.width; ++x) {
        const int tx = rc.left + dx + x;
        const int ty = rc.top + dy + y;
        if (tx >= 0 && ty >= 0 && tx < cap.width && ty < cap.height)
          cap.pixels[size_t(ty) * cap.width + tx] = part.pixels[size_t(y) * part.width + x];
      }
    }
  }
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn fails when the window has no region; then nothing is masked.
  if (GetWindowRgn(hWnd, rgn) != ERROR) {
    for (int y = 0; y < cap.height; ++y)
      for (int x = 0; x < cap.width; ++x)
        if (!PtInRegion(rgn, x, y)) cap.pixels[size_t(y) * cap.width + x] = 0x000000;
  }
  DeleteObject(rgn);
  return cap;
}

bool SaveBmp(const Capture& capture, const std::string& path) {
  if (capture.width <= 0 || capture.height <= 0) return false;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, padded to 16.
  const int stride = (capture.width * 3 + 3) & ~3;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof(ih);
  ih.biWidth = capture.width;
  ih.biHeight = capture.height;  // bottom-up
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  ih.biSizeImage = DWORD(stride * capture.height);
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof(fh) + sizeof(ih);
  fh.bfSize = fh.bfOffBits + ih.biSizeImage;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(&fh, sizeof(fh), 1, f);
  fwrite(&ih, sizeof(ih), 1, f);
  std::vector<uint8_t> row(size_t(stride), 0);
  // The file is bottom-up, so the last capture row is written first; each pixel goes out as blue,
  // green, red.
  for (int y = capture.height - 1; y >= 0; --y) {
    for (int x = 0; x < capture.width; ++x) {
      const uint32_t p = capture.pixels[size_t(y) * capture.width + x];
      row[size_t(x) * 3] = uint8_t(p);
      row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(p >> 16);
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  fclose(f);
  return true;
}

Capture Screenshot(HWND hWnd, const std::string& name) {
  Capture cap = CaptureWindow(hWnd);
  SaveBmp(cap, name + ".bmp");
  return cap;
}

POINT WindowSpot() {
  const DWORD pid = GetCurrentProcessId();
  // A pid of 100 gives (120, 120); x stays within 20 to 619, y within 20 to 419.
  return POINT{LONG(20 + (pid * 37) % 600), LONG(20 + (pid * 53) % 400)};
}

void PlaceOnTop(HWND hWnd) {
  const POINT p = WindowSpot();
  SetWindowPos(hWnd, HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

HWND FindThreadWindow(const wchar_t* className, HWND hExclude) {
  for (HWND h : ThreadWindows()) {
    wchar_t cls[64] = L"";
    GetClassNameW(h, cls, 64);
    // Class names compare without case; the first match in enumeration order wins.
    if (h != hExclude && IsWindowVisible(h) && lstrcmpiW(cls, className) == 0) return h;
  }
  return nullptr;
}

namespace {

BOOL CALLBACK CollectWindow(HWND h, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
  return TRUE;
}

// The running timers of the process by id; a timer procedure gets only the id.
std::map<UINT_PTR, std::function<void()>>& Timers() {
  static std::map<UINT_PTR, std::function<void()>> timers;
  return timers;
}

// Unknown ids are ignored, so a tick arriving after the entry was erased does nothing.
VOID CALLBACK OnThreadTimer(HWND, UINT, UINT_PTR id, DWORD) {
  const auto it = Timers().find(id);
  if (it == Timers().end()) return;
  const std::function<void()> onTick = it->second;  // a copy: the tick may end the timer
  onTick();
}

}  // namespace

std::vector<HWND> ThreadWindows() {
  std::vector<HWND> list;
  EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&list));
  return list;
}

std::vector<HWND> ChildWindows(HWND hParent) {
  std::vector<HWND> list;
  EnumChildWindows(hParent, CollectWindow, reinterpret_cast<LPARAM>(&list));
  return list;
}

// SetTimer with no window returns a fresh id, which becomes the map key.
ThreadTimer::ThreadTimer(UINT ms, std::function<void()> onTick) : m_id(SetTimer(nullptr, 0, ms, OnThreadTimer)) {
  Timers()[m_id] = std::move(onTick);
}

ThreadTimer::~ThreadTimer() {
  KillTimer(nullptr, m_id);
  Timers().erase(m_id);
}

HWND CreatePlainWindow(const wchar_t* title, DWORD style) {
  // The class is registered once per process, on first use, through a function-local static.
  static ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"GuiTestPlain";
    return RegisterClassW(&wc);
  }();
  (void)atom;
  const POINT p = WindowSpot();
  return CreateWindowExW(0, L"GuiTestPlain", title, style, p.x, p.y, 500, 400, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace guitest
