// The dialogs end to end against the reference server (started by the
// wrapper on free ports): registration and sign-in with the server's real
// answers, QR sign-in confirmed by the operator, membership bought in the
// renewal dialog and paid by the operator, sign-out, the renewal entry and
// the update dialog, optional and forced.
#include "tests/dialogs/Fixture.h"

#include <cstdlib>
#include <sstream>

#include "account/Password.h"
#include "dialogs/DlgRnwqr.h"
#include "dialogs/DlgUser.h"
#include "dialogs/VLoginQR.h"

using namespace dlgtest;

namespace {

testing_support::WinsockInit g_winsock;

// Longer than the loopback tests' wait, because the reference server answers here.
constexpr DWORD kWait = 15000;

// Gives 0 when the variable is unset or not a number; SetUp takes 0 to mean that no server was
// started.
unsigned short EnvPort(const char* name) {
  const char* value = std::getenv(name);
  return value ? (unsigned short)std::atoi(value) : 0;
}

// A user name of its own for each use in this run of the server.
std::wstring NewName(const wchar_t* stem) {
  // The stem, the process id modulo 10000, "x" and a serial number: with stem "reg", process 12345
  // and the first call, the name is "reg2345x1". Runs against the same server differ by process
  // id, and uses within a run differ by the serial.
  static int serial = 0;
  return stem + std::to_wstring(GetCurrentProcessId() % 10000) + L"x" + std::to_wstring(++serial);
}

void Retype(Script& s, HWND edit, const std::wstring& text) {
  // Selects all of the edit's text so the typed text replaces it; the message is posted, so it is
  // queued ahead of the typed keys.
  PostMessageW(edit, EM_SETSEL, 0, -1);
  s.ui.Type(edit, text);
}

// Lines of an operator listing, split at tabs.
std::vector<std::vector<std::string>> Rows(const std::string& listing) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(listing);
  std::string line;
  // Each line gives one row. An empty line gives an empty row, and a trailing tab adds no empty
  // cell.
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    std::string cell;
    while (std::getline(cellsIn, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

class ServerTest : public DialogFixture {
protected:
  ServerTest() {
    package.accountPort = EnvPort("VOMSA_TEST_ACCOUNT_PORT");
    package.versionPort = EnvPort("VOMSA_TEST_VERSION_PORT");
    package.appId = 1001;
    source = 1;
  }

  void SetUp() override {
    // Both ports must be given; otherwise every test in this fixture skips.
    if (!package.accountPort || !package.versionPort)
      GTEST_SKIP() << "needs the reference server (run through run_test.sh --server)";
    DialogFixture::SetUp();
    // What a host asks for at start: the QR sign-in texts and the payment address.
    testing_support::RecordingSink sink;
    AppCfg::GetInst()->ReqAppCfg(&sink);
    // The one reply must arrive within 20 s before any dialog is opened.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000));
  }

  // Registers a user through the library and signs it in (state 2).
  void RegisterAndSignIn(const std::wstring& name, const wchar_t* password) {
    char digest[33];
    ASSERT_EQ(account::DigestPassword(password, digest), account::PasswordCheck::kOk);
    testing_support::RecordingSink sink;
    // One sink collects all three replies, so the counts 1, 2 and 3 show that registration,
    // sign-in and the membership request each answered in turn. Only the registration's reply is
    // compared.
    AppUser::GetInst()->RegUP(name.c_str(), digest, nullptr, &sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000));
    ASSERT_EQ(sink.calls[0], (testing_support::Reply{wire::kKindRegister, wire::kCodeReplyOk, wire::kResultOk}));
    AppUser::GetInst()->LoginUP(name.c_str(), digest, &sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 2; }, 20000));
    AppUser::GetInst()->ReqVip(&sink);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 3; }, 20000));
    ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);
  }
};

}  // namespace

