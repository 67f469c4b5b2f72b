// The dialogs as a screen reader and a keyboard-only user meet them, against
// the reference server (started by the wrapper on free ports), in the
// package this run has (Chinese or English):
// - every dialog's controls read through oleacc from another thread, as a
//   screen reader reads them: role, name in the package's words, states;
// - a tour with key events only (SendInput): register, sign out, sign in,
//   open the renewal, switch plans, close; the focus mark on the screen;
// - the busy dialog's close offer taking the focus, and giving it back.
//
// What Wine cannot answer: its oleacc has no proxies of its own for the
// system's controls (a plain button or static reports the client role), so
// the roles of the message box's parts are not checked; a real Windows check
// would also read the message box's roles (static text, push button) and go
// through UI Automation (IUIAutomation::ElementFromHandle), which bridges to
// these objects. Wine keeps no keyboard-cue state (WM_QUERYUISTATE is always
// 0), so the dialogs keep their own; on Windows the same keys turn it on.
// Wine has the "always show keyboard cues" setting on by default, under
// which every focused control shows its mark at once; the tests turn it off
// for their run, as Windows has it by default, so that they see the marks
// come with the keyboard.
#include "tests/dialogs/Fixture.h"

#include <oleacc.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "account/Password.h"
#include "dialogs/DlgBusy.h"
#include "dialogs/DlgRnwqr.h"
#include "dialogs/DlgUser.h"
#include "dialogs/VLoginQR.h"
#include "hostenv/PackageIds.h"
#include "skin/EasyTables.h"
#include "skin/SkinAccessible.h"
#include "skin/SkinColor.h"
#include "skin/SkinContrast.h"

using namespace dlgtest;

namespace {

testing_support::WinsockInit g_winsock;

constexpr DWORD kWait = 15000;

unsigned short EnvPort(const char* name) {
  const char* value = std::getenv(name);
  return value ? (unsigned short)std::atoi(value) : 0;
}

std::wstring NewName(const wchar_t* stem) {
  static int serial = 0;
  return stem + std::to_wstring(GetCurrentProcessId() % 10000) + L"k" + std::to_wstring(++serial);
}

bool English() { return PackageText(pkg::kTipSignIn) == L"Sign in"; }

// ---- what a screen reader reads ----------------------------------------------

struct AccRead {
  bool ok = false;
  HRESULT result = E_FAIL;  // of AccessibleObjectFromWindow
  long role = 0;
  long state = 0;
  std::wstring name;
  std::wstring description;
  HRESULT valueResult = S_OK;
  std::wstring value;
};

std::wstring TakeBstr(BSTR b) {
  std::wstring out = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return out;
}

// The control's object, as AccessibleObjectFromWindow gives it to a client.
AccRead ReadAcc(HWND wnd) {
  AccRead r;
  IAccessible* acc = nullptr;
  r.result = AccessibleObjectFromWindow(wnd, DWORD(OBJID_CLIENT), kIidAccessible, reinterpret_cast<void**>(&acc));
  if (FAILED(r.result) || !acc) return r;
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(acc->get_accRole(self, &v)) && v.vt == VT_I4) r.role = v.lVal;
  VariantClear(&v);
  if (SUCCEEDED(acc->get_accState(self, &v)) && v.vt == VT_I4) r.state = v.lVal;
  VariantClear(&v);
  BSTR b = nullptr;
  if (acc->get_accName(self, &b) == S_OK) r.name = TakeBstr(b);
  b = nullptr;
  if (acc->get_accDescription(self, &b) == S_OK) r.description = TakeBstr(b);
  b = nullptr;
  r.valueResult = acc->get_accValue(self, &b);
  if (r.valueResult == S_OK) r.value = TakeBstr(b);
  acc->Release();
  r.ok = true;
  return r;
}

