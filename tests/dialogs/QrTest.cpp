// The QR sign-in page against loopback servers: the code's text (decoded
// from the screen by zbar in the test's wrapper), the status polling and
// its timing, Back and the return to the same code, and closing while a
// status query is on its way.
#include "tests/dialogs/Loopback.h"

#include "dialogs/DlgUser.h"
#include "dialogs/VLoginQR.h"

using namespace dlgtest;

namespace {

testing_support::WinsockInit g_winsock;

constexpr DWORD kWait = 10000;
const POINT kCodeAt = {VLoginQR::kCodeX, VLoginQR::kCodeY};

constexpr char kFormat[] = "https://login.example.net/qr?tag=%s&redirect=%s&state=%s";

// The text the code must carry, put together here from its parts.
std::string ExpectedLoginText(const std::string& format, const std::string& listen = "77*C*CODE1234",
                              const std::string& tag = "TAG456789012345678") {
  const std::string uri = "https://login.example.net/qr done?x=1&y";
  const std::string content = "7*A*12*B*" + listen;  // app id, source, listen id, listen code
  std::string out;
  int used = 0;
  const std::string args[3] = {tag, uri, content};
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && used < 3) {
      out += args[used++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string PageText(Script& s, HWND page) {
  return s.Read<std::string>([&] {
    auto* qr = dynamic_cast<VLoginQR*>(CWnd::FromHandlePermanent(page));
    return qr ? qr->GetLoginText() : std::string();
  });
}

int QueryPending(Script& s, HWND dlg) {
  return ReadDialog<DlgUser, int>(s, dlg, [](DlgUser* d) { return d->GetQRSQuery(); });
}

HWND OpenQrPage(Script& s, HWND* dlgOut) {
  HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
  HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
  s.ui.Click(s.Ctrl(page, kLoginQR));
  *dlgOut = dlg;
  return s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "the QR page is not shown");
}

// Opens the QR page, waits for its first status query and asks to close
// while the query is on its way; returns the user dialog.
HWND CloseWhileAQueryIsPending(Script& s) {
  HWND dlg = nullptr;
  OpenQrPage(s, &dlg);
  s.Check(s.Until([&] { return QueryPending(s, dlg) == 1; }, 15000), "no status query was sent");
  s.ui.Click(GetDlgItem(dlg, kClose));
  return dlg;
}

}  // namespace

TEST_F(LoopbackTest, QrSignInPollsUntilConfirmedAndSignsIn) {
  LoadAppConfig();
  On(wire::kKindQr, wire::kCodeReqQRSLsn, QrListen(77, "CODE1234", "TAG456789012345678"), 500);
  const std::wstring signedIn = GroupText(3, 1);
  const std::string expected = ExpectedLoginText("https://login.example.net/qr?tag=%s&redirect=%s&state=%s");
  long long shownAt = 0;
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.ui.Click(s.Ctrl(page, kLoginQR));
        s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog while the listen is opened");
        HWND qr = s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "the QR page is not shown");
        shownAt = Now();
        s.Check(s.Until([&] { return !s.Busy(); }, kWait), "the busy dialog stayed after the listen");
        s.Shot(dlg, "qr-page");
        s.ExpectQr(qr, kCodeAt, expected, "qr-login");
        // Waiting replies: each one arms the next query with the interval it gives.
        s.Check(s.Until([&] { return Count(wire::kKindQr, wire::kCodeReqQRSQry) >= 3; }, 20000),
                "the status queries stopped");
        s.Check(s.Read<int>([] { return AppCfg::GetInst()->GetQRSNextTimer(); }) == 1000,
                "the waiting reply's interval is not kept");
        On(wire::kKindQr, wire::kCodeReqQRSQry, QrConfirmed(9876, "QRT0k3nQRT0k3nQRT0k3nQRT0k3nQRT", 100042));
        const std::wstring text = s.TakeBox(15000, "the signed-in message");
        s.Check(text == signedIn, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after the QR sign-in");
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQRSLsn), 1);
  const auto times = Times(wire::kKindQr, wire::kCodeReqQRSQry);
  ASSERT_GE(times.size(), 4u);
  // The first query comes 6 s after the code, the later ones a second
  // (the waiting reply's interval) after the reply before them.
  EXPECT_GE(times[0] - shownAt, 5500);
  EXPECT_LE(times[0] - shownAt, 8000);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 900) << "query " << i;
    EXPECT_LE(times[i] - times[i - 1], 3000) << "query " << i;
  }
  AppUser* user = AppUser::GetInst();
  EXPECT_EQ(user->GetState(), AppUser::kMembershipKnown);
  EXPECT_EQ(user->GetUID(), 9876);
  EXPECT_EQ(user->GetENO(), 100042);
  EXPECT_STREQ(user->GetName(), L"");
  EXPECT_EQ(AppCfg::GetInst()->GetQRSLsn(nullptr, 0, nullptr, 0), 0) << "the listen is not over";
  EXPECT_EQ(cfg.calls, (std::vector<std::string>{"SetName", "SetUID", "SetToken", "SetENO"}));
  // The status query names the listen.
  const std::string q = Requests(wire::kKindQr, wire::kCodeReqQRSQry).front();
  EXPECT_EQ(testing_support::ReqInt(q, offsetof(wire::QRSQryRequest, listenId)), 77);
  EXPECT_EQ(q.substr(offsetof(wire::QRSQryRequest, listenCode), 8), "CODE1234");
}