TEST_F(ServerTest, RegistrationThenSignInWithTheServersAnswers) {
  const std::wstring name = NewName(L"reg");
  // The expected messages come from the package, so the test holds with whichever language package
  // is installed.
  const std::wstring registered = GroupText(3, 4);
  const std::wstring taken = GroupText(3, 5);
  const std::wstring wrong = GroupText(3, 3);
  const std::wstring signedIn = GroupText(3, 1);
  // Register: one message (the registration's), and the user is signed in.
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        CheckCaptions(s, dlg, "flow-sign-in-page");
        s.Shot(dlg, "flow-sign-in-page");
        s.ui.Click(s.Ctrl(login, kRegisterLink));
        HWND reg = s.Wait([&] { return s.Page(dlg, kRegHasInviter); }, kWait, "no registration page");
        s.ui.Type(s.Ctrl(reg, kRegName), name);
        s.ui.Type(s.Ctrl(reg, kRegPwd), L"secret12");
        s.ui.Type(s.Ctrl(reg, kRegConfirm), L"secret12");
        CheckCaptions(s, dlg, "flow-registration-page");
        s.Shot(dlg, "flow-registration-page");
        s.ui.Click(s.Ctrl(reg, kRegButton));
        // Waits up to kWait for a message box and returns its text.
        const std::wstring text = s.TakeBox(kWait, "the registration's message");
        s.Check(text == registered, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after the registration");
        // Only one message may come, checked over one more second.
        s.NoBox(1000, "a second message after the registration");
      },
      [&] { DlgUser::DoModalS(parent); });
  ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);
  EXPECT_EQ(std::wstring(AppUser::GetInst()->GetName()), name);
  // The remembered login holds the name and a 32-character token.
  EXPECT_EQ(cfg.name, name);
  EXPECT_EQ(cfg.token.size(), 32u);

  // Sign out on the information page, then the server's refusals and the sign-in.
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND info = s.Wait([&] { return s.Page(dlg, kInfoSignOut); }, kWait, "no information page");
        s.Check(WindowText(s.Ctrl(info, kInfoIdentity)) == L"UN:" + name, "identity line");
        CheckCaptions(s, dlg, "flow-info-non-member");
        s.Shot(dlg, "flow-info-non-member");
        s.ui.Click(s.Ctrl(info, kInfoSignOut));
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page after signing out");
        // Typing starts only once the busy dialog is gone and the user dialog is enabled again,
        // since the busy dialog disables its owner.
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait), "busy after signing out");
        struct Try {
          std::wstring name;
          const wchar_t* password;
          const std::wstring* message;
        } tries[] = {
            // The server answers an unknown name as a wrong password, so that
            // nobody learns from it which names exist.
            {name + L"zz", L"secret12", &wrong},
            {name, L"secret13", &wrong},
        };
        for (const Try& t : tries) {
          // Replaces the text left by the previous try.
          Retype(s, s.Ctrl(login, kLoginName), t.name);
          Retype(s, s.Ctrl(login, kLoginPwd), t.password);
          s.ui.Click(s.Ctrl(login, kLoginButton));
          const std::wstring text = s.TakeBox(kWait, "a refused sign-in");
          s.Check(text == *t.message, "got \"" + Utf8(text) + "\"");
          s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait), "busy after a refusal");
        }
        Retype(s, s.Ctrl(login, kLoginPwd), L"secret12");
        // Enter in the password box signs in, just as the button does.
        s.ui.PressEnter(s.Ctrl(login, kLoginPwd));
        const std::wstring text = s.TakeBox(kWait, "the signed-in message");
        s.Check(text == signedIn, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after signing in");
      },
      [&] { DlgUser::DoModalS(parent); });
  ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);

  // Registering the same name again is refused by the server.
  AppUser::GetInst()->OnLogout();
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.ui.Click(s.Ctrl(login, kRegisterLink));
        HWND reg = s.Wait([&] { return s.Page(dlg, kRegHasInviter); }, kWait, "no registration page");
        s.ui.Type(s.Ctrl(reg, kRegName), name);
        s.ui.Type(s.Ctrl(reg, kRegPwd), L"other123");
        s.ui.Type(s.Ctrl(reg, kRegConfirm), L"other123");
        s.ui.Click(s.Ctrl(reg, kRegButton));
        const std::wstring text = s.TakeBox(kWait, "the name-taken message");
        s.Check(text == taken, "got \"" + Utf8(text) + "\"");
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait), "busy after the refusal");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });
  // A refused registration leaves the user signed out.
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
}

