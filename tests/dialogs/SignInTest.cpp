// The sign-in and registration pages worked like a person would, against
// loopback servers: what the user name edit takes, the checks before
// anything is sent, the bytes that are sent, and how replies without a row,
// a refused login token and late replies leave the dialog.
#include "tests/dialogs/Loopback.h"

#include "dialogs/DlgBusy.h"
#include "dialogs/DlgUser.h"

using namespace dlgtest;

namespace {

// Lives at namespace scope, so it is built before any test in this binary runs and torn down after
// all of them.
testing_support::WinsockInit g_winsock;

// Bound for every wait that expects something to appear; waits that expect nothing use their own
// shorter spans.
constexpr DWORD kWait = 10000;

// Fills an edit as a person would: select everything, type over it.
void Retype(Script& s, HWND edit, const std::wstring& text) {
  // Selecting from 0 to -1 covers the whole text, so the typed text replaces what the edit held
  // instead of being appended to it.
  PostMessageW(edit, EM_SETSEL, 0, -1);
  s.ui.Type(edit, text);
}

HWND OpenedDialog(Script& s) {
  // Waits until the lambda yields a window and returns it, reporting the message if none appears
  // within kWait.
  return s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
}

HWND SignInPage(Script& s, HWND dlg) {
  return s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "the sign-in page is not shown");
}

HWND RegisterPage(Script& s, HWND dlg) {
  // The registration page is reached only through the sign-in page's link, and its inviter box is
  // used as the sign that it is shown.
  s.ui.Click(s.Ctrl(SignInPage(s, dlg), kRegisterLink));
  return s.Wait([&] { return s.Page(dlg, kRegHasInviter); }, kWait, "the registration page is not shown");
}

// Opens the dialog's sign-in page and fills the form.
HWND FillSignIn(Script& s, HWND* dlgOut, const wchar_t* name, const wchar_t* password) {
  HWND dlg = OpenedDialog(s);
  HWND page = SignInPage(s, dlg);
  s.ui.Type(s.Ctrl(page, kLoginName), name);
  s.ui.Type(s.Ctrl(page, kLoginPwd), password);
  *dlgOut = dlg;
  return page;
}

void CloseDialog(Script& s, HWND dlg) {
  s.ui.Click(GetDlgItem(dlg, kClose));
  s.WaitGone(dlg, "the user dialog did not close");
}

std::string Field(const std::string& request, size_t offset, size_t size) {
  // A request too short for the slice gives an empty string, so the comparison fails instead of
  // substr throwing.
  return request.size() >= offset + size ? request.substr(offset, size) : std::string();
}

}  // namespace

TEST_F(LoopbackTest, NameEditTakesLettersDigitsAndBackspaceOnly) {
  const std::wstring refused = PackageText(pkg::kTextNameCharRefused);
  ASSERT_FALSE(refused.empty());
  int result = 0;
  // The first callable acts as the user; the second runs the modal dialog, and its return value is
  // what the test checks.
  Drive(
      [&](Script& s) {
        HWND dlg = OpenedDialog(s);
        HWND name = s.Ctrl(SignInPage(s, dlg), kLoginName);
        s.ui.Type(name, L"ab");
        // Each refused character is typed on its own, and its box is taken before the next one, so
        // no two refusals are ever open at once.
        for (wchar_t c : std::wstring(L"_-. \x4E2D\x00E9")) {
          s.ui.Type(name, std::wstring(1, c));
          bool icon = false;
          const std::wstring text = s.TakeBox(kWait, "refusal of a typed character", &icon);
          s.Check(text == refused, "a refused character showed \"" + Utf8(text) + "\"");
          s.Check(icon, "the refusal has no error icon");
        }
        s.ui.Type(name, L"Z9x");
        s.ui.Type(name, L"\b");
        // "ab" plus "Z9x" with the x erased by backspace gives abZ9; none of the refused
        // characters got in.
        s.Check(s.Until([&] { return WindowText(name) == L"abZ9"; }, kWait),
                "the edit holds \"" + Utf8(WindowText(name)) + "\"");
        // Letters, digits and backspace must pass without any refusal box.
        s.NoBox(300, "letters, digits and backspace");
        s.Shot(dlg, "sign-in-name-edit");
        CloseDialog(s, dlg);
      },
      [&] { result = DlgUser::DoModalS(parent); });
  // Leaving through the close button ends the dialog with IDCANCEL.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(account.Count(), 0u);
}

