#pragma once
// The DPI a skinned window is drawn for. A host that is not DPI-aware gets
// 96 everywhere (the system stretches its windows, and the skin looks as it
// always has); a system-aware host gets the system DPI; a per-monitor-aware
// host the DPI of the monitor the window is on. The functions that tell
// are looked up at run time, newest first, so the library loads on every
// Windows version.
#include <windows.h>

#include "skin/SkinScale.h"

// WM_DPICHANGED, for headers older than the message.
constexpr UINT kWmDpiChanged = 0x02E0;

// The DPI window hWnd is to be drawn for (96 when in doubt).
int SkinWindowDpi(HWND hWnd);

// Asks the system not to rescale the fonts and controls of dialog hWnd on
// a DPI change (the skin re-lays itself out); nothing where unsupported.
void SkinTakeOverDpiChanges(HWND hWnd);

// A function of a system module looked up by name, as the type its
// documentation gives (through void*: function pointer types differ).
template <class Fn>
Fn ProcAddress(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// A length of the 96 DPI design at dpi.
inline int SkinScale(int value, int dpi) { return skinscale::Scale(value, dpi); }