TEST_F(ServerTest, QrSignInConfirmedByTheOperator) {
  const std::wstring signedIn = GroupText(3, 1);
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.ui.Click(s.Ctrl(login, kLoginQR));
        HWND qr = s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "no QR page");
        // The listen as the server knows it.
        const int listenId = s.Read<int>([] { return AppCfg::GetInst()->GetQRSLsn(nullptr, 0, nullptr, 0); });
        std::string listing;
        s.Check(s.Admin("listens", &listing) == 0, "admin listens failed");
        std::string tag;
        // The listing's first column is the listen id and the second is its tag.
        for (const auto& row : Rows(listing))
          if (row.size() > 1 && row[0] == std::to_string(listenId)) tag = row[1];
        s.Check(tag.size() == 18, "the server does not list listen " + std::to_string(listenId));
        char code[16] = {};
        // The code is read on the user-interface thread; the tag written into t is not used.
        s.OnUi([&] {
          char t[32];
          AppCfg::GetInst()->GetQRSLsn(code, sizeof code, t, sizeof t);
        });
        // The address the server should send the phone to is built from the listed tag, the
        // application id 1001, the listen id and the code.
        const std::string expected = "http://127.0.0.1/qrlogin?tag=" + tag +
                                     "&redirect=https://login.example.net/qr done?from=vomsa&x=1&state=1001*A*1*B*" +
                                     std::to_string(listenId) + "*C*" + code;
        s.Shot(dlg, "flow-qr-page");
        s.ExpectQr(qr, POINT{VLoginQR::kCodeX, VLoginQR::kCodeY}, expected, "flow-qr-login");
        // The page polls; Back keeps it polling; LoginQR returns to the same code.
        s.Check(
            s.Until([&] { return s.Read<int>([] { return AppCfg::GetInst()->GetQRSNextTimer(); }) == 1000; }, kWait),
            "no waiting reply came (its interval is the server's 1 s)");
        s.ui.Click(s.Ctrl(qr, kBack));
        login = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "Back did not show the sign-in page");
        // Two and a half seconds on the sign-in page, so at least two polls at the server's 1 s
        // interval fall while the QR page is hidden.
        Sleep(2500);
        s.ui.Click(s.Ctrl(login, kLoginQR));
        s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "LoginQR did not return to the code");
        s.Check(!s.Busy(), "returning to the open listen showed the busy dialog");
        s.Check(s.Read<int>([] { return AppCfg::GetInst()->GetQRSLsn(nullptr, 0, nullptr, 0); }) == listenId,
                "a new listen was opened");
        s.ExpectQr(qr, POINT{VLoginQR::kCodeX, VLoginQR::kCodeY}, expected, "flow-qr-login-again");
        // The operator confirms the listen; the polling page then receives the sign-in.
        s.Check(s.Admin("confirm " + std::to_string(listenId) + " --new") == 0, "the operator could not confirm");
        const std::wstring text = s.TakeBox(kWait, "the signed-in message");
        s.Check(text == signedIn, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after the QR sign-in");
      },
      [&] { DlgUser::DoModalS(parent); });
  AppUser* user = AppUser::GetInst();
  EXPECT_EQ(user->GetState(), AppUser::kMembershipKnown);
  // A QR sign-in leaves a user id and an ENO, and the ENO is remembered.
  EXPECT_GT(user->GetUID(), 0);
  EXPECT_GT(user->GetENO(), 0);
  EXPECT_EQ(cfg.eno, user->GetENO());
}

