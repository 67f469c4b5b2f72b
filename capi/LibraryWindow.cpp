#include "capi/LibraryWindow.h"

#include "capi/Session.h"
#include "vomsa/Services.h"

namespace capi {

namespace {

constexpr wchar_t kClassName[] = L"VomsaLibraryWindow";

// Runs the reply's handler and the request's sink, then tells the host
// what the reply changed in the user record.
template <typename Service>
void DispatchReply(Session& session, Service* service, WPARAM wParam, LPARAM lParam) {
  {
    CallDepth::Scope scope(session.Depth());
    if (service) service->OnDspMsg(wParam, lParam);
  }
  session.ReportUserChange();
}

// Whether the message was one of the library's.
bool HandleMessage(Session& session, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case VOMSA_WM_ACCOUNT_REPLY:
      DispatchReply(session, AppSvc::s_lpThis, wParam, lParam);
      return true;
    case VOMSA_WM_VERSION_REPLY:
      DispatchReply(session, VerSvc::s_lpThis, wParam, lParam);
      return true;
    case VOMSA_WM_SIGNED_OUT:
      session.ReportUserChange();
      session.RaiseEvent(VOMSA_EVENT_SIGNED_OUT, 0, 0);
      return true;
    case VOMSA_WM_PAYMENT_STATE:
      session.OnPaymentState(static_cast<int>(wParam), static_cast<int>(lParam));
      return true;
    case kCheckUserMessage:
      session.ReportUserChange();
      return true;
    case WM_TIMER:
      if (wParam == kSweepTimer) session.Replies().Sweep();
      if (wParam == kPaymentTimer) session.AskPaymentState();
      return true;
  }
  return false;
}

LRESULT CALLBACK LibraryWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Session* session = Session::Active();
  if (session && session->Window() == hWnd) {
    try {
      if (HandleMessage(*session, msg, wParam, lParam)) return 0;
    } catch (...) {
      // Nothing may unwind into the host's message loop.
      return 0;
    }
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LibraryWindowProc), &module);
  return module;
}

}  // namespace

LibraryWindow::LibraryWindow() : m_hWnd(nullptr), m_hModule(ThisModule()) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LibraryWindowProc;
  wc.hInstance = m_hModule;
  wc.lpszClassName = kClassName;
  // A class left by an earlier start in this process serves as well.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
  m_hWnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_hModule, nullptr);
}

LibraryWindow::~LibraryWindow() {
  if (m_hWnd) DestroyWindow(m_hWnd);
  UnregisterClassW(kClassName, m_hModule);
}

}  // namespace capi
