// The user information page and the renewal dialog against loopback
// servers: what a member and a non-member see, signing out, which dialog
// the renewal entry opens, prices and payment codes, the payment-state
// polling and the end of a payment.
#include "tests/dialogs/Loopback.h"

#include "dialogs/DlgBusy.h"
#include "dialogs/DlgRnwqr.h"
#include "dialogs/DlgUser.h"

using namespace dlgtest;

namespace {

// One WinsockInit per file, at namespace scope, so it exists before and after every test below.
testing_support::WinsockInit g_winsock;

// Default timeout, in milliseconds, for the script's waits; tests that expect slower steps pass
// 15000 or 20000 instead.
constexpr DWORD kWait = 10000;
// Point handed to ExpectQr to locate the payment code inside the renewal dialog.
const POINT kPayCodeAt = {DlgRnwqr::kCodeX, DlgRnwqr::kCodeY};

// IsWindowVisible is also false when a parent window is hidden, so a true result means the control
// really is on screen, not just flagged visible.
bool Shown(Script& s, HWND page, int id) { return IsWindowVisible(s.Ctrl(page, id)) != FALSE; }

// 1997 messages posted to the renewal dialog, seen as the thread takes them.
std::vector<std::pair<WPARAM, LPARAM>> g_payStates;
HHOOK g_hook = nullptr;

// WH_GETMESSAGE hook procedure: it runs each time a message is retrieved on the hooked thread,
// before the window procedure sees it.
LRESULT CALLBACK PayStateHook(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  // Only PM_REMOVE retrievals are counted, so a message looked at with PM_NOREMOVE and then taken
  // is recorded once. FromHandlePermanent yields null for windows without a permanent CWnd, and
  // the dynamic_cast then filters to renewal dialogs only.
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == VOMSA_WM_PAYMENT_STATE &&
      dynamic_cast<DlgRnwqr*>(CWnd::FromHandlePermanent(msg->hwnd)))
    g_payStates.push_back({msg->wParam, msg->lParam});
  // Passing the call on keeps any other hooks on the thread working.
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Scoped recorder: the hook lives exactly as long as this object. It is bound to the thread that
// constructs it, so only pay-state messages retrieved on that thread are seen.
struct PayStateRecorder {
  PayStateRecorder() {
    // Cleared on construction so states left by an earlier test never count toward this test's
    // front()/back() checks.
    g_payStates.clear();
    g_hook = SetWindowsHookExW(WH_GETMESSAGE, &PayStateHook, nullptr, GetCurrentThreadId());
  }
  // Unhooking at scope end stops the recording. Nothing resets g_hook, but CallNextHookEx is no
  // longer called once the hook is removed.
  ~PayStateRecorder() { UnhookWindowsHookEx(g_hook); }
};

// Changes only the membership start time: seconds and level are read back from the user and passed
// unchanged to OnVip.
void SetStart(int year, int month, int day) {
  _stMpfDateTime start = {};
  start.wYear = (unsigned short)year;
  start.bMonth = (unsigned char)month;
  start.bDay = (unsigned char)day;
  // The fixed 07:08:09 is what the information page must show as the start time, "2024-03-05
  // 07:08:09".
  start.bHour = 7;
  start.bMinute = 8;
  start.bSecond = 9;
  AppUser::GetInst()->OnVip(AppUser::GetInst()->GetVSeconds(), AppUser::GetInst()->GetVLevel(), start);
}

}  // namespace

