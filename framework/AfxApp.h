#pragma once
// The application object and the module state.
//
// The module state belongs to the module that holds this code (vomsa.dll, or
// a test program that links it statically): its instance handle, the handle
// dialogs load their templates from, and its one CWinApp. InitInstance of the
// application object runs once per process, on the first use of the window
// layer from a user-interface thread (creating a window or a dialog, a
// message box, AFX_MANAGE_STATE, the shared tooltip window) and never from
// DllMain, where creating windows or loading comctl32 is not safe.
#include <windows.h>

#include "framework/AfxMsgMap.h"

class CWnd;

class CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)
public:
  explicit CWinApp(LPCWSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  virtual int ExitInstance();

  LPCWSTR m_pszAppName;  // null: the module's file name is used as caption
  CWnd* m_pMainWnd = nullptr;

  DECLARE_MESSAGE_MAP()
};

struct AFX_MODULE_STATE {
  HINSTANCE hInstance;      // the module holding the window layer
  HINSTANCE hResource;      // where dialog templates are looked up
  CWinApp* pApp;            // the module's application object
  volatile LONG initState;  // 0 not run, 1 running or done
};

AFX_MODULE_STATE* AfxGetStaticModuleState();
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hResource);

// Runs the application's InitInstance if it has not run in this process.
void AfxEnsureAppInitialized();

// For the duration of a scope: dialogs find this module's templates, and the
// application object is initialised.
class AfxModuleStateScope {
public:
  explicit AfxModuleStateScope(AFX_MODULE_STATE* pState);
  ~AfxModuleStateScope();

private:
  AFX_MODULE_STATE* m_pState;
  HINSTANCE m_hSavedResource;
  AfxModuleStateScope(const AfxModuleStateScope&) = delete;
  AfxModuleStateScope& operator=(const AfxModuleStateScope&) = delete;
};

#define AFX_MANAGE_STATE(pState) AfxModuleStateScope _afxModuleStateScope(pState)

// A message box owned by the active window of this thread, captioned with
// the application name. Returns the button id.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