std::string HexOf(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// A window's name as read, or why it could not be read.
std::string NameOf(HWND wnd) {
  const AccRead r = ReadAcc(wnd);
  return r.ok ? "\"" + Utf8(r.name) + "\"" : "unreadable (" + HexOf(r.result) + ")";
}

// One row of the table: a control, the role and name a screen reader must
// hear. The name is a package text (id), or, with id 0, the literal one.
struct Row {
  const char* what;
  int ctrl;
  long role;
  long nameId;
  const wchar_t* literal = nullptr;
};

std::wstring Expected(const Row& row) { return row.nameId ? PackageText(row.nameId) : std::wstring(row.literal); }

void CheckRows(Script& s, HWND parent, const char* dialog, std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    const std::string where = std::string(dialog) + " / " + row.what;
    HWND ctrl = s.Ctrl(parent, row.ctrl);
    s.Check(ctrl != nullptr, where + ": no such control");
    const AccRead r = ReadAcc(ctrl);
    s.Check(r.ok, where + ": AccessibleObjectFromWindow failed: " + HexOf(r.result));
    s.Check(r.role == row.role, where + ": role " + std::to_string(r.role) + ", expected " + std::to_string(row.role));
    const std::wstring name = Expected(row);
    s.Check(!name.empty(), where + ": the package has no text for the name");
    s.Check(r.name == name, where + ": name \"" + Utf8(r.name) + "\", expected \"" + Utf8(name) + "\"");
  }
}

// The control ids of the controls not in the templates.
constexpr int kQrCode = 1105;
constexpr int kRenewCode = 1113;

// ---- key events ---------------------------------------------------------------

void SendKey(WORD vk, bool shift = false) {
  std::vector<INPUT> in;
  auto add = [&](WORD key, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = key;
    i.ki.wScan = WORD(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  };
  if (shift) add(VK_SHIFT, false);
  add(vk, false);
  add(vk, true);
  if (shift) add(VK_SHIFT, true);
  SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
}

// Letters and digits as key strokes (the names and passwords of the tour
// are lower-case letters and digits).
void TypeKeys(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c >= L'a' && c <= L'z')
      SendKey(WORD(L'A' + (c - L'a')));
    else if (c >= L'0' && c <= L'9')
      SendKey(WORD(c));
  }
}

HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

class KeyTour {
public:
  KeyTour(Script& s, DWORD uiThread) : m_s(s), m_thread(uiThread) {}

  HWND Focus() const { return FocusOf(m_thread); }

  // A key, then the wait until the focus sits on want.
  void KeyTo(WORD vk, HWND want, const std::string& what, bool shift = false) {
    SendKey(vk, shift);
    m_s.Check(m_s.Until([&] { return Focus() == want; }, 5000),
              what + ": the focus is on id " + std::to_string(GetDlgCtrlID(Focus())));
  }
  // Tab until the focus is on want (at most limit presses).
  void TabTo(HWND want, const std::string& what, int limit = 12) {
    for (int i = 0; i < limit && Focus() != want; ++i) {
      HWND before = Focus();
      SendKey(VK_TAB);
      m_s.Until([&] { return Focus() != before; }, 3000);
    }
    m_s.Check(Focus() == want, what + ": Tab never reached it");
  }

private:
  Script& m_s;
  DWORD m_thread;
};

// The part of ctrl that its parents' client areas leave on the screen
// (screen coordinates): the sign-out link reaches past its page's edge.
RECT VisibleRect(HWND ctrl) {
  RECT part{};
  GetWindowRect(ctrl, &part);
  for (HWND wnd = ctrl; GetWindowLongW(wnd, GWL_STYLE) & WS_CHILD; wnd = GetParent(wnd)) {
    RECT area{};
    GetClientRect(GetParent(wnd), &area);
    MapWindowPoints(GetParent(wnd), nullptr, reinterpret_cast<POINT*>(&area), 2);
    IntersectRect(&part, &part, &area);
  }
  return part;
}

// Whether the focus mark is on the screen around the visible part of ctrl:
// on all four sides a line of the skin's ink with a line of white inside it.
bool ShowsFocusMark(HWND ctrl) {
  const RECT rc = VisibleRect(ctrl);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  std::vector<DWORD> pixels;
  if (w < 6 || h < 6 || !UiDriver::CaptureScreen(rc, &pixels) || pixels.size() != size_t(w) * size_t(h)) return false;
  const DWORD ink =
      (DWORD(GetRValue(kSkinFocusInk)) << 16) | (DWORD(GetGValue(kSkinFocusInk)) << 8) | GetBValue(kSkinFocusInk);
  const DWORD white = 0xFFFFFF;
  auto at = [&](int x, int y) {
    return pixels[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
  };
  for (int x = 2; x < w - 2; ++x)
    if (at(x, 0) != ink || at(x, h - 1) != ink || at(x, 1) != white || at(x, h - 2) != white) return false;
  for (int y = 2; y < h - 2; ++y)
    if (at(0, y) != ink || at(w - 1, y) != ink || at(1, y) != white || at(w - 2, y) != white) return false;
  return true;
}

// The system's "always show keyboard cues" off while it lives, then as it was.
class KeyboardCuesOff {
public:
  KeyboardCuesOff() {
    m_saved = SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &m_was, 0) != FALSE;
    SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(FALSE), 0);
  }
  ~KeyboardCuesOff() {
    if (m_saved) SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(INT_PTR(m_was)), 0);
  }
  KeyboardCuesOff(const KeyboardCuesOff&) = delete;
  KeyboardCuesOff& operator=(const KeyboardCuesOff&) = delete;

