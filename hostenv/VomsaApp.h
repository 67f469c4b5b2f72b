#pragma once
// The library's application object: prepares the common controls and owns
// the one tooltip window that the skinned controls add their tools to.
#include "framework/AfxApp.h"

class CVomsaApp : public CWinApp {
public:
  CVomsaApp();

  // Runs once per process, on the first use of the window layer from a
  // user-interface thread (never under the loader lock).
  BOOL InitInstance() override;

  // The shared tooltip window; initialises the application first. Null when
  // the window could not be created (controls then have no tooltips).
  static HWND GetToolTip();

  DECLARE_MESSAGE_MAP()

private:
  static HWND s_hToolTip;
};

extern CVomsaApp theApp;
