/*
 * Runs the scripted walk-through on a worker thread. Tour::Start creates the screenshot directory
 * and the thread, and Tour::Run waits for the host to settle before handing the main window and
 * its thread id to Walk. Walk::Run performs eight steps in order, and each step waits for a dialog
 * or message box through UiDriver before it clicks or types. A step that does not see what it
 * expects throws Failed, which ends the process with code 1. Success posts WM_CLOSE so the message
 * loop ends and Tour::Finish can collect m_result.
 */
#include "hosts/vomsademo/Tour.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "hosts/vomsademo/DemoWindow.h"
#include "hosts/vomsademo/UiDriver.h"
#include "vomsa/vomsa.h"

namespace {

// Control ids of the library's dialogs, as a person sees them.
enum : int {
  // Several ids share a value (kRegisterButton and kBusyAnim, kInfoClose and kBusyClose), so each
  // lookup pairs an id with a particular page or a second id.
  kClose = 1000,
  kRegisterLink = 1048,
  kLoginQR = 1064,
  kName = 1045,
  kPassword = 1046,
  kConfirm = 1044,
  kRegisterButton = 1050,
  kHasInviter = 1052,
  kQrHint = 1104,
  kSignOutLink = 1056,
  kInfoClose = 1062,
  kBecomeMember = 1057,
  kNonMember = 1073,
  kYearly = 1107,
  kMonthly = 1108,
  kYearlyPrice = 1109,
  kMonthlyPrice = 1110,
  kDownload = 1029,
  kBusyAnim = 1050,
  kBusyClose = 1062,
};

// Timeouts in milliseconds: kShort for dialogs the UI thread opens by itself, kServer for anything
// that waits on a server round trip or a payment.
constexpr DWORD kShort = 10000;
constexpr DWORD kServer = 40000;  // the phone or the demo server confirms and pays within seconds

// Converts in two passes: the first call, without a buffer, returns the byte count, and the second
// fills a string of exactly that size. Empty input returns early, so no zero-length conversion is
// attempted.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

void Print(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  std::string text = std::string("[tour] ") + line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

// A null window gives an empty string, so callers can pass the result of a failed lookup straight
// in.
std::wstring WindowText(HWND wnd) {
  wchar_t text[512] = L"";
  if (wnd) ::GetWindowTextW(wnd, text, 512);
  return text;
}

struct Failed {
  std::string what;
};

// One run of the tour, living only for the duration of Tour::Run; it holds the screenshot counter
// and a UiDriver bound to the main window's thread.
class Walk {
public:
  Walk(HWND main, const std::wstring& dir, DWORD uiThread) : m_main(main), m_dir(dir), m_ui(uiThread) {}

  void Run();

private:
  void Check(bool ok, const std::string& what) {
    if (!ok) throw Failed{what};
  }
  HWND Wait(const std::function<HWND()>& find, DWORD ms, const std::string& what) {
    HWND wnd = m_ui.WaitFor(find, ms);
    Check(wnd != nullptr, what);
    return wnd;
  }
  // A dialog counts as gone when it is destroyed or merely hidden.
  void WaitGone(HWND wnd, const std::string& what) {
    Check(m_ui.WaitUntil([wnd] { return !::IsWindow(wnd) || !::IsWindowVisible(wnd); }, kShort), what);
  }
  std::wstring Message(DWORD ms, const std::string& what) {
    std::wstring text;
    Check(m_ui.TakeMessageBox(&text, ms), what);
    Print("message box: %s", Utf8(text).c_str());
    return text;
  }
  // Files are numbered in the order taken, so the first call writes 01-main-signed-out.bmp into
  // m_dir. A failed screenshot is only printed and does not fail the step.
  void Shot(HWND wnd, const char* name, DWORD settleMs = 450) {
    ::Sleep(settleMs);  // let the QR codes (drawn every 300 ms) and the faces settle
    wchar_t file[64];
    swprintf(file, 64, L"%02d-%hs.bmp", ++m_shots, name);
    if (UiDriver::Screenshot(wnd, m_dir + L"\\" + file))
      Print("screenshot %s", Utf8(file).c_str());
    else
      Print("screenshot %s failed", Utf8(file).c_str());
  }
  // SendMessageW blocks until the window's thread has handled WM_DEMO_CALL. The function object
  // and view on this stack therefore stay alive while ReadUser runs there, and view is filled by
  // the time the call returns.
  demo::UserView User() {
    demo::UserView view;
    std::function<void()> read = [&view] {
      view = demo::ReadUser();
    };
    ::SendMessageW(m_main, demo::WM_DEMO_CALL, 0, reinterpret_cast<LPARAM>(&read));
    return view;
  }
  void ShowUser(const char* when) {
    const demo::UserView u = User();
    // Seconds become days with one decimal: 2592000 seconds print as 30.0 days.
    Print("%s: state %d, user %s, level %d, membership %.1f days", when, u.state, Utf8(u.name).c_str(), u.level,
          u.seconds / 86400.0);
  }
  HWND UserDialog() { return m_ui.FindPagedDialog({kClose}); }
  HWND Renewal() { return m_ui.FindDialog({kClose, kYearly}); }
  HWND Busy() { return m_ui.FindDialog({kBusyAnim, kBusyClose}); }
  HWND Page(HWND dlg, int id) { return m_ui.FindPage(dlg, id); }
  HWND OpenAccount() {
    m_ui.Click(::GetDlgItem(m_main, demo::kAccountButton));
    return Wait([this] { return UserDialog(); }, kShort, "the account dialog did not open");
  }
  void CatchBusy(const char* name) {
    // The busy dialog lasts as long as the server takes: no settling.
    if (HWND busy = m_ui.WaitFor([this] { return Busy(); }, 3000))
      Shot(busy, name, 80);
    else
      Print("the busy dialog came and went before the screenshot");
  }

  HWND m_main;
  std::wstring m_dir;
  UiDriver m_ui;
  int m_shots = 0;
};

void Walk::Run() {
  wchar_t suffix[16];
  // A five-digit suffix from the tick count gives each run a fresh user: a tick count of 1234567
  // gives tour34567, and one of 123 gives tour00123.
  swprintf(suffix, 16, L"%05lu", ::GetTickCount() % 100000);
  const std::wstring name = std::wstring(L"tour") + suffix;
  const std::wstring password = L"tour2024";

  Print("1. the demo host starts signed out");
  ShowUser("main window");
  Shot(m_main, "main-signed-out");

  Print("2. register a new user '%s' in the account dialog", Utf8(name).c_str());
  HWND dlg = OpenAccount();
  Wait([&] { return Page(dlg, kLoginQR); }, kShort, "the sign-in page is not shown");
  Shot(dlg, "user-sign-in");
  m_ui.Click(m_ui.Control(Page(dlg, kLoginQR), kRegisterLink));
  HWND reg = Wait([&] { return Page(dlg, kHasInviter); }, kShort, "the registration page is not shown");
  m_ui.Type(m_ui.Control(reg, kName), name);
  m_ui.Type(m_ui.Control(reg, kPassword), password);
  m_ui.Type(m_ui.Control(reg, kConfirm), password);
  Shot(dlg, "user-register");
  m_ui.Click(m_ui.Control(reg, kRegisterButton));
  // The busy dialog is looked for right after the click, before the registration reply can close
  // it.
  CatchBusy("busy");
  Message(kServer, "no message after the registration");
  WaitGone(dlg, "the account dialog stayed open after the registration");
  ShowUser("signed in");
  Check(User().state == AppUser::kMembershipKnown, "not signed in after the registration");

  Print("3. become a member from the user information page (monthly plan)");
  dlg = OpenAccount();
  HWND info = Wait([&] { return Page(dlg, kBecomeMember); }, kShort, "the user information page is not shown");
  Shot(dlg, "user-info-non-member");
  m_ui.Click(m_ui.Control(info, kBecomeMember));
  HWND renew = Wait([this] { return Renewal(); }, kShort, "the renewal dialog did not open");
  // A price is treated as not yet filled in while its text still contains a '%' character.
  Check(m_ui.WaitUntil([&] { return WindowText(m_ui.Control(renew, kYearlyPrice)).find(L'%') == std::wstring::npos; },
                       kServer),
        "the prices did not arrive");
  Print("prices: %s / %s", Utf8(WindowText(m_ui.Control(renew, kYearlyPrice))).c_str(),
        Utf8(WindowText(m_ui.Control(renew, kMonthlyPrice))).c_str());
  Shot(renew, "renewal-yearly");
  m_ui.Click(m_ui.Control(renew, kMonthly));
  Shot(renew, "renewal-monthly");
  Print("waiting for the payment (a phone beside the tour, or the demo server, pays it)");
  Message(kServer, "no message after the payment");
  WaitGone(renew, "the renewal dialog stayed open after the payment");
  // The payment closes both the renewal dialog and the account dialog beneath it, so both are
  // checked.
  WaitGone(dlg, "the account dialog stayed open after the payment");
  ShowUser("member");
  Check(User().seconds > 0, "no membership time after the payment");

  Print("4. the user information page of a member, then sign out there");
  dlg = OpenAccount();
  // A member's information page is recognised by its sign-out link rather than by the
  // become-member button used in step 3.
  info = Wait([&] { return Page(dlg, kSignOutLink); }, kShort, "the user information page is not shown");
  Shot(dlg, "user-info-member");
  m_ui.Click(m_ui.Control(info, kSignOutLink));
  Wait([&] { return Page(dlg, kLoginQR); }, kShort, "the sign-in page did not come back after signing out");
  Shot(dlg, "user-signed-out");
  ShowUser("signed out");

  Print("5. sign in with the QR code (a phone beside the tour, or the demo server, confirms the scan)");
  // On the sign-in page the QR control both identifies the page and, when clicked, opens the QR
  // page.
  m_ui.Click(m_ui.Control(Page(dlg, kLoginQR), kLoginQR));
  Wait([&] { return Page(dlg, kQrHint); }, kServer, "the QR page is not shown");
  Shot(dlg, "user-qr");
  Message(kServer, "no message after the QR sign-in");
  WaitGone(dlg, "the account dialog stayed open after the QR sign-in");
  ShowUser("signed in by QR code");

  Print("6. renewal through the host's renew button (no membership yet: straight to the renewal dialog)");
  m_ui.Click(::GetDlgItem(m_main, demo::kRenewButton));
  // With no membership yet, the renew button first shows a notice, which must be dismissed before
  // the renewal dialog appears.
  Message(kShort, "no notice before the renewal dialog");
  renew = Wait([this] { return Renewal(); }, kShort, "the renewal dialog did not open");
  m_ui.WaitUntil([&] { return WindowText(m_ui.Control(renew, kYearlyPrice)).find(L'%') == std::wstring::npos; },
                 kServer);
  Shot(renew, "renewal-direct");
  Print("waiting for the payment (a phone beside the tour, or the demo server, pays it)");
  Message(kServer, "no message after the payment");
  WaitGone(renew, "the renewal dialog stayed open after the payment");
  ShowUser("member");

  Print("7. check for a newer version (the server offers an optional update)");
  m_ui.Click(::GetDlgItem(m_main, demo::kVersionButton));
  // WaitFor is used directly rather than Wait, so an absent update dialog is a normal outcome and
  // not a failure.
  HWND update = m_ui.WaitFor([this] { return m_ui.FindDialog({kClose, kDownload}); }, kShort);
  if (update) {
    Shot(update, "update");
    m_ui.Click(::GetDlgItem(update, kClose));
    WaitGone(update, "the update dialog did not close");
    Print("the update dialog was closed; the application goes on");
  } else {
    Print("no update offered");
  }

  Print("8. sign out from the main window");
  m_ui.Click(::GetDlgItem(m_main, demo::kSignOutButton));
  // Sign-out is confirmed by polling the user state, which User reads on the window's thread.
  Check(m_ui.WaitUntil([this] { return User().state == AppUser::kSignedOut; }, kShort), "still signed in");
  Shot(m_main, "main-end");
  ShowUser("main window");
}

}  // namespace

// The thread id is taken from the window, since UiDriver enumerates that thread's windows.
Tour::Tour(HWND mainWnd, const std::wstring& dir)
    : m_main(mainWnd), m_dir(dir), m_uiThread(::GetWindowThreadProcessId(mainWnd, nullptr)) {}

// An existing directory makes CreateDirectoryW fail, and that result is ignored. If the thread
// cannot be created, m_thread stays null and Finish returns m_result's initial 1.
Tour* Tour::Start(HWND mainWnd, const std::wstring& dir) {
  ::CreateDirectoryW(dir.c_str(), nullptr);
  auto* tour = new Tour(mainWnd, dir);
  tour->m_thread = ::CreateThread(nullptr, 0, &ThreadMain, tour, 0, nullptr);
  return tour;
}

DWORD WINAPI Tour::ThreadMain(LPVOID param) {
  static_cast<Tour*>(param)->Run();
  return 0;
}

void Tour::Run() {
  ::Sleep(1500);  // the automatic sign-in and the configuration request settle
  try {
    Walk(m_main, m_dir, m_uiThread).Run();
    Print("done: every step worked");
    // m_result leaves its initial 1 only here, after every step has passed.
    m_result = 0;
  } catch (const Failed& failed) {
    Print("FAILED: %s", failed.what.c_str());
    // Dialogs may still be open; leave at once rather than hang.
    ::ExitProcess(1);
  }
  ::PostMessageW(m_main, WM_CLOSE, 0, 0);
}

// Call this after the message loop ends. It waits for the thread before deleting the Tour that the
// thread runs on.
int Tour::Finish(Tour* tour) {
  if (tour->m_thread) {
    ::WaitForSingleObject(tour->m_thread, INFINITE);
    ::CloseHandle(tour->m_thread);
  }
  const int result = tour->m_result;
  delete tour;
  return result;
}