TEST_F(ServerTest, MembershipBoughtInTheRenewalDialogAndPaidByTheOperator) {
  const std::wstring name = NewName(L"pay");
  RegisterAndSignIn(name, L"secret12");
  // Drive is used only to reach the server's admin command; nothing runs in the dialog.
  Drive([&](Script& s) { s.Check(s.Admin("set-prices 19.99 19.99") == 0, "set-prices failed"); }, [] {});
  const std::wstring paid = PackageText(pkg::kTextRenewed);
  // The same flow with the English package (the prices in its words).
  const bool english = GroupText(pkg::kListPriceFormats, pkg::kPriceFormatYearly) == L"Yearly: %d yuan/year";
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND info = s.Wait([&] { return s.Page(dlg, kInfoBecomeMember); }, kWait, "no information page");
        s.ui.Click(s.Ctrl(info, kInfoBecomeMember));
        HWND renew = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        s.Check(
            s.Until([&] { return WindowText(s.Ctrl(renew, kYearlyPrice)).find(L'%') == std::wstring::npos; }, kWait),
            "the prices did not come");
        // 19.99 under the %d yearly format shows as 19; the same price is expected as 20.0 in the
        // monthly line.
        s.Check(WindowText(s.Ctrl(renew, kYearlyPrice)) == (english ? L"Yearly: 19 yuan/year" : L"年度会员：19元/年"),
                "yearly \"" + Utf8(WindowText(s.Ctrl(renew, kYearlyPrice))) + "\"");
        s.Check(WindowText(s.Ctrl(renew, kMonthlyPrice)) ==
                    (english ? L"Monthly: 20.0 yuan/month" : L"月度会员：20.0元/月"),
                "monthly \"" + Utf8(WindowText(s.Ctrl(renew, kMonthlyPrice))) + "\"");
        // The order as the operator sees it.
        const int serial = s.Read<int>([] { return AppCfg::GetInst()->GetOSN(); });
        std::string listing;
        s.Check(s.Admin("orders --open", &listing) == 0, "admin orders failed");
        std::string monthly, yearly;
        for (const auto& row : Rows(listing))
          if (row.size() > 3 && std::atoi(row[0].c_str()) == serial) {
            monthly = row[2];
            yearly = row[3];
          }
        s.Check(!monthly.empty() && !yearly.empty(), "the server lists no open order " + std::to_string(serial));
        const POINT at = {DlgRnwqr::kCodeX, DlgRnwqr::kCodeY};
        CheckCaptions(s, renew, "flow-renewal-yearly");
        s.Shot(renew, "flow-renewal-yearly");
        s.ExpectQr(renew, at, "https://127.0.0.1/pay?tnox=" + yearly, "flow-pay-yearly");
        // Only the monthly order is paid, so the membership checked afterwards is a month's.
        s.ui.Click(s.Ctrl(renew, kMonthly));
        // The click is a posted message: the code on screen changes once the
        // dialog has taken it.
        s.Check(s.Until(
                    [&] {
                      return ReadDialog<DlgRnwqr, int>(s, renew, [](DlgRnwqr* d) { return d->GetPlan(); }) ==
                             DlgRnwqr::kMonthly;
                    },
                    kWait),
                "the monthly plan was not chosen");
        s.ExpectQr(renew, at, "https://127.0.0.1/pay?tnox=" + monthly, "flow-pay-monthly");
        s.Shot(renew, "flow-renewal-monthly");
        s.Check(s.Admin("pay " + monthly) == 0, "the operator could not mark the order paid");
        // Up to 20 s, since the payment reaches the dialog only through its polling.
        const std::wstring text = s.TakeBox(20000, "the paid message");
        s.Check(text == paid, "got \"" + Utf8(text) + "\"");
        s.WaitGone(renew, "the renewal dialog stayed open");
        s.WaitGone(dlg, "the user dialog stayed open");
      },
      [&] { DlgUser::DoModalS(parent); });
  const int seconds = AppUser::GetInst()->GetVSeconds();
  // A month's membership: more than 27 days (2332800 s) and at most 31 days (2678400 s).
  EXPECT_GT(seconds, 27 * 86400);
  EXPECT_LE(seconds, 31 * 86400);
  EXPECT_EQ(AppUser::GetInst()->GetVLevel(), 1);

  // The information page of the member; signing out there.
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "no user dialog");
        HWND info = s.Wait([&] { return s.Page(dlg, kInfoSignOut); }, kWait, "no information page");
        s.Check(WindowText(s.Ctrl(info, kInfoName)) == name, "user name");
        s.Check(WindowText(s.Ctrl(info, kInfoLevel)) == L"1", "level");
        s.Check(!IsWindowVisible(s.Ctrl(info, kInfoBecomeMember)), "a member is offered membership");
        CheckCaptions(s, dlg, "flow-info-member");
        s.Shot(dlg, "flow-info-member");
        s.ui.Click(s.Ctrl(info, kInfoSignOut));
        s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page after signing out");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(AppUser::GetInst()->GetState(), AppUser::kSignedOut);
  // Signing out must also clear the remembered user id.
  EXPECT_EQ(cfg.uid, 0) << "signing out did not clear the remembered login";
}