TEST_F(LoopbackTest, TheInformationPageShowsMembersAndNonMembers) {
  const std::wstring day = GroupText(4, 4);
  // Each case sets identity or remain, never both. The non-null one selects which half of the page
  // is checked.
  struct Case {
    const char* shot;
    int number;  // user number (QR users have no name)
    const wchar_t* name;
    int seconds;
    const wchar_t* identity;  // non-members
    const wchar_t* remain;    // members, before the unit word
  } cases[] = {
      {"info-non-member-name", 0, L"bob", 0, L"UN:bob", nullptr},
      {"info-non-member-number", 100042, L"", -5, L"CN:100042", nullptr},
      {"info-member-one-second", 0, L"bob", 1, nullptr, L"0.0"},
      {"info-member-day-and-half", 0, L"bob", 129600, nullptr, L"1.5"},
      {"info-member-almost-a-day", 100042, L"", 86399, nullptr, L"1.0"},
  };
  // All cases run in one test, so the user is signed out at the end of every pass. Otherwise the
  // next case would start with the previous membership.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    AppUser* user = AppUser::GetInst();
    // A named case signs in through the library. An unnamed one feeds the login result directly
    // with the user number, then sets the seconds with an all-zero start that SetStart overwrites
    // just below.
    if (*c.name)
      SignIn(c.name, c.seconds, 3);
    else {
      user->OnLoginOk(555, "T0k3nT0k3nT0k3nT0k3nT0k3nT0k3nAB", c.number, 1);
      _stMpfDateTime none = {};
      // A negative second count, as in the -5 case, still has to show the page as a non-member.
      user->OnVip(c.seconds, 3, none);
    }
    SetStart(2024, 3, 5);
    Drive(
        [&](Script& s) {
          HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
          HWND page = s.Wait([&] { return s.Page(dlg, kInfoSignOut); }, kWait, "no information page");
          s.Shot(dlg, c.shot);
          // Non-member case: the identity line shows "UN:" plus the name, or "CN:" plus the number
          // when there is no name. The member-only controls, listed by raw id, must all be hidden.
          if (c.identity) {
            s.Check(WindowText(s.Ctrl(page, kInfoIdentity)) == c.identity, "identity line");
            s.Check(
                Shown(s, page, kInfoIdentity) && Shown(s, page, kInfoNonMember) && Shown(s, page, kInfoBecomeMember),
                "the non-member group is hidden");
            for (int id : {1061, 1050, 1051, 1053, 1054, 1045, 1041, 1042, 1043, 1044})
              s.Check(!Shown(s, page, id), "member control " + std::to_string(id) + " is shown");
          } else {
            s.Check(
                !Shown(s, page, kInfoIdentity) && !Shown(s, page, kInfoNonMember) && !Shown(s, page, kInfoBecomeMember),
                "the non-member group is shown to a member");
            // Remaining time is days with one decimal. 1 s gives 0.0, 129600 s (1.5 × 86400) gives
            // 1.5, and 86399 s rounds up to 1.0.
            s.Check(WindowText(s.Ctrl(page, kInfoRemain)) == std::wstring(c.remain) + day,
                    "remaining time \"" + Utf8(WindowText(s.Ctrl(page, kInfoRemain))) + "\"");
            s.Check(WindowText(s.Ctrl(page, kInfoLevel)) == L"3", "level");
            s.Check(WindowText(s.Ctrl(page, kInfoStart)) == L"2024-03-05 07:08:09", "start time");
            s.Check(WindowText(s.Ctrl(page, kInfoEno)) == std::to_wstring(c.number), "user number");
            s.Check(Shown(s, page, kInfoEno) && Shown(s, page, 1061), "the user number is hidden");
            // Name and caption show only for named users. Unnamed members are identified by the
            // user number alone.
            const bool named = *c.name != 0;
            s.Check(Shown(s, page, kInfoName) == named && Shown(s, page, kInfoNameCaption) == named,
                    "user name shown or hidden wrongly");
            if (named) s.Check(WindowText(s.Ctrl(page, kInfoName)) == c.name, "user name");
          }
          s.ui.Click(s.Ctrl(page, kInfoClose));
          s.WaitGone(dlg, "the close button did not close the dialog");
        },
        [&] { DlgUser::DoModalS(parent); });
    user->OnLogout();
  }
}

TEST_F(LoopbackTest, SigningOutOnTheInformationPageShowsTheSignInPage) {
  // A full day of membership makes the dialog open on the information page rather than the sign-in
  // page.
  SignIn(L"frank", 86400);
  // Cleared so the comparison at the end sees only the configuration calls made by signing out.
  cfg.calls.clear();
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        HWND page = s.Wait([&] { return s.Page(dlg, kInfoSignOut); }, kWait, "no information page");
        // The logout answer is delayed 500 ms so the busy dialog and the local state can be
        // observed while the request is still unanswered.
        On(wire::kKindLogout, wire::kCodeReqLogout, ResultOf(wire::kKindLogout, wire::kCodeReply, wire::kResultOk),
           500);
        s.ui.Click(s.Ctrl(page, kInfoSignOut));
        s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog while signing out");
        // Read during that delay: the state must already be signed out before the server replies.
        s.Check(s.Read<int>([] { return AppUser::GetInst()->GetState(); }) == AppUser::kSignedOut,
                "the sign-out did not end the sign-in at once");
        s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "the sign-in page did not come");
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait), "busy after signing out");
        s.NoBox(500, "signing out");
        s.Shot(dlg, "signed-out");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });
  ASSERT_EQ(Count(wire::kKindLogout, wire::kCodeReqLogout), 1);
  const std::string req = Requests(wire::kKindLogout, wire::kCodeReqLogout).front();
  // The request has to carry the user id and 32-byte token left by the earlier sign-in; the test
  // sets neither during the sign-out.
  EXPECT_EQ(testing_support::ReqInt(req, offsetof(wire::TokenRequest, userId)), 4321);
  EXPECT_EQ(req.substr(offsetof(wire::TokenRequest, token), 32), "T0k3nT0k3nT0k3nT0k3nT0k3nT0k3nAB");
  EXPECT_EQ(cfg.calls, (std::vector<std::string>{"ClearLogin"}));
}

