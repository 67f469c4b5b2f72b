/*
 * Defines the library's application object. Its InitInstance registers the common controls and
 * creates one topmost, active tooltip window that GetToolTip returns for shared use.
 */
#include "hostenv/VomsaApp.h"

#include <commctrl.h>

CVomsaApp theApp;

HWND CVomsaApp::s_hToolTip = nullptr;

BEGIN_MESSAGE_MAP(CVomsaApp, CWinApp)
END_MESSAGE_MAP()

CVomsaApp::CVomsaApp() : CWinApp(nullptr) {}

BOOL CVomsaApp::InitInstance() {
  CWinApp::InitInstance();

  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof(icc);
  icc.dwICC = 0xFF;  // list-view, tree-view, bar, tab, up-down, progress, hot-key, animate
  InitCommonControlsEx(&icc);

  // A repeated InitInstance keeps the tooltip it already made.
  if (s_hToolTip) return TRUE;
  HWND hTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  if (hTip) {
    SetWindowPos(hTip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    SendMessageW(hTip, TTM_ACTIVATE, TRUE, 0);
  }
  // Stays null when creation fails, and GetToolTip then returns null.
  s_hToolTip = hTip;
  return TRUE;
}

HWND CVomsaApp::GetToolTip() {
  AfxEnsureAppInitialized();
  return s_hToolTip;
}