private:
  BOOL m_was = FALSE;
  bool m_saved = false;
};

class AccessTest : public DialogFixture {
protected:
  KeyboardCuesOff m_cuesOff;

  AccessTest() {
    package.accountPort = EnvPort("VOMSA_TEST_ACCOUNT_PORT");
    package.versionPort = EnvPort("VOMSA_TEST_VERSION_PORT");
  }

  void SetUp() override {
    if (!package.accountPort || !package.versionPort)
      GTEST_SKIP() << "needs the reference server (run through run_test.sh --server)";
    BOOL cues = TRUE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0) && !cues)
        << "the keyboard cues could not be turned off";
    DialogFixture::SetUp();
    testing_support::RecordingSink sink;
    AppCfg::GetInst()->ReqAppCfg(&sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000));
  }

  void RegisterAndSignIn(const std::wstring& name, const wchar_t* password) {
    char digest[33];
    ASSERT_EQ(account::DigestPassword(password, digest), account::PasswordCheck::kOk);
    testing_support::RecordingSink sink;
    AppUser::GetInst()->RegUP(name.c_str(), digest, nullptr, &sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000));
    AppUser::GetInst()->LoginUP(name.c_str(), digest, &sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 2; }, 20000));
    AppUser::GetInst()->ReqVip(&sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 3; }, 20000));
    ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);
  }
};

}  // namespace