TEST_F(LoopbackTest, RenewOpensTheRenewalDialogOnlyForAnExpiredMember) {
  struct Case {
    // Cases: signed out gives the sign-in notice and the user dialog. Signed in with 0 seconds
    // counts as expired and gives the renewal dialog. Signed in with 1 second is treated like
    // signed out.
    int state;  // 0 signed out, 2 signed in
    int seconds;
    long notice;
    bool renewal;
  } cases[] = {
      {0, 0, pkg::kTextRenewSignIn, false},
      {2, 0, pkg::kTextRenewExpired, true},
      {2, 1, pkg::kTextRenewSignIn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.seconds));
    if (c.state == 2) SignIn(L"gina", c.seconds);
    const std::wstring notice = PackageText(c.notice);
    Drive(
        [&](Script& s) {
          const std::wstring text = s.TakeBox(kWait, "the notice before the dialog");
          s.Check(text == notice, "got \"" + Utf8(text) + "\"");
          HWND dlg = s.Wait([&] { return c.renewal ? s.Renewal() : s.UserDialog(); }, kWait,
                            c.renewal ? "no renewal dialog" : "no user dialog");
          // Whichever dialog opened, the other must not exist at the same time.
          s.Check(!(c.renewal ? s.UserDialog() : s.Renewal()), "both dialogs are open");
          if (c.renewal)
            s.Check(
                s.Until([&] { return WindowText(s.Ctrl(dlg, kYearlyPrice)).find(L'%') == std::wstring::npos; }, kWait),
                "the prices did not come");
          s.ui.Click(GetDlgItem(dlg, kClose));
          s.WaitGone(dlg, "the dialog did not close");
        },
        [&] { ASEasy::Renew(parent, 1); });
    // Resets the sign-in so the next case starts from its own state.
    AppUser::GetInst()->OnLogout();
  }
}

TEST_F(LoopbackTest, RenewalWithTheConfigurationReadyShowsPricesAndCodesAtOnce) {
  LoadAppConfig();
  SignIn(L"hank", 0);
  // The payment order is held already: 19.99 for both plans.
  AppCfg::GetInst()->OnQROCfg(1999, 1999, "", "", "VM00000042", 0x1F);
  const std::string yearly = "https://pay.example/p?tnox=VM00000042Y1F";
  const std::string monthly = "https://pay.example/p?tnox=VM00000042M1F";
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        s.Check(s.Until([&] { return WindowText(s.Ctrl(dlg, kYearlyPrice)).find(L'%') == std::wstring::npos; }, 2000),
                "the prices are not shown at once");
        s.Check(!s.Busy(), "the busy dialog came up with the configuration ready");
        // Both plans are priced 1999 here. The expected texts show the yearly plan in whole units
        // (19) and the monthly plan with one decimal, which rounds 19.99 to 20.0.
        s.Check(WindowText(s.Ctrl(dlg, kYearlyPrice)) == L"年度会员：19元/年",
                "yearly price \"" + Utf8(WindowText(s.Ctrl(dlg, kYearlyPrice))) + "\"");
        s.Check(WindowText(s.Ctrl(dlg, kMonthlyPrice)) == L"月度会员：20.0元/月",
                "monthly price \"" + Utf8(WindowText(s.Ctrl(dlg, kMonthlyPrice))) + "\"");
        s.Check(s.Read<HWND>([] { return AppSvc::GetInst()->GetIpnWnd(); }) == dlg,
                "the dialog is not the payment-notification window");
        s.Shot(dlg, "renewal-yearly");
        // The payment code text is the order id followed by Y or M for the plan and 1F, the flags
        // passed above in hex.
        s.ExpectQr(dlg, kPayCodeAt, yearly, "pay-yearly");
        s.ui.Click(s.Ctrl(dlg, kMonthly));
        s.Check(
            s.Until([&] { return ReadDialog<DlgRnwqr, int>(s, dlg, [](DlgRnwqr* d) { return d->GetPlan(); }) == 1; },
                    kWait),
            "the monthly radio did not switch the plan");
        s.ExpectQr(dlg, kPayCodeAt, monthly, "pay-monthly");
        s.Shot(dlg, "renewal-monthly");
        // Switching back must restore the yearly code exactly, not leave the monthly one.
        s.ui.Click(s.Ctrl(dlg, kYearly));
        s.ExpectQr(dlg, kPayCodeAt, yearly, "pay-yearly-again");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the close button did not close the dialog");
      },
      [&] { DlgRnwqr::DoModalS(parent, nullptr); });
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQROCfg), 0) << "the configuration was asked for again";
  EXPECT_GE(Count(wire::kKindQr, wire::kCodeReqQRIpnQry), 1) << "no payment-state query";
  EXPECT_EQ(AppSvc::GetInst()->GetIpnWnd(), nullptr) << "closing left the payment notifications on";
}

