/*
 * Supplies the dialog-test harness: text and file helpers, the test package and pub.ini, screen
 * captures of windows and QR codes, and the Script/Drive sessions. Drive creates a message-only
 * helper window on the test thread, runs the script on a second thread and keeps that first thread
 * dispatching messages. Script::OnUi sends the helper a pointer to a std::function, so the call
 * runs on the user-interface thread while the script thread blocks. Captures are serialised across
 * processes by a named mutex and retried until nothing covers the area. Script failures are thrown
 * as ScriptFailed and reported to gtest only after the dialogs have returned.
 */
#include "tests/dialogs/Harness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "dialogs/DlgBusy.h"
#include "framework/Afx.h"
#include "respack/Package.h"
#include "respack/PackageWriter.h"
#include "skin/SkinScaled.h"
#include "vomsa/HostEnv.h"

namespace dlgtest {
namespace {

// Private message handled only by the helper window; its lParam points to a std::function owned by
// the sender.
constexpr UINT WM_RUN_ON_UI = WM_APP + 71;

LRESULT CALLBACK HelperProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_RUN_ON_UI) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

HWND CreateHelper() {
  // The static initializer registers the class once per process; the atom is kept only to force
  // that single registration.
  static ATOM atom = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &HelperProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DlgTestHelper";
    return RegisterClassW(&wc);
  }();
  (void)atom;
  // With HWND_MESSAGE as parent the window is message-only: never shown, yet sent messages reach
  // it on the thread that created it.
  return CreateWindowExW(0, L"DlgTestHelper", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

std::string Narrow(const std::wstring& text) {
  char out[MAX_PATH * 2] = "";
  // Converts with the ANSI code page, because Package::LoadFile takes a narrow path.
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and the result is true only when every byte was written
  // and the close succeeded.
  return std::fclose(f) == 0 && ok;
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  // A file that exists but is empty gives true and an empty string; Admin relies on true meaning
  // only that the file exists.
  bytes->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  std::fclose(f);
  return true;
}

std::wstring ShotPath(const std::string& name) {
  const std::wstring dir = ExeDir() + L"shots";
  // When shots already exists this call fails, and the path is still returned.
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir + L"\\" + Wide(name);
}

// Whether a visible window above root covers part of rc.
bool Covered(HWND root, const RECT& rc) {
  // GW_HWNDPREV walks toward the top of the z-order, so only windows above root are tested, never
  // root or those below it.
  for (HWND wnd = GetWindow(root, GW_HWNDPREV); wnd; wnd = GetWindow(wnd, GW_HWNDPREV)) {
    RECT other, both;
    if (IsWindowVisible(wnd) && GetWindowRect(wnd, &other) && IntersectRect(&both, &other, &rc)) return true;
  }
  return false;
}

// Captures a window's area with the window on top of every other one. Other
// tests may share the display: captures take turns (a mutex of the Wine
// prefix), and a capture counts only when nothing covered the area for the
// whole settling time before it (so the area has been repainted since) and
// right after it.
bool CaptureOnTop(HWND wnd, const RECT* area, const std::function<bool()>& capture) {
  // The whole top-level window is raised and restored, even when wnd is a child.
  HWND root = GetAncestor(wnd, GA_ROOT);
  RECT rc;
  if (area)
    rc = *area;
  else
    GetWindowRect(root, &rc);
  HANDLE turn = CreateMutexW(nullptr, FALSE, L"VomsaDialogTestCapture");
  // Waits at most 60 s; on a timeout, or when the mutex could not be made, the capture goes ahead
  // without a turn.
  if (turn) WaitForSingleObject(turn, 60000);
  bool ok = false;
  // While the area stays covered each try sleeps 200 ms, so 100 tries give up after about 20 s.
  for (int tries = 0; tries < 100 && !ok; ++tries) {
    // A real change of place each time, so the window is raised on the
    // display too, above windows other processes mapped since.
    SetWindowPos(root, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Topmost keeps ordinary windows from coming above during the settling sleep.
    SetWindowPos(root, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (Covered(root, rc)) {
      Sleep(200);
      continue;
    }
    Sleep(450);  // repaint; the QR codes are drawn every 300 ms
    // A window that came over during the wait may have left a stale repaint, so the capture is
    // skipped and the loop raises again.
    if (Covered(root, rc)) continue;
    // Checking after the capture too rejects an image a window may have covered while it was being
    // taken.
    ok = capture() && !Covered(root, rc);
  }
  // Normal z-order is restored whether or not any capture succeeded.
  SetWindowPos(root, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (turn) {
    ReleaseMutex(turn);
    CloseHandle(turn);
  }
  return ok;
}

// Pixels come as top-down rows of w values with blue in the low byte, matching the byte order of a
// 24-bit BMP pixel.
bool SaveBmp24(const std::wstring& path, int w, int h, const std::vector<DWORD>& pixels) {
  // Each BMP row is padded to a multiple of 4 bytes: w = 5 gives 15 bytes, rounded up to 16.
  const int stride = (w * 3 + 3) & ~3;
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = DWORD(stride * h);
  // The standard BMP file signature.
  file.bfType = 0x4D42;
  // A 24-bit BMP has no palette, so the pixels start right after the two headers.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  std::string row(size_t(stride), '\0');
  // A positive biHeight means bottom-up rows, so the last pixel row is written first; padding
  // bytes stay zero because only the first w * 3 bytes of row are overwritten.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const DWORD p = pixels[size_t(y * w + x)];
      row[size_t(x * 3)] = char(p & 0xFF);
      row[size_t(x * 3 + 1)] = char((p >> 8) & 0xFF);
      row[size_t(x * 3 + 2)] = char((p >> 16) & 0xFF);
    }
    bytes += row;
  }
  return WriteFileBytes(path, bytes);
}

}  // namespace

std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = L"";
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  // Keeps everything through the last slash or backslash, separator included, so callers append
  // file names directly.
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call only sizes the result and the second fills it; an explicit length means no
  // terminating null is counted. Empty input returns early.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), int(utf8.size()), &out[0], n);
  return out;
}

std::wstring WindowText(HWND wnd) {
  wchar_t text[1024] = L"";
  // A null window gives an empty string; longer texts are cut to 1023 characters.
  if (wnd) GetWindowTextW(wnd, text, 1024);
  return text;
}

bool WritePackage(const PackageOptions& options) {
  respack::Package base;
  // Everything starts from default.dat; when it does not load, no package is written.
  if (base.LoadFile(Narrow(ExeDir() + L"default.dat")) != respack::Status::Ok) return false;
  respack::PackageWriter w;
  for (const auto& text : base.Texts()) w.SetText(text.first, text.second);
  for (const auto& multi : base.MultiTexts()) w.SetMultiTextU16(multi.first, multi.second);
  for (const auto& bitmap : base.Bitmaps()) w.SetBitmap(bitmap.first, bitmap.second);
  auto servers = [](unsigned short port) {
    if (port == 0) return std::vector<std::string>{"0"};
    return std::vector<std::string>{std::to_string(port), "1", "127.0.0.1"};
  };
  w.SetMultiText(1, servers(options.accountPort));
  w.SetMultiText(2, servers(options.versionPort));
  w.SetKernelData(options.appId, 1, 1, options.versionMajor, options.versionMinor);
  // The options' texts are applied last, so they override texts copied from default.dat.
  for (const auto& text : options.texts) w.SetText(text.first, text.second);
  return w.Write(ExeDir() + L"respack.dat");
}

bool WritePubIni(int src) {
  const std::wstring path = ExeDir() + L"pub.ini";
  // Writes src under [PubInfo] in pub.ini beside the test program.
  return WritePrivateProfileStringW(L"PubInfo", L"src", std::to_wstring(src).c_str(), path.c_str()) != FALSE;
}

std::wstring PackageText(long id) {
  const wchar_t* text = ResAssist::GetInst()->GetTxt(id);
  // A null text from the library becomes an empty string.
  return text ? text : L"";
}

std::wstring GroupText(long group, long item) {
  wchar_t text[1024] = L"";
  // The buffer starts zeroed, so a failed lookup yields an empty string.
  ResAssist::GetInst()->GetMTxtItem(group, item, text, long(sizeof text - sizeof(wchar_t)));
  return text;
}

// Drive catches this on the script thread and closes the dialogs.
void Script::Fail(const std::string& what) { throw ScriptFailed{what}; }

HWND Script::Wait(const std::function<HWND()>& find, DWORD ms, const std::string& what) {
  HWND wnd = ui.WaitFor(find, ms);
  if (!wnd) Fail(what);
  return wnd;
}

void Script::WaitGone(HWND wnd, const std::string& what, DWORD ms) {
  // A window that is hidden but still exists also counts as gone.
  Check(ui.WaitUntil([wnd] { return !IsWindow(wnd) || !IsWindowVisible(wnd); }, ms), what);
}

std::wstring Script::TakeBox(DWORD ms, const std::string& what, bool* hasIcon) {
  std::wstring text;
  if (!ui.TakeMessageBox(&text, ms, hasIcon)) Fail("no message box: " + what);
  return text;
}

void Script::NoBox(DWORD ms, const std::string& what) {
  // Any message box appearing within ms fails the script; CloseAll then dismisses it.
  if (HWND box = ui.WaitFor([this] { return ui.FindMessageBox(); }, ms))
    Fail("unexpected message box \"" + Utf8(UiDriver::MessageBoxText(box)) + "\": " + what);
}

void Script::OnUi(const std::function<void()>& f) {
  // Blocks until the user-interface thread has run f, so f may capture the script's locals; that
  // thread must be dispatching messages, in a dialog's loop or in Drive's.
  SendMessageW(m_helper, WM_RUN_ON_UI, 0, reinterpret_cast<LPARAM>(&f));
}

void Script::Shot(HWND wnd, const std::string& name) {
  HWND root = GetAncestor(wnd, GA_ROOT);
  CaptureOnTop(root, nullptr, [&] { return UiDriver::Screenshot(root, ShotPath(name + ".bmp")); });
}

void Script::ExpectQr(HWND wnd, POINT at, const std::string& expected, const std::string& name, int kSide) {
  constexpr int kMargin = 24;
  constexpr DWORD kQrDark = 0x038A03;  // RGB(3, 138, 3)
  constexpr DWORD kQrLight = 0xFFFFFF;
  POINT screen = at;
  ClientToScreen(wnd, &screen);
  // The code's square in screen coordinates, kSide pixels each way.
  const RECT rc = {screen.x, screen.y, screen.x + kSide, screen.y + kSide};
  // The code is painted edge to edge in its two colours only, finder
  // marks in three corners: anything else is a window of another test
  // over it, and the capture is taken again.
  std::vector<DWORD> code;
  Check(CaptureOnTop(wnd, &rc,
                     [&] {
                       // code is filled row-major, kSide by kSide, as at() reads it.
                       if (!UiDriver::CaptureScreen(rc, &code)) return false;
                       for (DWORD p : code)
                         if (p != kQrDark && p != kQrLight) return false;
                       // and its three finder marks reach the corners (of
                       // the symbol, centred in the square when scaled).
                       const auto at = [&](int x, int y) {
                         return code[size_t(y * kSide + x)];
                       };
                       // Bounding box of the dark pixels: dark spanning x 10..169 and y 10..169
                       // gives right - left = bottom - top = 159, a square.
                       int left = kSide, top = kSide, right = -1, bottom = -1;
                       for (int y = 0; y < kSide; ++y)
                         for (int x = 0; x < kSide; ++x)
                           if (at(x, y) == kQrDark) {
                             left = std::min(left, x), right = std::max(right, x);
                             top = std::min(top, y), bottom = std::max(bottom, y);
                           }
                       // Requires at least one dark pixel, a square box and dark pixels at the
                       // top-left, top-right and bottom-left corners.
                       return right >= 0 && right - left == bottom - top && at(left, top) == kQrDark &&
                              at(right, top) == kQrDark && at(left, bottom) == kQrDark;
                     }),
        "cannot capture the QR code " + name + " uncovered");
  // With kSide 180 and a 24-pixel margin each side, the padded image is 228 by 228.
  const int side = kSide + 2 * kMargin;
  std::vector<DWORD> padded(size_t(side * side), 0xFFFFFF);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) padded[size_t((y + kMargin) * side + x + kMargin)] = code[size_t(y * kSide + x)];
  Check(SaveBmp24(ShotPath(name + ".qr.bmp"), side, side, padded), "cannot save the QR code " + name);
  Check(WriteFileBytes(ShotPath(name + ".qr.txt"), expected), "cannot save the expected text of " + name);
}