TEST_F(ServerTest, TheRenewalEntryShowsPlansHeldAtOnce) {
  RegisterAndSignIn(NewName(L"renew"), L"secret12");
  // No plans are held before the renewal entry is first used.
  ASSERT_EQ(AppCfg::GetInst()->QRPayTest(), 0);
  const std::wstring expired = PackageText(pkg::kTextRenewExpired);
  // The second round must find the plans held from the first round and show them without waiting.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Drive(
        [&](Script& s) {
          // The renewal entry shows its notice before the renewal dialog opens.
          const std::wstring text = s.TakeBox(kWait, "the notice before the renewal dialog");
          s.Check(text == expired, "got \"" + Utf8(text) + "\"");
          HWND renew = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
          if (round == 1) {
            // The plans are held since the first opening: no busy dialog at all.
            s.Check(!s.ui.WaitFor([&] { return s.Busy(); }, 1000), "the busy dialog came up");
            s.Check(WindowText(s.Ctrl(renew, kYearlyPrice)).find(L'%') == std::wstring::npos,
                    "the plans held already are not shown at once");
          }
          s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(renew); }, kWait), "busy stays");
          // Once the plans have arrived, QRPayTest reports 1.
          s.Check(s.Read<int>([] { return AppCfg::GetInst()->QRPayTest(); }) == 1, "no plans are held");
          s.Check(WindowText(s.Ctrl(renew, kYearlyPrice)).find(L'%') == std::wstring::npos, "no prices");
          s.ui.Click(GetDlgItem(renew, kClose));
          s.WaitGone(renew, "the dialog did not close");
        },
        [&] { ASEasy::Renew(parent, 1); });
  }
}

TEST_F(ServerTest, AnOptionalUpdateFromTheVersionServer) {
  testing_support::RecordingVersionSink sink;
  Drive(
      [&](Script& s) {
        // The server is given the versions for application 1001 before the request is sent.
        s.Check(s.Admin("set-version 1001 1.0 1.1") == 0, "set-version failed");
        // The second function is empty, so the request is issued on the user-interface thread from
        // the script.
        s.OnUi([&] { ASEasy::ReqLastVerS(1, 0, 0, 0, &sink); });
        HWND dlg = s.Wait([&] { return s.Update(); }, kWait, "no update dialog");
        s.Shot(dlg, "flow-update");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the update dialog did not close");
        // The sink's one call comes after the optional dialog is closed, and the script reads its
        // count on the user-interface thread.
        s.Check(s.Until([&] { return s.Read<size_t>([&] { return sink.calls.size(); }) == 1; }, kWait),
                "the version sink was not called after an optional update");
        // Puts the server's versions for application 1001 back to 0.0.
        s.Check(s.Admin("set-version 1001 0.0 0.0") == 0, "set-version failed");
      },
      [] {});
}
