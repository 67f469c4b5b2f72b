// No exception leaves vomsa.dll. Each export (and the window procedures,
// hooks, handlers and threads behind it) runs with operator new failing
// from its n-th allocation on, for every n until a run needs none: no
// exception may reach the caller, the results are the documented ones
// (success or failure), the host's windows are usable afterwards, and with
// memory enough everything works.
#include "tests/support/LibraryFixture.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "channel/WireFormat.h"
#include "dialogs/UiHooks.h"
#include "tests/support/FailingNew.h"
#include "vomsa/VomsaC.h"

using namespace testing_support;

namespace {

WinsockInit g_winsock;

const char kDigest[33] = "0123456789abcdef0123456789abcdef";

// The account server: a sign-in succeeds, the membership is refused (the
// handler's message box, a sign-out), the configuration arrives.
void Account(SOCKET s, const std::string& req) {
  std::string r;
  switch (ReqInt(req, 8)) {
    case wire::Identity(wire::kKindLogin, wire::kCodeReqMain):
      r = replies::Bytes(replies::LoginOkReply(42, "T0KENT0KENT0KENT0KENT0KENT0KEN42", 0));
      break;
    case wire::Identity(wire::kKindVip, wire::kCodeReqMain):
      r = replies::TokenRejected();
      break;
    case wire::Identity(wire::kKindQr, wire::kCodeReqAppCfg):
      r = replies::AppConfig("", "", "pay.example", "");
      break;
    default:
      return;
  }
  SendBytes(s, r.data(), static_cast<int>(r.size()));
}

// The host's store of the remembered login, in fixed fields: the host's own
// code allocates nothing here, so what fails is the library's.
class FixedCfg : public IVomsaCfg {
public:
  int GetName(wchar_t* buffer, int bytes) override {
    lstrcpynW(buffer, m_name, bytes / 2);
    return 1;
  }
  int SetName(const wchar_t* name) override {
    lstrcpynW(m_name, name, 16);
    return 1;
  }
  int GetUID() override { return m_uid; }
  int SetUID(int uid) override {
    m_uid = uid;
    return 1;
  }
  int GetENO() override { return 0; }
  int SetENO(int) override { return 1; }
  int GetToken(char* buffer, int size) override {
    lstrcpynA(buffer, m_token, size);
    return 1;
  }
  int SetToken(const char* token) override {
    lstrcpynA(m_token, token, 33);
    return 1;
  }
  int ClearLogin() override {
    m_uid = 0;
    m_name[0] = 0;
    m_token[0] = 0;
    return 1;
  }

private:
  wchar_t m_name[16] = L"remembered";
  int m_uid = 9;
  char m_token[33] = "remembered-token";
};

// Closes every dialog and message box of this thread while a modal loop
// runs: the close button (1000) of the library's dialogs, Cancel of the rest.
// Allocates nothing: it runs while operator new fails.
BOOL CALLBACK CloseOne(HWND wnd, LPARAM) {
  wchar_t cls[16] = L"";
  GetClassNameW(wnd, cls, 16);
  if (!IsWindowVisible(wnd) || lstrcmpW(cls, L"#32770") != 0) return TRUE;
  if (HWND close = GetDlgItem(wnd, 1000)) PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), LPARAM(close));
  PostMessageW(wnd, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

void CALLBACK CloseDialogs(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), &CloseOne, 0); }

// The host's message window, routing replies without allocating anything.
LRESULT CALLBACK RouteReplies(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == VOMSA_WM_ACCOUNT_REPLY) {
    if (AppSvc::s_lpThis) AppSvc::s_lpThis->OnDspMsg(w, l);
    return 0;
  }
  if (msg == VOMSA_WM_VERSION_REPLY) {
    if (VerSvc::s_lpThis) VerSvc::s_lpThis->OnDspMsg(w, l);
    return 0;
  }
  return DefWindowProcW(wnd, msg, w, l);
}

// Runs the thread's messages until done() or ms pass; allocates nothing.
template <typename Done>
void Pump(Done done, DWORD ms) {
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < ms) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

class NoThrowTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterDialogHooks();
    LoopbackServer::s_onThreadStart = &failing_new::ExemptThisThread;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &RouteReplies;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VomsaNoThrowHost";
    RegisterClassW(&wc);
    hostWnd = CreateWindowExW(0, L"VomsaNoThrowHost", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    account = std::make_unique<LoopbackServer>(&Account);
    version = std::make_unique<LoopbackServer>([](SOCKET s, const std::string&) {
      std::string r(52, '\0');
      r[0] = 52;
      r[4] = 1;
      r[6] = 0x01;
      r[7] = 0x10;
      SendBytes(s, r.data(), 52);  // no newer version: nothing to show
    });
    account->Run();
    version->Run();
    PackageSpec spec;
    spec.accountServers = Servers(account->Port());
    spec.versionServers = Servers(version->Port());
    ASSERT_TRUE(WritePackage(ExeDir(), spec));
    ASSERT_TRUE(WritePubIni(ExeDir(), 12));
    parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    DestroyWindow(hostWnd);
    LoopbackServer::s_onThreadStart = nullptr;
    account->Stop();
    version->Stop();
  }

  // The library set up as a host sets it up, with the closer running.
  void Prepare() {
    sink.calls.clear();
    vsink.calls.clear();
    VomsaCm::GetInst()->Init(&cfg);
    VomsaCm::GetInst()->SetMsgWnd(1, hostWnd);
    VomsaCm::GetInst()->SetMsgWnd(0, hostWnd);
    closer = SetTimer(nullptr, 0, 30, &CloseDialogs);
  }
  // Everything the run left is torn down the way a host does it.
  void Tidy() {
    Pump([] { return false; }, 50);
    KillTimer(nullptr, closer);
    VomsaStop();  // a C session a run left behind
    VomsaCm::Destroy();
    KerAssist::Destroy();
    ResAssist::Destroy();
    PubAssist::Destroy();
    CComponentMgr::Destroy();
    EXPECT_TRUE(IsWindowEnabled(parent)) << "the host's window was left disabled";
    EnableWindow(parent, TRUE);
  }
  int Sweep(const char* name, const std::function<void()>& body, const std::function<void(long)>& check) {
    const int runs =
        failing_new::Sweep([&] { Prepare(); }, body, check, [&] { Tidy(); },
                           [&](long n) { ADD_FAILURE() << name << ": an exception escaped at allocation " << n; });
    EXPECT_GT(runs, 1) << name << " allocates nothing";
    return runs;
  }

  std::unique_ptr<LoopbackServer> account;
  std::unique_ptr<LoopbackServer> version;
  HWND hostWnd = nullptr;
  FixedCfg cfg;
  RecordingSink sink;
  RecordingVersionSink vsink;
  HWND parent = nullptr;
  UINT_PTR closer = 0;
};

TEST_F(NoThrowTest, RequestsRepliesAndTheirHandlers) {
  // Requests are dropped, or answered and handled (the refused membership
  // shows its box and signs out); a reply whose handling ran out of memory
  // is lost like one that never came.
  Sweep(
      "requests",
      [&] {
        AppCfg::GetInst()->ReqAppCfg(&sink);
        AppUser::GetInst()->LoginUP(L"alice", kDigest, &sink);
        ASEasy::ReqLastVerS(1, 2, 3, 4, &vsink);
        Pump([&] { return sink.calls.size() >= 2 && !vsink.calls.empty(); }, 500);
        AppUser::GetInst()->ReqVip(&sink);
        Pump([&] { return sink.calls.size() >= 3; }, 500);
      },
      [&](long) {
        EXPECT_LE(sink.calls.size(), 3u);
        EXPECT_LE(vsink.calls.size(), 1u);
        if (failing_new::Refused() == 0) {
          // Memory enough: every reply arrived and was handled.
          EXPECT_EQ(sink.calls.size(), 3u);
          EXPECT_EQ(vsink.calls.size(), 1u);
          EXPECT_EQ(AppUser::GetInst()->GetState(), 0) << "the refused membership signed the user out";
        }
      });
}

TEST_F(NoThrowTest, EveryRequestOfTheFacade) {
  size_t before = 0;
  Sweep(
      "facade",
      [&] {
        before = account->Count();
        ASEasy::RegUP(L"bob", kDigest, "inv", &sink);
        ASEasy::RegUP("bob", kDigest, nullptr, &sink);
        ASEasy::LoginUP("bob", kDigest, &sink);
        ASEasy::ReqVip(1, kDigest, &sink);
        ASEasy::Logout(1, kDigest, &sink);
        ASEasy::ReqQRSLsn(&sink);
        ASEasy::ReqQRSQry(5, "ABCDEFGH", &sink);
        ASEasy::ReqQROCfg(1, &sink);
        ASEasy::EnableIpn(hostWnd);
        ASEasy::DisableIpn();
        AppUser::GetInst()->AutoLogin();
        AppUser::GetInst()->OnTimerMinute();
        AppUser::GetInst()->Logout(&sink);
        AppUser::GetInst()->OnLogout();
        Pump([&] { return account->Count() - before >= 9; }, 300);
      },
      [&](long) {
        EXPECT_LE(sink.calls.size(), 9u);
        if (failing_new::Refused() == 0) {
          EXPECT_GE(account->Count() - before, 9u) << "with memory enough every request went out";
        }
      });
}