TEST_F(LoopbackTest, BackKeepsPollingAndLoginQRReturnsToTheSameCode) {
  LoadAppConfig();
  const std::string expected = ExpectedLoginText("https://login.example.net/qr?tag=%s&redirect=%s&state=%s");
  Drive(
      [&](Script& s) {
        HWND dlg = nullptr;
        HWND qr = OpenQrPage(s, &dlg);
        s.ExpectQr(qr, kCodeAt, expected, "qr-before-back");
        s.ui.Click(s.Ctrl(qr, kBack));
        HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "Back did not show the sign-in page");
        const int queries = Count(wire::kKindQr, wire::kCodeReqQRSQry);
        s.Check(s.Until([&] { return Count(wire::kKindQr, wire::kCodeReqQRSQry) >= queries + 2; }, 20000),
                "the status queries stopped on the sign-in page");
        s.ui.Click(s.Ctrl(page, kLoginQR));
        s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "LoginQR did not return to the code");
        s.Check(!s.Busy(), "returning to the open listen showed the busy dialog");
        s.ExpectQr(qr, kCodeAt, expected, "qr-after-back");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close", 15000);
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQRSLsn), 1) << "returning to the code asked for a new listen";
}

TEST_F(LoopbackTest, ClosingWhileAStatusQueryIsPendingWaitsForItsReply) {
  LoadAppConfig();
  On(wire::kKindQr, wire::kCodeReqQRSQry, QrWaiting(1), 2000);
  Drive(
      [&](Script& s) {
        HWND dlg = CloseWhileAQueryIsPending(s);
        s.Check(s.Until([&] { return !IsWindowEnabled(dlg); }, kWait), "closing did not disable the dialog");
        s.Check(IsWindowVisible(dlg) != FALSE, "the dialog ended before the reply");
        s.Check(ReadDialog<DlgUser, int>(s, dlg, [](DlgUser* d) { return d->GetClosePending(); }) == 1,
                "no close is pending");
        s.WaitGone(dlg, "the waiting reply did not end the dialog");
        s.NoBox(300, "closing");
      },
      [&] { DlgUser::DoModalS(parent); });
  const int queries = Count(wire::kKindQr, wire::kCodeReqQRSQry);
  testing_support::PumpFor(2500);
  EXPECT_EQ(Count(wire::kKindQr, wire::kCodeReqQRSQry), queries) << "the timer was armed again after the dialog ended";
}

TEST_F(LoopbackTest, AStatusQueryThatIsNeverAnsweredStillLetsTheDialogClose) {
  LoadAppConfig();
  DlgUser::s_nCloseWaitMs = 1500;
  On(
      6, 3, [](const std::string&) { return std::string(); }, 4000);  // late, and then no reply at all
  Drive(
      [&](Script& s) {
        HWND dlg = CloseWhileAQueryIsPending(s);
        s.WaitGone(dlg, "the dialog waits for a reply that never comes");
      },
      [&] { DlgUser::DoModalS(parent); });
  DlgUser::s_nCloseWaitMs = 10000;
  testing_support::PumpFor(4000);  // the broken reply finds nobody
}

