#pragma once
// What the dialog tests share: a package beside the test program made from
// the default one (its texts and skin) with the test's servers, a host
// window pair, and sessions in which the test thread runs the dialogs while
// a script on a second thread works them like a person would (clicks,
// typing, Enter), reads message boxes and takes screenshots.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/vomsademo/UiDriver.h"

namespace dlgtest {

// Control ids as the scripts use them.
enum : int {
  kClose = 1000,
  kBack = 1003,
  kDownload = 1029,
  kLoginName = 1045,
  kLoginPwd = 1046,
  kLoginButton = 1047,
  kRegisterLink = 1048,
  kLoginQR = 1064,
  kRegName = 1045,
  kRegPwd = 1046,
  kRegConfirm = 1044,
  kRegInviter = 1047,
  kRegButton = 1050,
  kRegHasInviter = 1052,
  kQrHint = 1104,
  kInfoEno = 1045,
  kInfoName = 1041,
  kInfoLevel = 1042,
  kInfoStart = 1043,
  kInfoRemain = 1044,
  kInfoNameCaption = 1050,
  kInfoSignOut = 1056,
  kInfoBecomeMember = 1057,
  kInfoClose = 1062,
  kInfoNonMember = 1073,
  kInfoIdentity = 1074,
  kYearly = 1107,
  kMonthly = 1108,
  kYearlyPrice = 1109,
  kMonthlyPrice = 1110,
  kBusyAnim = 1050,
  kBusyClose = 1062,
};

std::wstring ExeDir();
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
std::wstring WindowText(HWND wnd);

struct PackageOptions {
  unsigned short accountPort = 0;  // 0: no account server at all
  unsigned short versionPort = 0;
  int appId = 1001;
  int versionMajor = 1;
  int versionMinor = 0;
  std::map<int32_t, std::wstring> texts;  // texts replaced or added
};
// Writes respack.dat beside the test program: the default package
// (default.dat) with the options applied.
bool WritePackage(const PackageOptions& options);
bool WritePubIni(int src);

// Texts of the package as the library reads them.
std::wstring PackageText(long id);
std::wstring GroupText(long group, long item);

struct ScriptFailed {
  std::string what;
};

// The driving side of a session; every call is made on the script's thread.
class Script {
public:
  explicit Script(DWORD uiThread, HWND uiHelper) : ui(uiThread), m_helper(uiHelper) {}

  UiDriver ui;

  [[noreturn]] void Fail(const std::string& what);
  void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }
  HWND Wait(const std::function<HWND()>& find, DWORD ms, const std::string& what);
  void WaitGone(HWND wnd, const std::string& what, DWORD ms = 10000);
  bool Until(const std::function<bool()>& pred, DWORD ms) { return ui.WaitUntil(pred, ms); }
  // Takes the next message box: its text, then OK.
  std::wstring TakeBox(DWORD ms, const std::string& what, bool* hasIcon = nullptr);
  // Fails when a message box shows up within ms.
  void NoBox(DWORD ms, const std::string& what);

  // Runs f on the user-interface thread and waits for it.
  void OnUi(const std::function<void()>& f);
  template <class T>
  T Read(const std::function<T()>& f) {
    T value{};
    OnUi([&] { value = f(); });
    return value;
  }

  HWND UserDialog() { return ui.FindPagedDialog({kClose}); }
  HWND Renewal() { return ui.FindDialog({kClose, kYearly}); }
  HWND Busy() { return ui.FindDialog({kBusyAnim, kBusyClose}); }
  HWND Update() { return ui.FindDialog({kClose, kDownload}); }
  HWND Page(HWND dlg, int id) { return ui.FindPage(dlg, id); }
  HWND Ctrl(HWND parent, int id) { return ui.Control(parent, id); }

  // Screenshot of a window into shots\NAME.bmp beside the test program.
  void Shot(HWND wnd, const std::string& name);
  // The side x side code (180 x 180 at 96 DPI) drawn at client point at of
  // wnd, with a white margin, into shots\NAME.qr.bmp, and the text it must
  // decode to into shots\NAME.qr.txt; the test's wrapper decodes it with
  // zbar.
  void ExpectQr(HWND wnd, POINT at, const std::string& expected, const std::string& name, int side = 180);

  // An operator command of the reference server, run by the test's
  // wrapper; returns its exit status (and output).
  int Admin(const std::string& args, std::string* output = nullptr);

  // Ends every dialog and message box of the session (after a failure).
  void CloseAll();

private:
  HWND m_helper;
};

// Runs ui (which opens the dialogs and returns when they are closed) on the
// calling thread while script works them from another thread. A failed
// script closes the dialogs; the failure is reported to the test.
void Drive(const std::function<void(Script&)>& script, const std::function<void()>& ui);

// The visible skinned controls in wnd (and its pages) whose caption does not
// fit their width on one line, each as "caption (needed > width)". Call on
// the user-interface thread.
std::vector<std::string> ClippedCaptions(HWND wnd);
// Fails the script with the list when any caption of wnd is clipped.
void CheckCaptions(Script& s, HWND wnd, const std::string& what);

// A visible top-level window for the dialogs' parent, placed where this
// test process has the screen to itself as far as possible.
HWND ParentWindow();

}  // namespace dlgtest
