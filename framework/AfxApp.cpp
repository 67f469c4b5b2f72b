/*
 * Keeps one module state for the module holding this code and fills it lazily: the instance handle
 * is looked up on first use and the resource handle defaults to it. The application object
 * registers itself on construction, and its InitInstance runs only through
 * AfxEnsureAppInitialized, at most once. AfxModuleStateScope points template lookups at this
 * module for a scope and then restores the earlier handle.
 */
#include "framework/AfxApp.h"

#include "framework/AfxWnd.h"

static AFX_MODULE_STATE g_moduleState = {nullptr, nullptr, nullptr, 0};

static HINSTANCE FindOwnModule() {
  // The module that contains this function: vomsa.dll when built into the
  // library, the executable when linked statically into a test.
  HMODULE hModule = nullptr;
  // With UNCHANGED_REFCOUNT the handle is found without taking a reference, so nothing has to be
  // freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&FindOwnModule), &hModule);
  return hModule;
}

AFX_MODULE_STATE* AfxGetStaticModuleState() {
  if (!g_moduleState.hInstance) {
    g_moduleState.hInstance = FindOwnModule();
    // A resource handle set earlier through AfxSetResourceHandle is kept.
    if (!g_moduleState.hResource) g_moduleState.hResource = g_moduleState.hInstance;
  }
  return &g_moduleState;
}

CWinApp* AfxGetApp() { return g_moduleState.pApp; }

CWnd* AfxGetMainWnd() {
  CWinApp* pApp = AfxGetApp();
  return pApp ? pApp->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return AfxGetStaticModuleState()->hInstance; }

HINSTANCE AfxGetResourceHandle() { return AfxGetStaticModuleState()->hResource; }

void AfxSetResourceHandle(HINSTANCE hResource) { AfxGetStaticModuleState()->hResource = hResource; }

void AfxEnsureAppInitialized() {
  AFX_MODULE_STATE* pState = AfxGetStaticModuleState();
  if (!pState->pApp) return;
  // Only the caller that moves initState from 0 to 1 runs InitInstance; with no application object
  // nothing is marked, so a later call can still run it.
  if (InterlockedCompareExchange(&pState->initState, 1, 0) == 0) pState->pApp->InitInstance();
}

AfxModuleStateScope::AfxModuleStateScope(AFX_MODULE_STATE* pState)
    : m_pState(pState ? pState : AfxGetStaticModuleState()), m_hSavedResource(m_pState->hResource) {
  m_pState->hResource = m_pState->hInstance;
  AfxEnsureAppInitialized();
}

AfxModuleStateScope::~AfxModuleStateScope() { m_pState->hResource = m_hSavedResource; }

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) {
  // Runs during static construction (under the loader lock for the DLL):
  // only record the object here.
  g_moduleState.pApp = this;
}

CWinApp::~CWinApp() {
  if (g_moduleState.pApp == this) g_moduleState.pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

static void ModuleCaption(wchar_t* caption, int size) {
  CWinApp* pApp = AfxGetApp();
  if (pApp && pApp->m_pszAppName) {
    lstrcpynW(caption, pApp->m_pszAppName, size);
    return;
  }
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(AfxGetInstanceHandle(), path, MAX_PATH);
  const wchar_t* name = path;
  // Keeps the text after the last slash or backslash, then drops the last extension:
  // C:\dir\tool.exe becomes tool.
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  lstrcpynW(caption, name, size);
  if (wchar_t* dot = wcsrchr(caption, L'.')) *dot = 0;
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
  AfxEnsureAppInitialized();
  wchar_t caption[MAX_PATH];
  ModuleCaption(caption, MAX_PATH);
  HWND hOwner = ::GetActiveWindow();
  if (!hOwner) {
    CWnd* pMain = AfxGetMainWnd();
    hOwner = pMain ? pMain->m_hWnd : nullptr;
  }
  return ::MessageBoxW(hOwner, lpszText ? lpszText : L"", caption, nType);
}
