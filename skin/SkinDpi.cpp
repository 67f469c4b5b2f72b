#include "skin/SkinDpi.h"

namespace {

// Values of the newer SDK enumerations, spelled out for older headers.
constexpr int kAwarenessUnaware = 0;
constexpr int kAwarenessSystem = 1;
constexpr int kMonitorDpiEffective = 0;
constexpr DWORD kDialogDisableAll = 0x0001;  // DDC_DISABLE_ALL
constexpr DWORD kDialogDpiMask = 0x0007;

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)();
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(HANDLE);
using GetProcessDpiAwarenessFn = HRESULT(WINAPI*)(HANDLE, int*);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using IsProcessDpiAwareFn = BOOL(WINAPI*)();
using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, DWORD, DWORD);

// Looked up once; user32 stays loaded for the process, shcore is loaded
// (Windows 8.1 and later) and kept.
struct DpiFunctions {
  GetDpiForWindowFn getDpiForWindow = nullptr;
  GetThreadDpiAwarenessContextFn getThreadContext = nullptr;
  GetAwarenessFromDpiAwarenessContextFn awarenessOf = nullptr;
  GetProcessDpiAwarenessFn getProcessAwareness = nullptr;
  GetDpiForMonitorFn getDpiForMonitor = nullptr;
  IsProcessDpiAwareFn isProcessDpiAware = nullptr;
  SetDialogDpiChangeBehaviorFn setDialogBehavior = nullptr;

  DpiFunctions() {
    if (HMODULE user = ::GetModuleHandleW(L"user32.dll")) {
      getDpiForWindow = ProcAddress<GetDpiForWindowFn>(user, "GetDpiForWindow");
      getThreadContext = ProcAddress<GetThreadDpiAwarenessContextFn>(user, "GetThreadDpiAwarenessContext");
      awarenessOf = ProcAddress<GetAwarenessFromDpiAwarenessContextFn>(user, "GetAwarenessFromDpiAwarenessContext");
      isProcessDpiAware = ProcAddress<IsProcessDpiAwareFn>(user, "IsProcessDPIAware");
      setDialogBehavior = ProcAddress<SetDialogDpiChangeBehaviorFn>(user, "SetDialogDpiChangeBehavior");
    }
    if (!getDpiForWindow) {
      if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        getProcessAwareness = ProcAddress<GetProcessDpiAwarenessFn>(shcore, "GetProcessDpiAwareness");
        getDpiForMonitor = ProcAddress<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
      }
    }
  }
};

const DpiFunctions& Functions() {
  static const DpiFunctions functions;
  return functions;
}

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : skinscale::kBaseDpi;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi;
}

// A DPI the skin can be drawn at: a real setting, not a broken answer.
int Sane(int dpi) { return dpi >= 48 && dpi <= 960 ? dpi : skinscale::kBaseDpi; }

}  // namespace

int SkinWindowDpi(HWND hWnd) {
  const DpiFunctions& f = Functions();
  // Windows 10 1607 and later know each window's DPI, whatever the
  // awareness of the thread that made it (96 for an unaware window).
  if (f.getDpiForWindow && hWnd) return Sane(int(f.getDpiForWindow(hWnd)));
  if (f.getThreadContext && f.awarenessOf) {
    const int awareness = f.awarenessOf(f.getThreadContext());
    if (awareness == kAwarenessUnaware) return skinscale::kBaseDpi;
    return Sane(ScreenDpi());
  }
  // Windows 8.1: the process's awareness, and the monitor's own DPI for a
  // per-monitor-aware one.
  if (f.getProcessAwareness) {
    int awareness = kAwarenessUnaware;
    if (FAILED(f.getProcessAwareness(nullptr, &awareness)) || awareness == kAwarenessUnaware)
      return skinscale::kBaseDpi;
    if (awareness != kAwarenessSystem && f.getDpiForMonitor && hWnd) {
      UINT x = 0, y = 0;
      if (SUCCEEDED(
              f.getDpiForMonitor(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTONEAREST), kMonitorDpiEffective, &x, &y)))
        return Sane(int(y));
    }
    return Sane(ScreenDpi());
  }
  // Vista to 8: one DPI for the whole system, seen only by aware processes.
  if (f.isProcessDpiAware) return f.isProcessDpiAware() ? Sane(ScreenDpi()) : skinscale::kBaseDpi;
  // Older systems cannot say whether the host scales itself: keep the skin
  // at its designed size, as it has always been shown there.
  return skinscale::kBaseDpi;
}

void SkinTakeOverDpiChanges(HWND hWnd) {
  const DpiFunctions& f = Functions();
  if (f.setDialogBehavior && hWnd) f.setDialogBehavior(hWnd, kDialogDpiMask, kDialogDisableAll);
}