TEST_F(LoopbackTest, RegistrationChecksTheFormBeforeSendingIt) {
  const std::wstring mismatch = PackageText(pkg::kTextPasswordMismatch);
  const std::wstring badName = PackageText(pkg::kTextBadName);
  const std::wstring badPassword = PackageText(pkg::kTextBadPassword);
  const std::wstring badInviter = PackageText(pkg::kTextBadInviter);
  struct Case {
    const wchar_t* name;
    const wchar_t* password;
    const wchar_t* confirmation;
    const wchar_t* inviter;  // null: the box stays unchecked
    const std::wstring* message;
    // Only the mismatch refusal comes without an error icon; the length and inviter refusals have
    // one.
    bool icon;
  } cases[] = {
      // A confirmation that differs only in case is refused before any length check.
      {L"ab", L"abc", L"ABC", nullptr, &mismatch, false},
      {L"ab", L"secret1", L"secret1", nullptr, &badName, true},
      {L"alice", L"12345", L"12345", nullptr, &badPassword, true},
      {L"alice", L"12345678901234567", L"12345678901234567", nullptr, &badPassword, true},
      {L"alice", L"secret1", L"secret1", L"ab", &badInviter, true},
      {L"alice", L"secret1", L"secret1", L"abcdefghijklmnop", &badInviter, true},
  };
  Drive(
      [&](Script& s) {
        HWND dlg = OpenedDialog(s);
        HWND page = RegisterPage(s, dlg);
        HWND hasInviter = s.Ctrl(page, kRegHasInviter);
        for (const Case& c : cases) {
          Retype(s, s.Ctrl(page, kRegName), c.name);
          Retype(s, s.Ctrl(page, kRegPwd), c.password);
          Retype(s, s.Ctrl(page, kRegConfirm), c.confirmation);
          // A click flips the box, so it is clicked only when its state differs from what the case
          // wants.
          const bool checked = SendMessageW(hasInviter, BM_GETCHECK, 0, 0) == BST_CHECKED;
          if (checked != (c.inviter != nullptr)) s.ui.Click(hasInviter);
          if (c.inviter) {
            HWND inviter = s.Ctrl(page, kRegInviter);
            // The inviter edit shows only while the box is checked, so typing waits until it is
            // visible.
            s.Check(s.Until([&] { return IsWindowVisible(inviter) != FALSE; }, kWait),
                    "the inviter edit is hidden while the box is checked");
            Retype(s, inviter, c.inviter);
          }
          s.ui.Click(s.Ctrl(page, kRegButton));
          bool icon = false;
          const std::wstring text = s.TakeBox(kWait, "refusal of " + Utf8(c.name), &icon);
          s.Check(text == *c.message, "expected \"" + Utf8(*c.message) + "\", got \"" + Utf8(text) + "\"");
          s.Check(icon == c.icon, "the refusal's icon is wrong for \"" + Utf8(text) + "\"");
          // Refusals come from the page's own checks, so no busy dialog may appear and no request
          // may be sent.
          s.Check(!s.Busy(), "the busy dialog came up for a refused form");
        }
        s.Shot(dlg, "register-refused");
        CloseDialog(s, dlg);
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(account.Count(), 0u) << "a refused form reached the server";
}

// A name or inviter code the wire cannot carry (more than 15 bytes in the
// ANSI code page, or characters the code page has not) is refused in the
// page with the package's length messages; nothing is sent and no busy
// dialog waits for a reply that cannot come.
TEST_F(LoopbackTest, NamesAndInvitersTheWireCannotCarryAreRefusedInThePage) {
  const std::wstring badName = PackageText(0x10001003);
  const std::wstring badInviter = PackageText(0x10001006);
  const std::wstring eightHanzi = L"\x4E2D\x6587\x4E2D\x6587\x4E2D\x6587\x4E2D\x6587";  // 16 bytes in 936
  const std::wstring thai = L"ab\x0E01\x0E02";                                          // in neither 936 nor 1252
  struct Case {
    bool registration;
    std::wstring name;  // pasted: the edit's own filter sees only typing
    const wchar_t* inviter;
    const std::wstring* message;
  } cases[] = {
      {true, L"alice", eightHanzi.c_str(), &badInviter},
      {true, L"alice", thai.c_str(), &badInviter},
      {true, thai, nullptr, &badName},
      {false, thai, nullptr, &badName},
  };
  Drive(
      [&](Script& s) {
        HWND dlg = OpenedDialog(s);
        for (const Case& c : cases) {
          HWND page = c.registration ? RegisterPage(s, dlg) : SignInPage(s, dlg);
          // WM_SETTEXT places the whole text at once, so characters the typing filter would stop
          // reach the page's checks.
          SendMessageW(s.Ctrl(page, c.registration ? kRegName : kLoginName), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(c.name.c_str()));
          Retype(s, s.Ctrl(page, c.registration ? kRegPwd : kLoginPwd), L"secret1");
          if (c.registration) {
            Retype(s, s.Ctrl(page, kRegConfirm), L"secret1");
            HWND hasInviter = s.Ctrl(page, kRegHasInviter);
            const bool checked = SendMessageW(hasInviter, BM_GETCHECK, 0, 0) == BST_CHECKED;
            // The same toggle as in the previous test: a click only when the box's state differs
            // from the case.
            if (checked != (c.inviter != nullptr)) s.ui.Click(hasInviter);
            if (c.inviter) {
              HWND inviter = s.Ctrl(page, kRegInviter);
              s.Check(s.Until([&] { return IsWindowVisible(inviter) != FALSE; }, kWait), "no inviter edit");
              SendMessageW(inviter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.inviter));
            }
            s.ui.Click(s.Ctrl(page, kRegButton));
          } else {
            s.ui.Click(s.Ctrl(page, kLoginButton));
          }
          const std::wstring text = s.TakeBox(kWait, "refusal of \"" + Utf8(c.name) + "\"");
          s.Check(text == *c.message, "expected \"" + Utf8(*c.message) + "\", got \"" + Utf8(text) + "\"");
          s.Check(!s.Busy(), "the busy dialog came up for a form the wire cannot carry");
          // RegisterPage starts from the sign-in page's link, so each registration case goes Back
          // first; the last case ends on the sign-in page.
          if (c.registration) s.ui.Click(s.Ctrl(page, kBack));
        }
        CloseDialog(s, dlg);
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(account.Count(), 0u) << "a form the wire cannot carry reached the server";
}

TEST_F(LoopbackTest, RegistrationSendsTheNameTheDigestAndTheInviterWhenChecked) {
  struct Case {
    const wchar_t* name;
    const wchar_t* password;
    bool check;
    const wchar_t* inviter;
    std::string expectedInviter;  // the 16 bytes on the wire
  } cases[] = {
      // Unchecked: whatever the edit holds, no inviter is sent.
      {L"abcdefghijklmno", L"abc123abc123abc1", false, L"ignoredcodeignoredcode", std::string(16, '\0')},
      {L"bob", L"abc123", true, L"xyz", std::string("xyz") + std::string(13, '\0')},
  };
  const std::wstring registered = GroupText(3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    // The register count builds up over both Drive runs, so each case compares against the count
    // taken before it.
    const int before = Count(wire::kKindRegister, wire::kCodeReqMain);
    Drive(
        [&](Script& s) {
          HWND dlg = OpenedDialog(s);
          HWND page = RegisterPage(s, dlg);
          Retype(s, s.Ctrl(page, kRegName), c.name);
          Retype(s, s.Ctrl(page, kRegPwd), c.password);
          Retype(s, s.Ctrl(page, kRegConfirm), c.password);
          // The inviter edit shows and hides with the box; its text stays.
          s.ui.Click(s.Ctrl(page, kRegHasInviter));
          s.Check(s.Until([&] { return IsWindowVisible(s.Ctrl(page, kRegInviter)) != FALSE; }, kWait),
                  "checking the box does not show the inviter edit");
          Retype(s, s.Ctrl(page, kRegInviter), c.inviter);
          // Unchecking hides the edit but keeps its text, and the expected inviter bytes show that
          // text is not sent.
          if (!c.check) {
            s.ui.Click(s.Ctrl(page, kRegHasInviter));
            s.Check(s.Until([&] { return !IsWindowVisible(s.Ctrl(page, kRegInviter)); }, kWait),
                    "unchecking the box does not hide the inviter edit");
          }
          s.ui.Click(s.Ctrl(page, kRegButton));
          const std::wstring text = s.TakeBox(kWait, "the message after registering");
          s.Check(text == registered, "got \"" + Utf8(text) + "\"");
          // A successful registration closes the dialog on its own, with no close click.
          s.WaitGone(dlg, "the dialog stayed open after the registration");
          s.NoBox(500, "a second message after the registration");
        },
        [&] { DlgUser::DoModalS(parent); });
    ASSERT_EQ(Count(wire::kKindRegister, wire::kCodeReqMain), before + 1);
    const std::string req = Requests(wire::kKindRegister, wire::kCodeReqMain).back();
    // offsetof cuts the inviter field out of the raw request; in the unchecked case it is 16 NULs
    // even though the edit held text.
    EXPECT_EQ(Field(req, offsetof(wire::RegUPRequest, inviter), 16), c.expectedInviter);
    std::string name = Utf8(c.name);
    // The 15-letter name fills the 16-byte field up to one trailing NUL; "bob" is followed by 13
    // NULs.
    name.resize(16, '\0');
    EXPECT_EQ(Field(req, offsetof(wire::RegUPRequest, name), 16), name);
    // Registering also signs in, all the way to a known membership.
    EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);
    AppUser::GetInst()->OnLogout();  // the next registration starts on the sign-in page
  }
  // RFC 1321 digests of the two passwords (lower-case hex), never the passwords.
  const auto regs = Requests(wire::kKindRegister, wire::kCodeReqMain);
  // Exactly one request per case, two in all.
  ASSERT_EQ(regs.size(), 2u);
  // Only the second case's digest is fixed here; the field is 32 hex characters.
  EXPECT_EQ(Field(regs[1], offsetof(wire::RegUPRequest, digest), 32), "e99a18c428cb38d5f260853678922e03");
  // The first password, abc123abc123abc1, contains abc123 as well, so this search covers both
  // passwords.
  for (const std::string& r : account.Requests())
    EXPECT_EQ(r.find("abc123"), std::string::npos) << "a password left the views in clear";
}

TEST_F(LoopbackTest, EnterSignsInAndRegistersOnTheirPagesAndTheDialogNeverEndsWithOk) {
  const std::wstring signedIn = GroupText(3, 1);
  int result = 0;
  Drive(
      [&](Script& s) {
        HWND dlg = OpenedDialog(s);
        HWND reg = RegisterPage(s, dlg);
        s.ui.Type(s.Ctrl(reg, kRegName), L"carol");
        s.ui.Type(s.Ctrl(reg, kRegPwd), L"secret1");
        s.ui.Type(s.Ctrl(reg, kRegConfirm), L"secret2");
        // Enter registers on the registration page: here the form's own
        // check answers (the passwords differ), and nothing is sent.
        s.ui.PressEnter(s.Ctrl(reg, kRegConfirm));
        const std::wstring mismatch = s.TakeBox(kWait, "Enter on the registration page");
        s.Check(mismatch == PackageText(pkg::kTextPasswordMismatch), "got \"" + Utf8(mismatch) + "\"");
        // The mismatch is caught on the page, so the account server has seen no request.
        s.Check(account.Count() == 0, "Enter on the registration page sent a request");
        s.ui.Click(s.Ctrl(reg, kBack));
        HWND page = SignInPage(s, dlg);
        // The registration page's edits survive Back, so the name typed there is still in them.
        s.Check(WindowText(s.Ctrl(reg, kRegName)) == L"carol", "Back cleared the registration page");
        s.ui.Type(s.Ctrl(page, kLoginName), L"carol");
        s.ui.Type(s.Ctrl(page, kLoginPwd), L"secret1");
        // Enter on the password edit sends the sign-in, just as the button would.
        s.ui.PressEnter(s.Ctrl(page, kLoginPwd));
        const std::wstring text = s.TakeBox(kWait, "the signed-in message");
        s.Check(text == signedIn, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after signing in");
      },
      [&] { result = DlgUser::DoModalS(parent); });
  // Even a successful sign-in ends the dialog with IDCANCEL.
  EXPECT_EQ(result, IDCANCEL);
  // A successful sign-in sends one login request, then one membership request.
  EXPECT_EQ(Count(wire::kKindLogin, wire::kCodeReqMain), 1);
  EXPECT_EQ(Count(wire::kKindVip, wire::kCodeReqMain), 1);
  EXPECT_STREQ(AppUser::GetInst()->GetName(), L"carol");
  // The sign-in stores exactly three values, in this order.
  EXPECT_EQ(cfg.calls, (std::vector<std::string>{"SetName", "SetUID", "SetToken"}));
}

TEST_F(LoopbackTest, SignInRepliesShowTheirTableMessagesAndUnknownResultsNone) {
  struct Case {
    int result;
    std::wstring message;  // empty: none
  } cases[] = {
      {3, GroupText(3, 2)},
      {4, GroupText(3, 3)},
      {8, GroupText(3, 6)},  // not checked now: busy, try again
      {5, L""},              // no row: no message, and the dialog is usable again
      {9, L""},
  };
  Drive(
      [&](Script& s) {
        HWND dlg = nullptr;
        HWND page = FillSignIn(s, &dlg, L"alice", L"secret1");
        int sent = 0;
        for (const Case& c : cases) {
          // The first reply takes its time, so the busy dialog can be seen.
          On(wire::kKindLogin, wire::kCodeReqMain, ResultOf(wire::kKindLogin, wire::kCodeReply, c.result),
             sent == 0 ? 2000 : 300);
          // The same page and form are reused for every case, because each result leaves the
          // sign-in page usable.
          s.ui.Click(s.Ctrl(page, kLoginButton));
          ++sent;
          // Waiting for the count to equal the clicks shows that each click sent exactly one
          // request.
          s.Check(s.Until([&] { return Count(wire::kKindLogin, wire::kCodeReqMain) == sent; }, kWait),
                  "the sign-in was not sent");
          if (sent == 1) {
            // Only the first reply is held for 2000 ms, which gives the busy dialog time to be
            // found; later replies come after 300 ms.
            HWND busy = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog while signing in");
            // The busy dialog disables the user dialog beneath it.
            s.Check(!IsWindowEnabled(dlg), "the user dialog stays enabled under the busy dialog");
            s.Shot(busy, "busy-over-sign-in");
          }
          if (!c.message.empty()) {
            const std::wstring text = s.TakeBox(kWait, "result " + std::to_string(c.result));
            s.Check(text == c.message, "result " + std::to_string(c.result) + " showed \"" + Utf8(text) + "\"");
          } else {
            // 1500 ms is well past the 300 ms reply delay, so a box that came late would still be
            // caught.
            s.NoBox(1500, "result " + std::to_string(c.result));
          }
          // Before the next click the busy dialog must be gone and the user dialog enabled again.
          s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait),
                  "the busy dialog stayed up after result " + std::to_string(c.result));
          s.Check(s.Page(dlg, kLoginQR) != nullptr, "the sign-in page went away");
        }
        CloseDialog(s, dlg);
      },
      [&] { DlgUser::DoModalS(parent); });
  // Only a successful sign-in goes on to ask for the membership.
  EXPECT_EQ(Count(wire::kKindVip, wire::kCodeReqMain), 0) << "a failed sign-in asked for the membership";
}

TEST_F(LoopbackTest, RegistrationRefusalsShowTheirTableMessagesAndKeepThePage) {
  struct Case {
    int result;
    std::wstring message;  // empty: none
  } cases[] = {
      {2, GroupText(3, 5)},  // the name is taken
      {8, GroupText(3, 6)},  // not taken now: busy, try again
      {9, L""},              // no row: no message, and the dialog is usable again
  };
  Drive(
      [&](Script& s) {
        HWND dlg = OpenedDialog(s);
        HWND page = RegisterPage(s, dlg);
        Retype(s, s.Ctrl(page, kRegName), L"frank");
        Retype(s, s.Ctrl(page, kRegPwd), L"secret1");
        Retype(s, s.Ctrl(page, kRegConfirm), L"secret1");
        int sent = 0;
        for (const Case& c : cases) {
          // Every registration reply comes after 300 ms, so there is no long first delay here.
          On(wire::kKindRegister, wire::kCodeReqMain, ResultOf(wire::kKindRegister, wire::kCodeReply, c.result), 300);
          s.ui.Click(s.Ctrl(page, kRegButton));
          ++sent;
          s.Check(s.Until([&] { return Count(wire::kKindRegister, wire::kCodeReqMain) == sent; }, kWait),
                  "the registration was not sent");
          if (!c.message.empty()) {
            const std::wstring text = s.TakeBox(kWait, "result " + std::to_string(c.result));
            s.Check(text == c.message, "result " + std::to_string(c.result) + " showed \"" + Utf8(text) + "\"");
          } else {
            s.NoBox(1500, "result " + std::to_string(c.result));
          }
          s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait),
                  "the busy dialog stayed up after result " + std::to_string(c.result));
          // A refusal keeps the registration page and its form in place for the next try.
          s.Check(s.Page(dlg, kRegHasInviter) != nullptr, "the registration page went away");
        }
        CloseDialog(s, dlg);
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(Count(wire::kKindLogin, wire::kCodeReqMain), 0) << "a refused registration signed in";
  // A refused registration leaves the record signed out.
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
}

TEST_F(LoopbackTest, ARefusedLoginTokenEndsWithTheSignInPageNotWithSuccess) {
  // Only the membership request gets a scripted reply here, carrying the rejected-token value in
  // place of a duration.
  On(wire::kKindVip, wire::kCodeReqMain, Membership(wire::kSecondsTokenRejected, 0));
  const std::wstring rejected = PackageText(pkg::kTextTokenRejected);
  // Clearing the host's messages lets the count at the end see only this test's messages.
  host.Received().clear();
  Drive(
      [&](Script& s) {
        HWND dlg = nullptr;
        HWND page = FillSignIn(s, &dlg, L"dave", L"secret1");
        s.ui.Click(s.Ctrl(page, kLoginButton));
        const std::wstring text = s.TakeBox(kWait, "the login-rejected message");
        s.Check(text == rejected, "got \"" + Utf8(text) + "\"");
        // After the rejection no success message may follow, even with time allowed for one.
        s.NoBox(1500, "a success message after the login token was refused");
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait), "the dialog stays disabled");
        s.Check(s.Page(dlg, kLoginQR) != nullptr, "the sign-in page is not shown");
        CloseDialog(s, dlg);
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
  // The rejection is announced to the host window exactly once.
  EXPECT_EQ(testing_support::HostWindow::Count(VOMSA_WM_SIGNED_OUT), 1);
}

TEST_F(LoopbackTest, RepliesArrivingAfterTheDialogClosedNeverReachIt) {
  // The sign-in reply comes late; meanwhile the busy dialog offers its
  // close button and the user leaves.
  DlgBusy::s_nCloseOfferMs = 300;
  // The 2500 ms delay outlasts the 300 ms close offer, so the user can leave before the reply
  // arrives.
  On(wire::kKindLogin, wire::kCodeReqMain, LoginOk(4321, "T0k3nT0k3nT0k3nT0k3nT0k3nT0k3nAB"), 2500);
  Drive(
      [&](Script& s) {
        HWND dlg = nullptr;
        HWND page = FillSignIn(s, &dlg, L"erin", L"secret1");
        s.ui.Click(s.Ctrl(page, kLoginButton));
        HWND busy = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog");
        HWND close = GetDlgItem(busy, kBusyClose);
        // The close button appears only once the offer delay has passed, so the test waits until
        // it is visible.
        s.Check(s.Until([&] { return IsWindowVisible(close) != FALSE; }, kWait), "the busy dialog offers no way out");
        s.Shot(busy, "busy-close-offered");
        s.ui.Click(close);
        s.WaitGone(busy, "the busy dialog stayed");
        // Closing the busy dialog gives control back to the user dialog before it is closed too.
        s.Check(s.Until([&] { return IsWindowEnabled(dlg) != FALSE; }, kWait), "the user dialog stayed disabled");
        CloseDialog(s, dlg);
      },
      [&] { DlgUser::DoModalS(parent); });
  // The delay is a static, so it is set back to a long value once this dialog is gone.
  DlgBusy::s_nCloseOfferMs = 30000;
  // The reply arrives with nobody waiting for it: the login is kept by the
  // record, but no dialog asks for the membership or shows a message.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return cfg.uid == 4321; }, 8000));
  // Pumping a while longer gives any stray membership request time to be sent before the count is
  // taken.
  testing_support::PumpFor(1500);
  EXPECT_EQ(Count(wire::kKindVip, wire::kCodeReqMain), 0);
}