int Script::Admin(const std::string& args, std::string* output) {
  const char* dirEnv = std::getenv("VOMSA_TEST_ADMIN_DIR");
  if (!dirEnv || !*dirEnv) Fail("no reference server (VOMSA_TEST_ADMIN_DIR is not set)");
  // A process-wide counter gives command names cmd-0001, cmd-0002 and so on.
  static std::atomic<int> serial{0};
  char name[32];
  std::snprintf(name, sizeof name, "cmd-%04d", ++serial);
  const std::wstring base = Wide(dirEnv) + L"\\" + Wide(name);
  Check(WriteFileBytes(base + L".tmp", args), "cannot write an operator command");
  // Writing .tmp and then renaming to .txt means the wrapper never sees a half-written command.
  Check(MoveFileW((base + L".tmp").c_str(), (base + L".txt").c_str()) != FALSE, "cannot hand over the command");
  std::string status;
  // Completion is signalled by .done appearing; its content is the exit status, and atoi turns
  // text that is not a number into 0.
  Check(ui.WaitUntil([&] { return ReadFileBytes(base + L".done", &status); }, 20000),
        "the operator command '" + args + "' was not run");
  // When .out is missing, output is left as it was.
  if (output) ReadFileBytes(base + L".out", output);
  return std::atoi(status.c_str());
}