TEST_F(NoThrowTest, ServicesAndTheHostEnvironmentComeAndGo) {
  int appId = -1;
  const wchar_t* text = nullptr;
  Sweep(
      "environment",
      [&] {
        VomsaCm::Destroy();
        VomsaCm::GetInst()->SetMsgWnd(1, hostWnd);
        VomsaCm::GetInst()->SetMsgWnd(0, hostWnd);
        appId = KerAssist::GetInst()->GetAppId();
        text = ResAssist::GetInst()->GetTxt(pkg::kTextTokenRejected);
        ResAssist::GetInst()->FreeRes(ResAssist::GetInst()->LoadRes(pkg::kBitmapUserFace));
        PubAssist::GetInst()->GetAppSrc();
        CComponentMgr::GetInst()->GetModuleHandleW(CLSID_ResPackage);
        AppCfg::GetInst()->OnAppCfg("", "", 0, "", "pay.example", "p");
        AppCfg::GetInst()->OnQROCfg(1, 2, "", "", "ORD00000042", 0x1F);
        AppCfg::GetInst()->QRPayReset();
        AppUser::CheckNamePwd(L"ab", L"secret1");  // its message box
        VomsaCm::Destroy();
      },
      [&](long) {
        // Without memory for the kernel data block the identity reads 0.
        EXPECT_TRUE(appId == 7 || appId == 0) << appId;
        if (failing_new::Refused() == 0) {
          EXPECT_EQ(appId, 7);
          EXPECT_NE(text, nullptr);
        }
      });
}

TEST_F(NoThrowTest, TheAccountDialogAndTheRenewalEntry) {
  int result = 0;
  Sweep(
      "account dialog",
      [&] {
        result = DlgUser::DoModalS(parent);
        ASEasy::Renew(parent, 1);
      },
      [&](long n) {
        EXPECT_TRUE(result == IDCANCEL || result == -1) << "result " << result << " at " << n;
        if (failing_new::Refused() == 0) {
          EXPECT_EQ(result, IDCANCEL) << "with memory enough the dialog runs";
        }
      });
}

// The C interface: every call returns VOMSA_OK or a negative status, every
// request it accepted is answered exactly once (its reply, undelivered or
// cancelled), and nothing escapes.
void VOMSA_CALL CountReply(void* context, int, int, int) { ++*static_cast<int*>(context); }

TEST_F(NoThrowTest, TheCInterface) {
  int statuses[9] = {};
  int accepted = 0;
  int replies = 0;
  Sweep(
      "C interface",
      [&] {
        for (int& status : statuses) status = VOMSA_OK;
        accepted = replies = 0;
        statuses[8] = VomsaSetProxy(L"direct", nullptr, nullptr);
        statuses[0] = VomsaStart(nullptr, nullptr);
        statuses[1] = VomsaSignIn(L"alice", L"secret1", &CountReply, &replies);
        statuses[2] = VomsaRequestAppConfig(&CountReply, &replies);
        statuses[3] = VomsaCheckVersion(1, 2, 3, 4, &CountReply, &replies);
        for (int i = 1; i <= 3; ++i) accepted += statuses[i] == VOMSA_OK;
        for (int i = 0; i < 6 && replies < accepted; ++i) VomsaPump(100);
        int state = 0;
        statuses[4] = VomsaGetUserState(&state);
        wchar_t name[16];
        statuses[5] = VomsaGetUserName(name, 16, nullptr);
        statuses[6] = VomsaMinuteTick();
        statuses[8] = VomsaSetNotices(VOMSA_NOTICES_EVENTS);
        statuses[7] = VomsaStop();  // answers what is still open: cancelled
      },
      [&](long n) {
        for (int status : statuses) EXPECT_LE(status, 0) << "at " << n;
        if (statuses[7] == VOMSA_OK) {
          EXPECT_EQ(replies, accepted) << "every accepted request is answered once, at " << n;
        }
        if (failing_new::Refused() == 0) {
          for (int status : statuses) EXPECT_EQ(status, VOMSA_OK);
          EXPECT_EQ(replies, 3);
        }
      });
  VomsaStop();
}

}  // namespace