TEST_F(LoopbackTest, TheServersFormatIsFilledWithItsStringsOnly) {
  // A format with other conversions: they stay as they are, and a fourth
  // %s has no argument to take.
  const char* format = "X=%s&%d&%n&Y=%s&Z=%s&W=%s%%";
  On(wire::kKindQr, wire::kCodeReqAppCfg,
     AppConfig("https%3A%2F%2Flogin.example.net%2Fqr%20done%3Fx%3D1%26y", format, "pay.example", "p"));
  LoadAppConfig();
  const std::string expected = ExpectedLoginText(format);
  ASSERT_EQ(expected.substr(0, 2), "X=");
  ASSERT_NE(expected.find("&%d&%n&Y="), std::string::npos);
  ASSERT_EQ(expected.substr(expected.size() - 6), "&W=%s%");
  Drive(
      [&](Script& s) {
        HWND dlg = nullptr;
        HWND qr = OpenQrPage(s, &dlg);
        s.Check(s.Read<std::string>([&] {
          auto* page = dynamic_cast<VLoginQR*>(CWnd::FromHandlePermanent(qr));
          return page ? page->GetLoginText() : std::string();
        }) == expected,
                "the page holds a different text");
        s.ExpectQr(qr, kCodeAt, expected, "qr-hostile-format");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close", 15000);
      },
      [&] { DlgUser::DoModalS(parent); });
}

// The user closes while a status query is on its way and the scan turns out
// confirmed: the sign-in goes on to its end (membership, message), however
// long the membership takes; the wait for the pending query ended with it.
TEST_F(LoopbackTest, AConfirmedScanFinishesTheSignInAfterACloseWasAsked) {
  LoadAppConfig();
  DlgUser::s_nCloseWaitMs = 1500;
  On(6, 3, QrConfirmed(9876, "QRT0k3nQRT0k3nQRT0k3nQRT0k3nQRT", 100042), 800);
  On(4, 1, Membership(3600, 1), 3500);  // longer than the wait for the query
  const std::wstring signedIn = GroupText(3, 1);
  Drive(
      [&](Script& s) {
        HWND dlg = CloseWhileAQueryIsPending(s);
        const std::wstring text = s.TakeBox(15000, "the signed-in message");
        s.Check(text == signedIn, "got \"" + Utf8(text) + "\"");
        s.WaitGone(dlg, "the dialog stayed open after the QR sign-in");
      },
      [&] { DlgUser::DoModalS(parent); });
  DlgUser::s_nCloseWaitMs = 10000;
  EXPECT_EQ(Count(4, 1), 1);
  EXPECT_EQ(AppUser::GetInst()->GetState(), 2);
  EXPECT_EQ(AppUser::GetInst()->GetUID(), 9876);
}

// A QR sign-in that does not complete after the scan was confirmed (here the
// server refuses the new login token): the next "LoginQR" opens a new listen,
// and the page shows that listen's code and polls for it.
TEST_F(LoopbackTest, ANewListenAfterAnUnfinishedQrSignInGivesANewCodeAndPolls) {
  LoadAppConfig();
  int listens = 0;
  On(6, 2, [&](const std::string&) {
    return ++listens == 1 ? QrListen(77, "CODE1234", "TAG456789012345678")
                          : QrListen(78, "CODE5678", "TAGNEW789012345678");
  });
  On(6, 3, [](const std::string& req) {
    return testing_support::ReqInt(req, offsetof(wire::QRSQryRequest, listenId)) == 77
               ? QrConfirmed(9876, "QRT0k3nQRT0k3nQRT0k3nQRT0k3nQRT", 100042)
               : QrWaiting(1);
  });
  On(4, 1, Membership(-1, 0));  // the new token is refused at once
  const std::string second = ExpectedLoginText(kFormat, "78*C*CODE5678", "TAGNEW789012345678");
  Drive(
      [&](Script& s) {
        HWND dlg = nullptr;
        HWND qr = OpenQrPage(s, &dlg);
        s.Check(PageText(s, qr) == ExpectedLoginText(kFormat), "the first code is not the first listen's");
        s.TakeBox(20000, "the refused token's message");
        HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "the sign-in page did not come back");
        s.ui.Click(s.Ctrl(page, kLoginQR));
        s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "the QR page is not shown again");
        s.Check(s.Until([&] { return PageText(s, qr) == second; }, kWait),
                "the page still shows \"" + PageText(s, qr) + "\"");
        s.ExpectQr(qr, kCodeAt, second, "qr-second-listen");
        s.Check(s.Until(
                    [&] {
                      for (const std::string& r : Requests(6, 3))
                        if (testing_support::ReqInt(r, offsetof(wire::QRSQryRequest, listenId)) == 78) return true;
                      return false;
                    },
                    15000),
                "the new listen is never polled");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close", 15000);
      },
      [&] { DlgUser::DoModalS(parent); });
  EXPECT_EQ(Count(6, 2), 2);
}