void Script::CloseAll() {
  for (int round = 0; round < 100; ++round) {
    // Message boxes are dismissed first, one per round, before any dialog is ended.
    if (HWND box = ui.FindMessageBox()) {
      ui.Dismiss(box);
      Sleep(100);
      continue;
    }
    bool any = false;
    // Runs on the user-interface thread because MFC's permanent handle map is per thread.
    OnUi([&] {
      for (HWND wnd : ui.TopWindows()) {
        CWnd* obj = CWnd::FromHandlePermanent(wnd);
        // DlgBusy is tested first, so busy windows are closed through ShowBusy rather than
        // EndDialog.
        if (dynamic_cast<DlgBusy*>(obj)) {
          DlgBusy::ShowBusy(nullptr, FALSE);
          any = true;
        } else if (auto* dlg = dynamic_cast<CDialog*>(obj)) {
          dlg->EndDialog(IDCANCEL);
          any = true;
        }
      }
    });
    // Stops at the first round that finds neither a box nor a dialog; at most 100 rounds are
    // tried.
    if (!any) return;
    Sleep(100);
  }
}

void Drive(const std::function<void(Script&)>& script, const std::function<void()>& ui) {
  // The helper belongs to this thread, so OnUi calls run here.
  HWND helper = CreateHelper();
  Script s(GetCurrentThreadId(), helper);
  std::string failure;
  std::atomic<bool> done{false};
  std::thread driver([&] {
    try {
      script(s);
    } catch (const ScriptFailed& f) {
      failure = f.what;
      // Closing the dialogs lets ui() return instead of waiting on them.
      s.CloseAll();
    }
    done = true;
  });
  // While ui() runs, its dialogs' message loops dispatch the helper's messages.
  ui();
  // The script may still be checking what the dialogs left behind.
  while (!done) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps up to 20 ms or until input arrives, then checks done again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  driver.join();
  DestroyWindow(helper);
  // The failure is reported from the test thread, after the driver has finished.
  if (!failure.empty()) ADD_FAILURE() << failure;
}