TEST_F(AccessTest, EveryDialogTellsAScreenReaderWhatItHolds) {
  const bool english = English();
  // Words of the package checked as they stand, so a wrong language fails.
  const wchar_t* signIn = english ? L"Sign in" : L"登录";
  const wchar_t* nameLabel = english ? L"Name:" : L"用户名:";
  Drive(
      [&](Script& s) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.Check(ReadAcc(dlg).name == PackageText(pkg::kTitleUser), "the user dialog is named " + NameOf(dlg));
        CheckRows(s, dlg, "user dialog", {{"close", kClose, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipClose}});
        CheckRows(s, login, "sign-in page",
                  {
                      {"name label", 1041, ROLE_SYSTEM_STATICTEXT, EasyCaptionId(1006, 1041)},
                      {"name", kLoginName, ROLE_SYSTEM_TEXT, EasyCaptionId(1006, 1041)},
                      {"password", kLoginPwd, ROLE_SYSTEM_TEXT, EasyCaptionId(1006, 1042)},
                      {"sign in", kLoginButton, ROLE_SYSTEM_PUSHBUTTON, 0, signIn},
                      {"register link", kRegisterLink, ROLE_SYSTEM_LINK, EasyCaptionId(1006, 1048)},
                      {"QR sign-in", kLoginQR, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipQrSignIn},
                  });
        s.Check(ReadAcc(s.Ctrl(login, kLoginName)).name == nameLabel, "the name edit is not named by its label");
        // A link's text is its name; a tooltip that says more describes it.
        const std::wstring linkTip = PackageText(pkg::kTipRegisterLink);
        const std::wstring linkText = PackageText(EasyCaptionId(1006, kRegisterLink));
        s.Check(ReadAcc(s.Ctrl(login, kRegisterLink)).description == (linkTip == linkText ? L"" : linkTip),
                "the register link's description");
        // The password: protected, and its text is never given out.
        s.ui.Type(s.Ctrl(login, kLoginPwd), L"hidden99");
        s.Check(s.Until([&] { return WindowText(s.Ctrl(login, kLoginPwd)) == L"hidden99"; }, kWait), "not typed");
        const AccRead pwd = ReadAcc(s.Ctrl(login, kLoginPwd));
        s.Check((pwd.state & STATE_SYSTEM_PROTECTED) != 0, "the password edit is not protected");
        s.Check(pwd.valueResult != S_OK && pwd.value.empty(), "the password edit gives out its text");
        s.Check((ReadAcc(s.Ctrl(login, kLoginName)).state & STATE_SYSTEM_PROTECTED) == 0, "the name is protected");

        s.ui.Click(s.Ctrl(login, kRegisterLink));
        HWND reg = s.Wait([&] { return s.Page(dlg, kRegHasInviter); }, kWait, "no registration page");
        CheckRows(s, reg, "registration page",
                  {
                      {"back", kBack, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipBack},
                      {"name", kRegName, ROLE_SYSTEM_TEXT, EasyCaptionId(1008, 1041)},
                      {"password", kRegPwd, ROLE_SYSTEM_TEXT, EasyCaptionId(1008, 1042)},
                      {"confirmation", kRegConfirm, ROLE_SYSTEM_TEXT, EasyCaptionId(1008, 1049)},
                      {"register", kRegButton, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipRegister},
                      {"inviter check box", kRegHasInviter, ROLE_SYSTEM_CHECKBUTTON, EasyCaptionId(1008, 1052)},
                      {"inviter", kRegInviter, ROLE_SYSTEM_TEXT, EasyCaptionId(1008, 1052)},
                  });
        s.Check((ReadAcc(s.Ctrl(reg, kRegConfirm)).state & STATE_SYSTEM_PROTECTED) != 0, "confirmation not protected");
        s.Check((ReadAcc(s.Ctrl(reg, kRegHasInviter)).state & STATE_SYSTEM_CHECKED) == 0, "inviter box checked");
        s.ui.Click(s.Ctrl(reg, kRegHasInviter));
        s.Check(
            s.Until([&] { return (ReadAcc(s.Ctrl(reg, kRegHasInviter)).state & STATE_SYSTEM_CHECKED) != 0; }, kWait),
            "the checked inviter box does not report itself checked");
        // A message the dialog shows is read from the message box.
        s.ui.Type(s.Ctrl(reg, kRegPwd), L"secret12");
        s.ui.Type(s.Ctrl(reg, kRegConfirm), L"secret13");
        s.ui.Click(s.Ctrl(reg, kRegButton));
        HWND box = s.Wait([&] { return s.ui.FindMessageBox(); }, kWait, "no message box");
        const std::wstring mismatch = PackageText(pkg::kTextPasswordMismatch);
        bool read = false;
        for (HWND child = GetWindow(box, GW_CHILD); child && !read; child = GetWindow(child, GW_HWNDNEXT))
          read = ReadAcc(child).name == mismatch;
        s.Check(read, "no part of the message box reads \"" + Utf8(mismatch) + "\"");
        s.ui.Dismiss(box);
        s.WaitGone(box, "the message box stayed");
        s.ui.Click(s.Ctrl(reg, kBack));
        login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "Back did not show the sign-in page");

        // The QR page: the code is a graphic that says what to do.
        s.ui.Click(s.Ctrl(login, kLoginQR));
        HWND qr = s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "no QR page");
        s.Check(s.Until([&] { return IsWindowVisible(s.Ctrl(qr, kQrCode)) != FALSE; }, kWait), "no code shown");
        CheckRows(s, qr, "QR page",
                  {
                      {"back", kBack, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipBack},
                      {"hint", kQrHint, ROLE_SYSTEM_STATICTEXT, EasyCaptionId(1012, kQrHint)},
                      {"code", kQrCode, ROLE_SYSTEM_GRAPHIC, pkg::kTextQrSignInName},
                  });
        s.Check(ReadAcc(s.Ctrl(qr, kQrCode)).description == PackageText(pkg::kTextQrSignInHelp),
                "the code does not say what to do");
        // The picture stays the code, and clicks go through the reader's window.
        s.ExpectQr(qr, POINT{VLoginQR::kCodeX, VLoginQR::kCodeY}, s.Read<std::string>([&] {
          auto* page = dynamic_cast<VLoginQR*>(CWnd::FromHandlePermanent(qr));
          return page ? page->GetLoginText() : std::string();
        }),
                   "access-qr-login");
        s.ui.Click(s.Ctrl(qr, kBack));
        s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "Back did not show the sign-in page");

        // The busy dialog: named by what it says, its animation too.
        s.OnUi([&] { DlgBusy::ShowBusy(dlg, TRUE); });
        HWND busy = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog");
        s.Check(ReadAcc(busy).name == PackageText(pkg::kTextBusyName), "the busy dialog is named " + NameOf(busy));
        CheckRows(s, busy, "busy dialog",
                  {
                      {"animation", kBusyAnim, ROLE_SYSTEM_ANIMATION, pkg::kTextBusyName},
                      {"close", kBusyClose, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipClose},
                  });
        s.OnUi([] { DlgBusy::ShowBusy(nullptr, FALSE); });
        s.WaitGone(busy, "the busy dialog stayed");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });

  // Signed in: the information page and the renewal dialog with its plans.
  RegisterAndSignIn(NewName(L"acc"), L"secret12");
  // Monthly 19.99 (shown with one decimal: 20.0), yearly 29.99 (whole: 29).
  Drive([&](Script& s) { s.Check(s.Admin("set-prices 19.99 29.99") == 0, "set-prices failed"); }, [] {});
  Drive(
      [&](Script& s) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND info = s.Wait([&] { return s.Page(dlg, kInfoBecomeMember); }, kWait, "no information page");
        CheckRows(s, info, "information page",
                  {
                      {"sign out", kInfoSignOut, ROLE_SYSTEM_LINK, EasyCaptionId(1010, kInfoSignOut)},
                      {"not a member", kInfoNonMember, ROLE_SYSTEM_STATICTEXT, EasyCaptionId(1010, kInfoNonMember)},
                      {"become a member", kInfoBecomeMember, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipBecomeMember},
                      {"close", kInfoClose, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipClose},
                  });
        s.ui.Click(s.Ctrl(info, kInfoBecomeMember));
        HWND renew = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        s.Check(
            s.Until([&] { return WindowText(s.Ctrl(renew, kYearlyPrice)).find(L'%') == std::wstring::npos; }, kWait),
            "the prices did not come");
        s.Check(s.Until([&] { return IsWindowVisible(s.Ctrl(renew, kRenewCode)) != FALSE; }, kWait), "no code");
        s.Check(ReadAcc(renew).name == PackageText(pkg::kTitleRenewal), "the renewal dialog is named " + NameOf(renew));
        CheckRows(s, renew, "renewal dialog",
                  {
                      {"close", kClose, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipClose},
                      {"yearly", kYearly, ROLE_SYSTEM_RADIOBUTTON, EasyCaptionId(1002, kYearly)},
                      {"monthly", kMonthly, ROLE_SYSTEM_RADIOBUTTON, EasyCaptionId(1002, kMonthly)},
                      {"code", kRenewCode, ROLE_SYSTEM_GRAPHIC, pkg::kTextPayCodeName},
                  });
        const AccRead price = ReadAcc(s.Ctrl(renew, kYearlyPrice));
        s.Check(price.role == ROLE_SYSTEM_STATICTEXT && price.name == WindowText(s.Ctrl(renew, kYearlyPrice)),
                "the yearly price is not read as shown");
        s.Check((ReadAcc(s.Ctrl(renew, kYearly)).state & STATE_SYSTEM_CHECKED) != 0, "yearly is not checked");
        const std::wstring yearly = ReadAcc(s.Ctrl(renew, kRenewCode)).description;
        s.Check(yearly == (english ? L"Payment code for the yearly plan, amount 29 yuan. Scan with your phone to pay."
                                   : L"年度会员付款码，金额 29 元，请用手机扫码支付"),
                "yearly code: \"" + Utf8(yearly) + "\"");
        s.ui.Click(s.Ctrl(renew, kMonthly));
        s.Check(s.Until([&] { return (ReadAcc(s.Ctrl(renew, kMonthly)).state & STATE_SYSTEM_CHECKED) != 0; }, kWait),
                "monthly is not checked after its click");
        const std::wstring monthly = ReadAcc(s.Ctrl(renew, kRenewCode)).description;
        s.Check(
            monthly == (english ? L"Payment code for the monthly plan, amount 20.0 yuan. Scan with your phone to pay."
                                : L"月度会员付款码，金额 20.0 元，请用手机扫码支付"),
            "monthly code: \"" + Utf8(monthly) + "\"");
        s.ui.Click(GetDlgItem(renew, kClose));
        s.WaitGone(renew, "the renewal dialog did not close");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });

  // The update dialog.
  testing_support::RecordingVersionSink sink;
  Drive(
      [&](Script& s) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        s.Check(s.Admin("set-version 1001 1.0 1.1") == 0, "set-version failed");
        s.OnUi([&] { ASEasy::ReqLastVerS(1, 0, 0, 0, &sink); });
        HWND dlg = s.Wait([&] { return s.Update(); }, kWait, "no update dialog");
        s.Check(ReadAcc(dlg).name == PackageText(pkg::kTitleUpdate), "the update dialog is named " + NameOf(dlg));
        CheckRows(s, dlg, "update dialog",
                  {
                      {"message", 1030, ROLE_SYSTEM_STATICTEXT, EasyCaptionId(160, 1030)},
                      {"download", kDownload, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipDownload},
                      {"close", kClose, ROLE_SYSTEM_PUSHBUTTON, pkg::kTipClose},
                  });
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the update dialog did not close");
        s.Check(s.Admin("set-version 1001 0.0 0.0") == 0, "set-version failed");
      },
      [] {});
}