TEST_F(LoopbackTest, PaymentStatesArePolledUntilPaidThenTheMembershipEndsTheDialog) {
  LoadAppConfig();
  SignIn(L"iris", 0);
  On(wire::kKindVip, wire::kCodeReqMain, Membership(31 * 86400, 1));
  // Recording starts before the dialog opens, so the first pay-state message is captured.
  PayStateRecorder recorder;
  const std::wstring paid = PackageText(pkg::kTextRenewed);
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        // At least three queries prove the polling repeats before the answer is switched to paid.
        s.Check(s.Until([&] { return Count(wire::kKindQr, wire::kCodeReqQRIpnQry) >= 3; }, 15000),
                "the payment state is not polled");
        On(wire::kKindQr, wire::kCodeReqQRIpnQry, PayState(wire::kPaymentPaid, 0));
        const std::wstring text = s.TakeBox(15000, "the paid message");
        s.Check(text == paid, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after the payment");
      },
      [&] { DlgRnwqr::DoModalS(parent, nullptr); });
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQROCfg), 1);
  // Two membership requests: one from SignIn and one after the payment.
  EXPECT_EQ(Count(wire::kKindVip, wire::kCodeReqMain), 2);  // the sign-in's and the payment's
  ASSERT_GE(g_payStates.size(), 3u);
  EXPECT_EQ(g_payStates.front(), std::make_pair(WPARAM(1), LPARAM(1)));
  EXPECT_EQ(g_payStates.back(), std::make_pair(WPARAM(0), LPARAM(0)));
  const auto times = Times(wire::kKindQr, wire::kCodeReqQRIpnQry);
  // The final gap is left out. Every earlier gap must be at least 900 ms, which allows 100 ms
  // slack below the one-second interval.
  for (size_t i = 1; i + 1 < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 900) << "the next query came before the second the server asked for";
  EXPECT_EQ(AppUser::GetInst()->GetVSeconds(), 31 * 86400);
  EXPECT_EQ(AppSvc::GetInst()->GetIpnWnd(), nullptr);
}

TEST_F(LoopbackTest, APaymentStateWithoutNextTimeStopsThePolling) {
  LoadAppConfig();
  SignIn(L"jack", 0);
  // A pay-state reply with no next time must leave exactly one query. The 2.5 s sleep checks that
  // no second one follows.
  On(wire::kKindQr, wire::kCodeReqQRIpnQry, PayState(1, 0));
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        s.Check(s.Until([&] { return Count(wire::kKindQr, wire::kCodeReqQRIpnQry) == 1; }, kWait),
                "no payment-state query");
        Sleep(2500);
        s.Check(Count(wire::kKindQr, wire::kCodeReqQRIpnQry) == 1, "the polling went on");
        // A payment noticed by someone else: busy now, the membership in 10 s.
        On(wire::kKindVip, wire::kCodeReqMain, Membership(365 * 86400, 1));
        // Posting the message directly stands in for a payment noticed elsewhere, without any
        // pay-state reply.
        PostMessageW(dlg, DlgRnwqr::WM_PAYMENT_NOTICED, 0, 0);
        s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog after the payment was noticed");
        const int before = Count(wire::kKindVip, wire::kCodeReqMain);
        // After 8 s the membership must still not have been asked for. The following 8 s TakeBox
        // then covers the 10 s mark.
        Sleep(8000);
        s.Check(Count(wire::kKindVip, wire::kCodeReqMain) == before, "the membership was asked for before 10 s");
        s.TakeBox(8000, "the paid message");
        s.WaitGone(dlg, "the dialog stayed open");
      },
      [&] { DlgRnwqr::DoModalS(parent, nullptr); });
  EXPECT_EQ(AppUser::GetInst()->GetVSeconds(), 365 * 86400);
}

