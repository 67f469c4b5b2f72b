/*
 * Finds and drives the dialogs of one user-interface thread from another thread. TopWindows lists
 * that thread's visible top-level windows, and the finders filter them by the #32770 dialog class
 * and by the control ids they hold directly. Input is posted rather than sent, so the calling
 * thread never waits on the UI thread, and every wait polls every 20 ms. Screenshots copy the
 * window's rectangle from the screen, so anything covering the window is captured too.
 */
#include "hosts/vomsademo/UiDriver.h"

#include <cstdio>

namespace {

// The 16-character buffer easily holds the system dialog class name #32770 that is compared.
bool IsDialogClass(HWND wnd) {
  wchar_t cls[16] = L"";
  ::GetClassNameW(wnd, cls, 16);
  return lstrcmpW(cls, L"#32770") == 0;
}

struct FindChild {
  int id;
  HWND found;
};

// Stops the enumeration at the first window with the id. EnumChildWindows also visits
// grandchildren, so controls on pages are found.
BOOL CALLBACK FindChildProc(HWND wnd, LPARAM param) {
  auto* find = reinterpret_cast<FindChild*>(param);
  if (::GetDlgCtrlID(wnd) == find->id) {
    find->found = wnd;
    return FALSE;
  }
  return TRUE;
}

// Ids of the text of a message box (the system's, and Wine's).
constexpr int kBoxTextIds[] = {0xFFFF, 100};

// Hidden windows are left out, so a dialog closed by hiding no longer matches any finder.
BOOL CALLBACK CollectVisible(HWND wnd, LPARAM param) {
  if (::IsWindowVisible(wnd)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(wnd);
  return TRUE;
}

// Sets the flag only for a visible static control in icon style that actually holds an icon, then
// stops the enumeration.
BOOL CALLBACK FindIcon(HWND child, LPARAM param) {
  wchar_t cls[16] = L"";
  ::GetClassNameW(child, cls, 16);
  const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
  if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && ::IsWindowVisible(child) &&
      ::SendMessageW(child, STM_GETICON, 0, 0)) {
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<HWND> UiDriver::TopWindows() const {
  std::vector<HWND> out;
  ::EnumThreadWindows(m_uiThread, &CollectVisible, reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND UiDriver::Control(HWND parent, int id) const {
  if (!parent) return nullptr;
  FindChild find{id, nullptr};
  ::EnumChildWindows(parent, &FindChildProc, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// GetDlgItem sees only direct children, so the ids must sit on the dialog itself and not on its
// pages. A dialog counts as paged when any direct child is itself a dialog. The first match in
// enumeration order wins, and an empty id list matches any dialog of the wanted kind.
HWND UiDriver::FindDialogWhere(std::initializer_list<int> ids, bool paged) const {
  for (HWND wnd : TopWindows()) {
    if (!IsDialogClass(wnd)) continue;
    bool all = true;
    for (int id : ids) all = all && ::GetDlgItem(wnd, id);
    bool hasPage = false;
    for (HWND child = ::GetWindow(wnd, GW_CHILD); child && !hasPage; child = ::GetWindow(child, GW_HWNDNEXT))
      hasPage = IsDialogClass(child);
    if (all && hasPage == paged) return wnd;
  }
  return nullptr;
}

HWND UiDriver::FindDialog(std::initializer_list<int> ids) const { return FindDialogWhere(ids, false); }

HWND UiDriver::FindPagedDialog(std::initializer_list<int> ids) const { return FindDialogWhere(ids, true); }

// The control's parent must differ from dlg and be visible, so a control placed directly on the
// dialog, or on a hidden page, gives null.
HWND UiDriver::FindPage(HWND dlg, int id) const {
  HWND ctrl = Control(dlg, id);
  if (!ctrl) return nullptr;
  HWND page = ::GetParent(ctrl);
  return page && page != dlg && ::IsWindowVisible(page) ? page : nullptr;
}

// A message box is told apart from other dialogs by an OK button together with one of the text
// ids.
HWND UiDriver::FindMessageBox() const {
  for (HWND wnd : TopWindows()) {
    if (!IsDialogClass(wnd) || !::GetDlgItem(wnd, IDOK)) continue;
    for (int id : kBoxTextIds) {
      if (::GetDlgItem(wnd, id)) return wnd;
    }
  }
  return nullptr;
}

std::wstring UiDriver::MessageBoxText(HWND box) {
  for (int id : kBoxTextIds) {
    if (HWND text = ::GetDlgItem(box, id)) {
      wchar_t buf[1024] = L"";
      ::GetWindowTextW(text, buf, 1024);
      return buf;
    }
  }
  return std::wstring();
}

bool UiDriver::MessageBoxHasIcon(HWND box) {
  bool found = false;
  ::EnumChildWindows(box, &FindIcon, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Posting WM_COMMAND with BN_CLICKED acts as a press of OK without waiting for the box's thread.
void UiDriver::Dismiss(HWND box) const {
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
}

HWND UiDriver::WaitFor(const std::function<HWND()>& find, DWORD timeoutMs) const {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (HWND wnd = find()) return wnd;
    // Unsigned DWORD subtraction keeps the elapsed time right even when the tick counter wraps
    // around.
    if (::GetTickCount() - start >= timeoutMs) return nullptr;
    ::Sleep(20);
  }
}

bool UiDriver::WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs) const {
  // HWND(1) only signals success to WaitFor and is never used as a window.
  return WaitFor([&] { return pred() ? HWND(1) : nullptr; }, timeoutMs) != nullptr;
}

bool UiDriver::TakeMessageBox(std::wstring* text, DWORD timeoutMs, bool* hasIcon) const {
  HWND box = WaitFor([this] { return FindMessageBox(); }, timeoutMs);
  if (!box) return false;
  // The text is set while the box initialises; give it a moment.
  ::Sleep(50);
  if (text) *text = MessageBoxText(box);
  if (hasIcon) *hasIcon = MessageBoxHasIcon(box);
  Dismiss(box);
  // Waiting for the box to go means a following FindMessageBox does not return this same box
  // again.
  WaitUntil([box] { return !::IsWindow(box) || !::IsWindowVisible(box); }, 5000);
  return true;
}

void UiDriver::Click(HWND ctrl) const {
  RECT rc;
  ::GetClientRect(ctrl, &rc);
  // Clicks the middle of the client area: an 80 by 24 control gets the point (40, 12).
  const LPARAM at = MAKELPARAM((rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2);
  ::PostMessageW(ctrl, WM_MOUSEMOVE, 0, at);
  ::PostMessageW(ctrl, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(ctrl, WM_LBUTTONUP, 0, at);
}

void UiDriver::Type(HWND edit, const std::wstring& text) const {
  // Each character becomes one WM_CHAR whose lParam gives a repeat count of 1.
  for (wchar_t c : text) ::PostMessageW(edit, WM_CHAR, WPARAM(c), 1);
}

void UiDriver::PressEnter(HWND focus) const {
  ::PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  ::PostMessageW(focus, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

bool UiDriver::CaptureScreen(const RECT& rc, std::vector<DWORD>* pixels) {
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (dib && bits) {
    HGDIOBJ old = ::SelectObject(mem, dib);
    ok = ::BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY) != FALSE;
    ::SelectObject(mem, old);
    ::GdiFlush();
    const DWORD* src = static_cast<const DWORD*>(bits);
    pixels->assign(src, src + size_t(w) * size_t(h));
    // The top byte is cleared, so every pixel has the form 0x00RRGGBB.
    for (DWORD& p : *pixels) p &= 0xFFFFFF;
  }
  if (dib) ::DeleteObject(dib);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

bool UiDriver::Screenshot(HWND wnd, const std::wstring& path) {
  RECT rc;
  if (!::GetWindowRect(wnd, &rc)) return false;
  std::vector<DWORD> pixels;
  if (!CaptureScreen(rc, &pixels)) return false;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // Each BMP row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and is stored in
  // 16.
  const int stride = (w * 3 + 3) & ~3;
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = DWORD(stride) * DWORD(h);
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (!out) return false;
  std::fwrite(&file, sizeof file, 1, out);
  std::fwrite(&info, sizeof info, 1, out);
  std::vector<unsigned char> row(size_t(stride), 0);
  // The captured rows run from the top while the file is bottom-up, so rows are written starting
  // from the last one. Each pixel is stored as blue, green, red.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const DWORD p = pixels[size_t(y) * size_t(w) + size_t(x)];
      row[size_t(x) * 3 + 0] = BYTE(p);
      row[size_t(x) * 3 + 1] = BYTE(p >> 8);
      row[size_t(x) * 3 + 2] = BYTE(p >> 16);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0;
}