TEST_F(AccessTest, AKeyboardOnlyTourWithTheFocusMarkOnScreen) {
  const std::wstring name = NewName(L"key");
  const DWORD uiThread = GetCurrentThreadId();
  // Register with the keyboard alone; Enter sends the form.
  Drive(
      [&](Script& s) {
        KeyTour keys(s, uiThread);
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.Check(s.Until([&] { return GetForegroundWindow() == dlg; }, kWait), "the dialog is not in front");
        HWND close = GetDlgItem(dlg, kClose);
        s.Check(keys.Focus() == close, "the dialog does not start on its close button");
        // No mark before the keyboard is used: the dialog looks as it always
        // has, the focused close button too.
        s.Check(!ShowsFocusMark(close), "a focus mark on close before any key");
        s.Check(!ShowsFocusMark(s.Ctrl(login, kLoginButton)), "a focus mark before any key");
        // Reading order: close, name, password, sign in, register, QR sign-in.
        keys.KeyTo(VK_TAB, s.Ctrl(login, kLoginName), "Tab from close");
        keys.KeyTo(VK_TAB, s.Ctrl(login, kLoginPwd), "Tab from the name");
        keys.KeyTo(VK_TAB, s.Ctrl(login, kLoginButton), "Tab from the password");
        s.Check(s.Until([&] { return ShowsFocusMark(s.Ctrl(login, kLoginButton)); }, 5000), "no mark on sign in");
        s.Shot(dlg, "keys-sign-in-button");
        keys.KeyTo(VK_TAB, s.Ctrl(login, kRegisterLink), "Tab from sign in");
        s.Check(s.Until([&] { return ShowsFocusMark(s.Ctrl(login, kRegisterLink)); }, 5000), "no mark on the link");
        s.Check(!ShowsFocusMark(s.Ctrl(login, kLoginButton)), "the mark stayed on sign in");
        s.Shot(dlg, "keys-register-link");
        keys.KeyTo(VK_TAB, s.Ctrl(login, kLoginQR), "Tab from the link");
        keys.KeyTo(VK_TAB, close, "Tab from QR sign-in back to close");
        keys.KeyTo(VK_TAB, s.Ctrl(login, kLoginQR), "Shift+Tab from close", true);
        keys.KeyTo(VK_TAB, s.Ctrl(login, kRegisterLink), "Shift+Tab from QR sign-in", true);
        // Space follows the link; the focus goes to the registration's first field.
        SendKey(VK_SPACE);
        HWND reg = s.Wait([&] { return s.Page(dlg, kRegHasInviter); }, kWait, "Space did not follow the link");
        s.Check(s.Until([&] { return keys.Focus() == s.Ctrl(reg, kRegName); }, kWait), "the focus is not on the name");
        TypeKeys(name);
        keys.KeyTo(VK_TAB, s.Ctrl(reg, kRegPwd), "Tab from the name");
        TypeKeys(L"secret12");
        keys.KeyTo(VK_TAB, s.Ctrl(reg, kRegConfirm), "Tab from the password");
        TypeKeys(L"secret12");
        s.Check(s.Until([&] { return WindowText(s.Ctrl(reg, kRegName)) == name; }, kWait), "the name was not typed");
        s.Shot(dlg, "keys-registration-filled");
        SendKey(VK_RETURN);
        s.Check(s.TakeBox(kWait, "the registration's message") == GroupText(3, 4), "not registered");
        s.WaitGone(dlg, "the dialog stayed open after the registration");
      },
      [&] { DlgUser::DoModalS(parent); });
  ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);

  // Sign out with Space on the link, sign in again with Enter.
  Drive(
      [&](Script& s) {
        KeyTour keys(s, uiThread);
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND info = s.Wait([&] { return s.Page(dlg, kInfoSignOut); }, kWait, "no information page");
        s.Check(s.Until([&] { return GetForegroundWindow() == dlg; }, kWait), "the dialog is not in front");
        keys.TabTo(s.Ctrl(info, kInfoSignOut), "the sign-out link");
        s.Check(s.Until([&] { return ShowsFocusMark(s.Ctrl(info, kInfoSignOut)); }, 5000), "no mark on sign out");
        s.Shot(dlg, "keys-sign-out-link");
        SendKey(VK_SPACE);
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "Space did not sign out");
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait), "busy after signing out");
        s.Check(s.Until([&] { return GetForegroundWindow() == dlg; }, kWait), "the dialog is not in front again");
        // The focus came back from the busy dialog to the link, whose page
        // gave way: it is on the sign-in page's first field, not on a
        // hidden control.
        s.Check(s.Until([&] { return keys.Focus() == s.Ctrl(login, kLoginName); }, kWait),
                "after signing out the focus is on id " + std::to_string(GetDlgCtrlID(keys.Focus())));
        keys.TabTo(s.Ctrl(login, kLoginName), "the name");
        SendMessageW(s.Ctrl(login, kLoginName), EM_SETSEL, 0, -1);
        TypeKeys(name);
        keys.KeyTo(VK_TAB, s.Ctrl(login, kLoginPwd), "Tab from the name");
        TypeKeys(L"secret12");
        SendKey(VK_RETURN);
        s.Check(s.TakeBox(kWait, "the signed-in message") == GroupText(3, 1), "not signed in");
        s.WaitGone(dlg, "the dialog stayed open after signing in");
      },
      [&] { DlgUser::DoModalS(parent); });
  ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);

  // The renewal: open it, switch plans with the arrow keys, close both.
  Drive(
      [&](Script& s) {
        KeyTour keys(s, uiThread);
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND info = s.Wait([&] { return s.Page(dlg, kInfoBecomeMember); }, kWait, "no information page");
        s.Check(s.Until([&] { return GetForegroundWindow() == dlg; }, kWait), "the dialog is not in front");
        keys.TabTo(s.Ctrl(info, kInfoBecomeMember), "become a member");
        s.Check(s.Until([&] { return ShowsFocusMark(s.Ctrl(info, kInfoBecomeMember)); }, 5000), "no mark");
        s.Shot(dlg, "keys-become-member");
        SendKey(VK_SPACE);
        HWND renew = s.Wait([&] { return s.Renewal(); }, kWait, "Space did not open the renewal");
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(renew) && GetForegroundWindow() == renew; }, kWait),
                "the renewal dialog is not ready in front");
        keys.TabTo(s.Ctrl(renew, kYearly), "the yearly plan");
        keys.KeyTo(VK_DOWN, s.Ctrl(renew, kMonthly), "Down to the monthly plan");
        s.Check(s.Until(
                    [&] {
                      return ReadDialog<DlgRnwqr, int>(s, renew, [](DlgRnwqr* d) { return d->GetPlan(); }) ==
                             DlgRnwqr::kMonthly;
                    },
                    kWait),
                "the arrow key did not choose the monthly plan");
        s.Check(s.Until([&] { return ShowsFocusMark(s.Ctrl(renew, kMonthly)); }, 5000), "no mark on the plan");
        s.Shot(renew, "keys-renewal-monthly");
        keys.KeyTo(VK_UP, s.Ctrl(renew, kYearly), "Up to the yearly plan");
        s.Check(s.Until(
                    [&] {
                      return ReadDialog<DlgRnwqr, int>(s, renew, [](DlgRnwqr* d) { return d->GetPlan(); }) ==
                             DlgRnwqr::kYearly;
                    },
                    kWait),
                "the arrow key did not choose the yearly plan");
        keys.TabTo(GetDlgItem(renew, kClose), "the renewal's close button");
        SendKey(VK_SPACE);
        s.WaitGone(renew, "Space did not close the renewal");
        s.Check(s.Until([&] { return GetForegroundWindow() == dlg; }, kWait), "the user dialog is not in front");
        SendKey(VK_ESCAPE);
        s.WaitGone(dlg, "Esc did not close the user dialog");
      },
      [&] { DlgUser::DoModalS(parent); });
}