TEST_F(LoopbackTest, APaymentFromTheInformationPageClosesBothDialogs) {
  LoadAppConfig();
  SignIn(L"kate", 0);
  // The 800 ms delay on the order configuration keeps the busy dialog up long enough to capture
  // and check.
  On(wire::kKindQr, wire::kCodeReqQROCfg, PayOrder(1990, 19900, "VM00000042", 0x1F), 800);
  On(wire::kKindQr, wire::kCodeReqQRIpnQry, PayState(wire::kPaymentPaid, 0));
  On(wire::kKindVip, wire::kCodeReqMain, Membership(31 * 86400, 1));
  const std::wstring paid = PackageText(pkg::kTextRenewed);
  int result = 0;
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        HWND page = s.Wait([&] { return s.Page(dlg, kInfoBecomeMember); }, kWait, "no information page");
        s.ui.Click(s.Ctrl(page, kInfoBecomeMember));
        HWND renew = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        HWND busy = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog while the prices load");
        s.Shot(busy, "busy-over-renewal");
        // The busy dialog must disable the renewal dialog beneath it.
        s.Check(!IsWindowEnabled(renew), "the renewal dialog stays enabled under the busy dialog");
        const std::wstring text = s.TakeBox(15000, "the paid message");
        s.Check(text == paid, "got \"" + Utf8(text) + "\"");
        s.WaitGone(renew, "the renewal dialog stayed open");
        s.WaitGone(dlg, "the user dialog stayed open");
        s.NoBox(500, "after the payment");
      },
      [&] { result = DlgUser::DoModalS(parent); });
  // The user dialog ends with IDCANCEL after the payment closes it from within the renewal dialog.
  // The parent must be enabled again.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQROCfg), 1);
  EXPECT_TRUE(IsWindowEnabled(parent));
}

TEST_F(LoopbackTest, AMembershipReplyWithoutARowFreesTheRenewalDialog) {
  LoadAppConfig();
  SignIn(L"liam", 0);
  On(wire::kKindQr, wire::kCodeReqQRIpnQry, PayState(wire::kPaymentPaid, 0));
  // An empty answer closes the connection with no reply, so the membership query fails after 300
  // ms.
  On(
      4, 1, [](const std::string&) { return std::string(); }, 300);  // broken: no reply bytes
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        // A count of 2 means the paid state triggered its membership request, after the one made
        // by SignIn.
        s.Check(s.Until([&] { return Count(wire::kKindVip, wire::kCodeReqMain) == 2; }, kWait),
                "the membership was not asked for");
        // Even with that failure, the busy dialog must go and the renewal dialog must become
        // usable again, without any message box.
        s.Check(s.Until([&] { return !s.Busy() && IsWindowEnabled(dlg); }, kWait),
                "the busy dialog stayed over the renewal dialog");
        s.NoBox(500, "a membership reply without a row");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgRnwqr::DoModalS(parent, nullptr); });
}

TEST_F(LoopbackTest, APlansReplyArrivingAfterTheRenewalDialogClosedNeverReachesIt) {
  LoadAppConfig();
  SignIn(L"mona", 0);
  DlgBusy::s_nCloseOfferMs = 300;
  // Late enough that the dialog is gone first even on a busy machine.
  On(wire::kKindQr, wire::kCodeReqQROCfg, PayOrder(1990, 19900, "VM00000042", 0x1F), 6000);
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        HWND busy = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog while the plans load");
        HWND close = GetDlgItem(busy, kBusyClose);
        s.Check(s.Until([&] { return IsWindowVisible(close) != FALSE; }, kWait), "the busy dialog offers no way out");
        s.ui.Click(close);
        // Dismissing the busy dialog must re-enable the renewal dialog, so it can be closed while
        // the request is still pending.
        s.Check(s.Until([&] { return IsWindowEnabled(dlg) != FALSE; }, kWait), "the renewal dialog stays disabled");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the renewal dialog did not close");
      },
      [&] { DlgRnwqr::DoModalS(parent, nullptr); });
  DlgBusy::s_nCloseOfferMs = 30000;
  // The plans arrive and are stored; nobody shows them or starts watching
  // for the payment.
  ASSERT_TRUE(testing_support::PumpUntil([] { return AppCfg::GetInst()->QRPayTest() == 1; }, 12000));
  testing_support::PumpFor(1000);
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQRIpnQry), 0);
  EXPECT_EQ(AppSvc::GetInst()->GetIpnWnd(), nullptr);
}