std::vector<std::string> ClippedCaptions(HWND wnd) {
  std::vector<std::string> clipped;
  // Recursing into every child reaches pages nested inside dialogs.
  for (HWND ctrl = GetWindow(wnd, GW_CHILD); ctrl; ctrl = GetWindow(ctrl, GW_HWNDNEXT)) {
    if (!IsWindowVisible(ctrl)) continue;
    RECT rc;
    GetClientRect(ctrl, &rc);
    if (auto* scaled = dynamic_cast<cnd_ISkinScale*>(CWnd::FromHandlePermanent(ctrl))) {
      // Only controls whose CWnd implements cnd_ISkinScale are measured, against their client
      // width.
      const int needed = scaled->FitWidth(rc.right);
      if (needed > rc.right)
        clipped.push_back(Utf8(WindowText(ctrl)) + " (" + std::to_string(needed) + " > " + std::to_string(rc.right) +
                          ")");
    }
    const std::vector<std::string> inner = ClippedCaptions(ctrl);
    clipped.insert(clipped.end(), inner.begin(), inner.end());
  }
  return clipped;
}

void CheckCaptions(Script& s, HWND wnd, const std::string& what) {
  // Read runs ClippedCaptions on the user-interface thread, as it requires.
  const std::vector<std::string> clipped = s.Read<std::vector<std::string>>([&] { return ClippedCaptions(wnd); });
  std::string list;
  for (const std::string& c : clipped) list += " [" + c + "]";
  s.Check(clipped.empty(), what + ": clipped captions:" + list);
}

HWND ParentWindow() {
  static ATOM atom = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"DlgTestParent";
    return RegisterClassW(&wc);
  }();
  (void)atom;
  // Spread over the screen by process, so parallel tests rarely overlap.
  const DWORD pid = GetCurrentProcessId();
  // For pid 1000: x = 37000 % 780 = 340 and y = 53000 % 660 = 200, so the 500 x 360 window sits at
  // (340, 200).
  const int x = int((pid * 37) % 780), y = int((pid * 53) % 660);
  return CreateWindowExW(0, L"DlgTestParent", L"host", WS_POPUP | WS_VISIBLE | WS_BORDER, x, y, 500, 360, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace dlgtest