TEST_F(AccessTest, TheBusyDialogsWayOutTakesTheFocusAndGivesItBack) {
  const DWORD uiThread = GetCurrentThreadId();
  // The close offer comes at once instead of after half a minute.
  DlgBusy::s_nCloseOfferMs = 300;
  Drive(
      [&](Script& s) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        KeyTour keys(s, uiThread);
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.Check(s.Until([&] { return GetForegroundWindow() == dlg; }, kWait), "the dialog is not in front");
        // Before any key: the close offer takes the focus without a mark,
        // as a mouse user has always seen it, and gives it back.
        HWND dlgClose = GetDlgItem(dlg, kClose);
        s.Check(keys.Focus() == dlgClose, "the dialog does not start on its close button");
        s.OnUi([&] { DlgBusy::ShowBusy(dlg, TRUE); });
        HWND first = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog");
        s.Check(s.Until([&] { return keys.Focus() == GetDlgItem(first, kBusyClose); }, kWait), "not on close");
        s.Check(!ShowsFocusMark(GetDlgItem(first, kBusyClose)), "a mark on close before any key");
        s.OnUi([] { DlgBusy::ShowBusy(nullptr, FALSE); });
        s.WaitGone(first, "the busy dialog stayed");
        s.Check(s.Until([&] { return keys.Focus() == dlgClose; }, kWait), "the focus did not go back to close");

        HWND pwd = s.Ctrl(login, kLoginPwd);
        keys.TabTo(pwd, "the password");
        // Two ways the busy dialog goes: Space on its close button, or the
        // reply's hiding it while the button has the focus.
        struct Way {
          const char* what;
          const char* shot;
          std::function<void()> end;
        } ways[] = {
            {"Space on the close button", "keys-busy-close",
             [] {
               SendKey(VK_SPACE);
             }},
            {"hidden by the reply", "keys-busy-close-again",
             [&] {
               s.OnUi([] { DlgBusy::ShowBusy(nullptr, FALSE); });
             }},
        };
        for (const Way& way : ways) {
          const std::string what = way.what;
          s.OnUi([&] { DlgBusy::ShowBusy(dlg, TRUE); });
          HWND busy = s.Wait([&] { return s.Busy(); }, kWait, what + ": no busy dialog");
          HWND close = GetDlgItem(busy, kBusyClose);
          s.Check(s.Until([&] { return IsWindowVisible(close) != FALSE; }, kWait), what + ": no close offered");
          s.Check(s.Until([&] { return keys.Focus() == close; }, kWait),
                  what + ": the focus is on id " + std::to_string(GetDlgCtrlID(keys.Focus())) + ", not on close");
          s.Check((ReadAcc(close).state & STATE_SYSTEM_FOCUSED) != 0, what + ": close is not read as focused");
          s.Check((ReadAcc(pwd).state & STATE_SYSTEM_FOCUSED) == 0, what + ": the password is read as focused");
          // The keyboard was in use underneath: the mark shows where it is.
          s.Check(s.Until([&] { return ShowsFocusMark(close); }, 5000), what + ": no mark on close");
          s.Shot(busy, way.shot);
          way.end();
          s.WaitGone(busy, what + ": the busy dialog stayed");
          s.Check(s.Until([&] { return IsWindowEnabled(dlg) != FALSE; }, kWait), what + ": the dialog stayed disabled");
          s.Check(s.Until([&] { return keys.Focus() == pwd; }, kWait),
                  what + ": the focus went to id " + std::to_string(GetDlgCtrlID(keys.Focus())) + ", not back");
          s.Check((ReadAcc(pwd).state & STATE_SYSTEM_FOCUSED) != 0, what + ": the password is not read as focused");
        }
        s.Shot(dlg, "keys-after-busy");
        SendKey(VK_ESCAPE);
        s.WaitGone(dlg, "Esc did not close the user dialog");
      },
      [&] { DlgUser::DoModalS(parent); });
  DlgBusy::s_nCloseOfferMs = 30000;
}

TEST(SkinContrast, HighContrastInkStandsOutOnTheSkin) {
  // Without high contrast the skin's own colours stay.
  SkinSetHighContrastOverride(0);
  EXPECT_EQ(SkinReadableInk(kSkinHintInk, kSkinBody), kSkinHintInk);
  // With it every ink the controls use becomes black on the light body,
  // white on a dark background, at least 7:1 (the enhanced contrast level).
  SkinSetHighContrastOverride(1);
  for (COLORREF ink : {kSkinInk, kSkinHintInk, kSkinPriceInk, kSkinAlertInk}) {
    const COLORREF shown = SkinReadableInk(ink, kSkinBody);
    EXPECT_EQ(shown, RGB(0, 0, 0));
    EXPECT_GE(SkinContrastRatio(shown, kSkinBody), 7.0);
  }
  EXPECT_EQ(SkinReadableInk(kSkinInk, RGB(20, 20, 60)), RGB(255, 255, 255));
  SkinSetHighContrastOverride(-1);
  // The reference values of the contrast formula.
  EXPECT_NEAR(SkinContrastRatio(RGB(0, 0, 0), RGB(255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(SkinContrastRatio(RGB(119, 119, 119), RGB(255, 255, 255)), 4.48, 0.01);
}
