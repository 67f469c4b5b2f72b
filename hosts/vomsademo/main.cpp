// vomsademo: a small desktop application that uses vomsa.dll the way a real
// host does. With --tour DIR it walks through the library's dialogs by
// itself, prints what happens and saves a screenshot of each dialog in DIR.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "hosts/vomsactl/FileCfg.h"
#include "hosts/vomsademo/DemoTexts.h"
#include "hosts/vomsademo/DemoWindow.h"
#include "hosts/vomsademo/Tour.h"
#include "vomsa/vomsa.h"

namespace {

std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = L"";
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

template <class Fn>
Fn ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// A modern host draws itself for each monitor's DPI, and so do the library's
// dialogs then. Asked at run time: older systems lack the functions.
void DeclareDpiAware() {
  HMODULE user = ::GetModuleHandleW(L"user32.dll");
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  using SetAwareFn = BOOL(WINAPI*)();
  if (auto setContext = ProcAddress<SetContextFn>(user, "SetProcessDpiAwarenessContext")) {
    // Per-monitor v2 (-4), else per-monitor (-3).
    if (setContext(reinterpret_cast<HANDLE>(INT_PTR(-4))) || setContext(reinterpret_cast<HANDLE>(INT_PTR(-3)))) return;
  }
  if (auto setAware = ProcAddress<SetAwareFn>(user, "SetProcessDPIAware")) setAware();
}

// The library's singletons, in the order the library expects them to go.
void TearDownLibrary() {
  VomsaCm::Destroy();
  KerAssist::Destroy();
  ResAssist::Destroy();
  PubAssist::Destroy();
  CComponentMgr::Destroy();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring tourDir;
  std::wstring cfgPath = ExeDir() + L"vomsademo.cfg";
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--tour" && i + 1 < argc)
      tourDir = argv[++i];
    else if (arg == L"--cfg" && i + 1 < argc)
      cfgPath = argv[++i];
    else if (arg == L"--lang" && i + 1 < argc)
      demo::UseEnglish(std::wstring(argv[++i]) == L"en");
  }
  ::LocalFree(argv);
  DeclareDpiAware();

  // The library expects its host to have started Windows Sockets.
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;

  // The remembered login lives in a file; its token is DPAPI-protected.
  FileCfg cfg(cfgPath);
  cfg.Load();

  HWND wnd = demo::CreateMainWindow(instance);
  if (!wnd) {
    ::WSACleanup();
    return 1;
  }
  VomsaCm* cm = VomsaCm::GetInst();
  cm->Init(&cfg);
  cm->SetMsgWnd(1, wnd);                  // account replies (1995) and the sign-out notice (1996)
  cm->SetMsgWnd(0, wnd);                  // version replies (2005)
  AppCfg::GetInst()->ReqAppCfg(nullptr);  // QR sign-in texts and the payment address
  AppUser::GetInst()->AutoLogin();
  if (tourDir.empty()) demo::CheckVersion(wnd);

  Tour* tour = tourDir.empty() ? nullptr : Tour::Start(wnd, tourDir);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  const int result = tour ? Tour::Finish(tour) : int(msg.wParam);
  TearDownLibrary();
  ::WSACleanup();
  return result;
}
