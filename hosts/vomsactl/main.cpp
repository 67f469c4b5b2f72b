// vomsactl: a console host that drives vomsa.dll from its command line and
// prints one JSON object per line for everything the library tells it.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/vomsactl/PasswordDigest.h"
#include "hosts/vomsactl/FileCfg.h"
#include "hosts/vomsactl/Json.h"
#include "vomsa/VomsaC.h"
#include "vomsa/vomsa.h"

namespace {

// The library posts its replies to the host window with these numbers, and HostProc hands them
// back to the services.
constexpr UINT kAccountReply = VOMSA_WM_ACCOUNT_REPLY;
constexpr UINT kVersionReply = VOMSA_WM_VERSION_REPLY;

// Only HostProc writes these; Runner's waits compare them with values taken before a request.
int g_ipnState = -1;  // last payment state from 1997, -1 none yet
int g_ipnSeconds = 0;
int g_ipnCount = 0;
int g_signedOut = 0;  // 1996 received

// Counts account replies so that a wait can tell a new one has arrived. It keeps the last reply
// for qr-poll's check.
class PrintingSink : public IASNSink {
public:
  void EndOfASR(int kind, int code, int result) override {
    JsonLine("reply").Add("kind", kind).Add("code", code).Add("result", result).Print();
    ++count;
    last = {kind, code, result};
  }
  struct Last {
    int kind = 0, code = 0, result = 0;
  } last;
  int count = 0;
};

// Counts version replies; the version command waits until the count passes the value taken before
// its request.
class PrintingVersionSink : public IVSNSink {
public:
  void EndOfVSR(int kind, int code, int result) override {
    JsonLine("version-reply").Add("kind", kind).Add("code", code).Add("result", result).Print();
    ++count;
  }
  int count = 0;
};

PrintingSink g_sink;
PrintingVersionSink g_versionSink;

// The reply messages must reach OnDspMsg here, on the thread that pumps them, for the sinks to be
// called. The sign-out and payment messages are recorded in the globals and printed.
LRESULT CALLBACK HostProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kAccountReply:
      AppSvc::GetInst()->OnDspMsg(wParam, lParam);
      return 0;
    case kVersionReply:
      VerSvc::GetInst()->OnDspMsg(wParam, lParam);
      return 0;
    case VOMSA_WM_SIGNED_OUT:
      ++g_signedOut;
      JsonLine("message")
          .Add("msg", msg)
          .Add("wparam", static_cast<long long>(wParam))
          .Add("lparam", static_cast<long long>(lParam))
          .Print();
      return 0;
    case VOMSA_WM_PAYMENT_STATE:
      // wParam is kept as the payment state and lParam as the seconds Ipn waits before asking
      // again. The state is narrowed to int before printing so it prints signed.
      g_ipnState = static_cast<int>(wParam);
      g_ipnSeconds = static_cast<int>(lParam);
      ++g_ipnCount;
      JsonLine("message")
          .Add("msg", msg)
          .Add("wparam", static_cast<long long>(static_cast<int>(wParam)))
          .Add("lparam", static_cast<long long>(lParam))
          .Print();
      return 0;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Message boxes (and any other dialog) the library opens are reported and
// closed at once: a console host has nobody to click them.
HHOOK g_hook = nullptr;

// A thread-local CBT hook: HCBT_ACTIVATE comes before a window is activated, so each dialog can be
// read and dismissed before it waits for input. Only windows of the standard dialog class are
// handled.
LRESULT CALLBACK DialogHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND hWnd = reinterpret_cast<HWND>(wParam);
    wchar_t cls[32] = {0};
    GetClassNameW(hWnd, cls, 32);
    if (lstrcmpW(cls, L"#32770") == 0) {
      // A dialog with a control of id 0xFFFF is treated as a message box: its text is printed and
      // it is answered with OK.
      HWND text = GetDlgItem(hWnd, 0xFFFF);
      if (text) {
        wchar_t buffer[1024] = {0};
        GetWindowTextW(text, buffer, 1024);
        JsonLine("msgbox").AddWide("text", buffer).Print();
        PostMessageW(hWnd, WM_COMMAND, IDOK, 0);
      } else {
        wchar_t title[256] = {0};
        GetWindowTextW(hWnd, title, 256);
        JsonLine("dialog").AddWide("title", title).Print();
        // The library's skinned dialogs ignore Cancel; they close through
        // their own close button (control 1000).
        HWND close = GetDlgItem(hWnd, 1000);
        // Imitates a click on the close button with BN_CLICKED and the button's handle; without
        // such a button, IDCANCEL is sent.
        PostMessageW(hWnd, WM_COMMAND, close ? MAKEWPARAM(1000, BN_CLICKED) : IDCANCEL,
                     reinterpret_cast<LPARAM>(close));
      }
    }
  }
  // Every event is passed on, so the activation itself still goes ahead.
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Runs the thread's messages until done() holds or ms pass; false on time-out.
template <typename Done>
bool PumpUntil(Done done, DWORD ms) {
  // Elapsed time is an unsigned difference, which stays correct when GetTickCount wraps.
  DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    // The queue is drained before done() is checked, so a reply that is already queued ends the
    // wait without sleeping.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (done()) return true;
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) return false;
    // Sleeps at most 20 ms, or the time left if that is less, and wakes early on any input. For
    // example, with ms 1000 and 995 spent it waits 5 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent < 20 ? ms - spent : 20, QS_ALLINPUT);
  }
}

// The sizing count includes the terminator, which the resize removes. A failed conversion gives an
// empty string.
std::wstring Widen(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}

// Md5Hex of the password's ANSI text, as the sign-in views do.
bool Digest(const std::wstring& password, char out[33]) {
  // The 260 bytes include the terminator. A password that does not fit fails the conversion and
  // gives false, while an empty one skips it and digests the empty string. The buffer is wiped
  // afterwards so the plain text does not stay on the stack.
  char ansi[260] = {0};
  if (!password.empty() &&
      WideCharToMultiByte(CP_ACP, 0, password.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr) <= 0) {
    return false;
  }
  bool ok = PasswordDigest(ansi, out);
  SecureZeroMemory(ansi, sizeof ansi);
  return ok;
}

// Printed after every command. The membership start is formatted as year-month-day
// hour:minute:second, and token tells only whether one is held, never its value.
void PrintUser() {
  AppUser* user = AppUser::GetInst();
  _stMpfDateTime start;
  user->GetVStart(&start);
  char when[32];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", start.wYear, start.bMonth, start.bDay, start.bHour,
                start.bMinute, start.bSecond);
  JsonLine("user")
      .Add("state", user->GetState())
      .AddWide("name", user->GetName())
      .Add("uid", user->GetUID())
      .Add("eno", user->GetENO())
      .Add("seconds", user->GetVSeconds())
      .Add("level", user->GetVLevel())
      .Add("start", when)
      .AddBool("token", user->GetToken()[0] != 0)
      .Print();
}

void PrintCfg() {
  AppCfg* cfg = AppCfg::GetInst();
  char code[9], tag[19], uri[128], format[256];
  // Each buffer is passed with its size; listen is the call's return value, printed as listenId.
  int listen = cfg->GetQRSLsn(code, sizeof code, tag, sizeof tag);
  cfg->GetQRSUri(uri, sizeof uri, format, sizeof format);
  // AddAnsi caps each read at its buffer's size, and at 128 and 32 bytes for the pointers the
  // getters return.
  JsonLine("cfg")
      .Add("state", cfg->GetState())
      .AddAnsi("qrUri", uri, sizeof uri)
      .AddAnsi("qrFormat", format, sizeof format)
      .AddAnsi("payUrl", cfg->GetPayUrl(), 128)
      .Add("appay", cfg->AppayTest())
      .Add("listenId", listen)
      .AddAnsi("listenTag", tag, sizeof tag)
      .Add("queryMs", cfg->GetQRSNextTimer())
      .Add("payReady", cfg->QRPayTest())
      .Add("amount0", cfg->GetAmount(0))
      .Add("amount1", cfg->GetAmount(1))
      .AddAnsi("prefix", cfg->GetOrderPrefix(), 32)
      .Add("osn", cfg->GetOSN())
      .AddBool("code0", cfg->QRPayGet(0)->Symbol() != nullptr)
      .AddBool("code1", cfg->QRPayGet(1)->Symbol() != nullptr)
      .Print();
}

// Filled from the options before the first command; the timeout bounds each single wait, 10
// seconds by default.
struct Options {
  std::wstring cfgPath;
  DWORD timeoutMs = 10000;
  std::vector<std::string> commands;
};

void Usage() {
  std::fputs(
      "usage: vomsactl [--cfg FILE] [--timeout SECONDS] COMMAND [ARGS] [COMMAND [ARGS]]...\n"
      "commands: register NAME PASSWORD [INVITER] | login NAME PASSWORD | autologin | vip | logout |\n"
      "          appcfg | qr-listen | qr-query | qr-poll SECONDS | order | ipn [SECONDS] |\n"
      "          version A B C D | tick | wait SECONDS\n",
      stderr);
}

// Runs the command list against the library, waiting on this thread for each request's reply and
// printing the user and configuration after every step. Missing arguments or an unknown command
// stop the run with status 2. Time-outs are printed and the run goes on.
class Runner {
public:
  Runner(HWND wnd, DWORD timeoutMs) : m_wnd(wnd), m_timeoutMs(timeoutMs) {}

  // Runs the commands in order; returns the process exit status.
  int Run(const std::vector<std::string>& args) {
    size_t i = 0;
    while (i < args.size()) {
      const std::string& cmd = args[i++];
      // need(n) checks that n arguments follow the command; i already points past it.
      auto need = [&](size_t n) {
        if (i + n > args.size()) {
          JsonLine("error").Add("command", cmd).Add("reason", "missing arguments").Print();
          return false;
        }
        return true;
      };
      JsonLine("step").Add("command", cmd).Print();
      if (cmd == "register") {
        if (!need(2)) return 2;
        // A third word counts as the inviter only when it is not a command name, so in "register a
        // b login c d" there is no inviter.
        std::string inviter = i + 2 < args.size() && !IsCommand(args[i + 2]) ? args[i + 2] : std::string();
        Register(args[i], args[i + 1], inviter);
        i += inviter.empty() ? 2 : 3;
      } else if (cmd == "login") {
        if (!need(2)) return 2;
        Login(args[i], args[i + 1]);
        i += 2;
      } else if (cmd == "autologin") {
        AutoLogin();
      } else if (cmd == "vip") {
        AppUser::GetInst()->ReqVip(&g_sink);
        WaitReply(cmd);
      } else if (cmd == "logout") {
        AppUser::GetInst()->Logout(&g_sink);
        WaitReply(cmd);
        // OnLogout runs after the reply or the time-out alike, so the local sign-out happens even
        // when the server does not answer.
        AppUser::GetInst()->OnLogout();
      } else if (cmd == "appcfg") {
        AppCfg::GetInst()->ReqAppCfg(&g_sink);
        WaitReply(cmd);
      } else if (cmd == "qr-listen") {
        AppCfg::GetInst()->ReqQRSLsn(&g_sink);
        WaitReply(cmd);
      } else if (cmd == "qr-query") {
        AppCfg::GetInst()->ReqQRSQry(&g_sink);
        WaitReply(cmd);
      } else if (cmd == "qr-poll") {
        if (!need(1)) return 2;
        QrPoll(Seconds(args[i++]));
      } else if (cmd == "order") {
        AppCfg::GetInst()->ReqQROCfg(&g_sink);
        WaitReply(cmd);
      } else if (cmd == "ipn") {
        // The optional argument is read as seconds only when it is not a command name; otherwise
        // the global timeout is used.
        DWORD ms = i < args.size() && !IsCommand(args[i]) ? Seconds(args[i++]) : m_timeoutMs;
        Ipn(ms);
      } else if (cmd == "version") {
        if (!need(4)) return 2;
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = std::atoi(args[i + k].c_str());
        i += 4;
        // Taking the count before the request separates this reply from earlier ones.
        int before = g_versionSink.count;
        ASEasy::ReqLastVerS(v[0], v[1], v[2], v[3], &g_versionSink);
        if (!PumpUntil([&] { return g_versionSink.count > before; }, m_timeoutMs)) Timeout(cmd);
      } else if (cmd == "tick") {
        AppUser::GetInst()->OnTimerMinute();
      } else if (cmd == "wait") {
        if (!need(1)) return 2;
        // Messages are pumped for the whole period, so replies and notifications that arrive
        // meanwhile are still handled and printed.
        PumpUntil([] { return false; }, Seconds(args[i++]));
      } else {
        JsonLine("error").Add("command", cmd).Add("reason", "unknown command").Print();
        return 2;
      }
      PrintUser();
      PrintCfg();
    }
    return 0;
  }

private:
  // Tells optional arguments apart from the next command, so it must list the same names that Run
  // accepts.
  static bool IsCommand(const std::string& s) {
    static const char* const kCommands[] = {"register", "login",   "autologin", "vip", "logout",  "appcfg", "qr-listen",
                                            "qr-query", "qr-poll", "order",     "ipn", "version", "tick",   "wait"};
    for (const char* c : kCommands) {
      if (s == c) return true;
    }
    return false;
  }
  // Fractions are allowed: "1.5" gives 1500 ms. Zero, negative or unparsable text gives 0.
  static DWORD Seconds(const std::string& s) {
    double v = std::atof(s.c_str());
    return v > 0 ? static_cast<DWORD>(v * 1000) : 0;
  }
  void Timeout(const std::string& cmd) { JsonLine("timeout").Add("command", cmd).Print(); }

  // The wait ends on the first reply counted after the previous wait ended, since m_seen keeps the
  // count from then.
  bool WaitReply(const std::string& cmd) {
    int before = m_seen;
    bool ok = PumpUntil([&] { return g_sink.count > before; }, m_timeoutMs);
    m_seen = g_sink.count;
    if (!ok) Timeout(cmd);
    return ok;
  }

  bool CheckName(const std::string& cmd, const std::wstring& name) {
    char ansi[260] = {0};
    // The name is converted to the ANSI code page before AppUser::CheckName sees it, so the length
    // rule applies to those bytes.
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    if (!AppUser::CheckName(ansi)) {
      JsonLine("error").Add("command", cmd).Add("reason", "name must have 3 to 15 bytes").Print();
      return false;
    }
    return true;
  }

  void Register(const std::string& name, const std::string& password, const std::string& inviter) {
    std::wstring wname = Widen(name.c_str());
    char digest[33];
    // Both checks run before any request, so a bad name or an unconvertible password returns with
    // no reply to wait for.
    if (!CheckName("register", wname) || !Digest(Widen(password.c_str()), digest)) return;
    char ansiInviter[260] = {0};
    WideCharToMultiByte(CP_ACP, 0, Widen(inviter.c_str()).c_str(), -1, ansiInviter, sizeof ansiInviter, nullptr,
                        nullptr);
    // An empty inviter is passed as null, not as an empty string.
    AppUser::GetInst()->RegUP(wname.c_str(), digest, inviter.empty() ? nullptr : ansiInviter, &g_sink);
    WaitReply("register");
  }

  void Login(const std::string& name, const std::string& password) {
    std::wstring wname = Widen(name.c_str());
    char digest[33];
    if (!CheckName("login", wname) || !Digest(Widen(password.c_str()), digest)) return;
    AppUser::GetInst()->LoginUP(wname.c_str(), digest, &g_sink);
    WaitReply("login");
  }

  // The automatic sign-in carries no sink: it is over when the membership
  // reply has set the membership state or the server has signed the user out.
  void AutoLogin() {
    // The count is taken before AutoLogin, so a sign-out message caused by it is not missed.
    int signedOut = g_signedOut;
    AppUser::GetInst()->AutoLogin();
    if (AppUser::GetInst()->GetState() != AppUser::kSignedIn) return;  // nothing remembered
    if (!PumpUntil(
            [&] { return AppUser::GetInst()->GetState() == AppUser::kMembershipKnown || g_signedOut > signedOut; },
            m_timeoutMs)) {
      Timeout("autologin");
    }
  }

  // Repeats the QR query until the server confirms, a reply times out, or the next interval would
  // pass ms. Between queries it waits the interval the configuration reports after each reply.
  // Example: with ms 30000, 28000 spent and a 5000 interval, it stops with a time-out.
  void QrPoll(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
      AppCfg::GetInst()->ReqQRSQry(&g_sink);
      if (!WaitReply("qr-poll")) return;
      if (g_sink.last.kind == VOMSA_KIND_CONFIG && g_sink.last.code == VOMSA_CODE_QR_CONFIRMED) return;
      DWORD next = static_cast<DWORD>(AppCfg::GetInst()->GetQRSNextTimer());
      DWORD spent = GetTickCount() - start;
      if (spent + next > ms) {
        Timeout("qr-poll");
        return;
      }
      PumpUntil([] { return false; }, next);
    }
  }

  // Payment notifications until the order is paid, asking again after the
  // interval the server gives, as the renewal dialog does.
  void Ipn(DWORD ms) {
    DWORD start = GetTickCount();
    int seen = g_ipnCount;
    ASEasy::EnableIpn(m_wnd);
    for (;;) {
      // left is unsigned; the cast to LONG turns an overrun into a negative number, so an expired
      // deadline is seen.
      DWORD left = ms - (GetTickCount() - start);
      if (static_cast<LONG>(left) <= 0 || !PumpUntil([&] { return g_ipnCount > seen; }, left)) {
        Timeout("ipn");
        break;
      }
      seen = g_ipnCount;
      // A state of 0 or a non-positive interval ends the loop without asking again.
      if (g_ipnState == 0 || g_ipnSeconds <= 0) break;
      DWORD wait = static_cast<DWORD>(g_ipnSeconds) * 1000;
      // Stops when the next query would fall after the deadline.
      if (GetTickCount() - start + wait > ms) {
        Timeout("ipn");
        break;
      }
      PumpUntil([] { return false; }, wait);
      ASEasy::ReqQRIpnQry();
    }
    // Notifications are switched off however the loop ends.
    ASEasy::DisableIpn();
  }

  HWND m_wnd;
  DWORD m_timeoutMs;
  int m_seen = 0;
};

// Defaults to vomsactl.cfg beside the executable. Without a slash in the module path, the bare
// name is used, relative to the current directory.
std::wstring DefaultCfgPath() {
  wchar_t path[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  size_t slash = p.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + L"vomsactl.cfg";
}

}  // namespace

int main() {
  // Arguments as UTF-8 from the wide command line: argv would carry them in
  // the ANSI code page, which cannot hold every name.
  int argc = 0;
  // The wide list is freed once each argument has been copied into args as UTF-8.
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) args.push_back(WideToUtf8(wargv[k]));
  LocalFree(wargv);
  std::vector<const char*> argvList;
  for (const std::string& a : args) argvList.push_back(a.c_str());
  const char* const* argv = argvList.data();
  Options opt;
  int i = 1;
  // Options are read only before the first command; the first other word starts the command list.
  // A --cfg or --timeout with no value after it ends up as a command.
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cfg") == 0 && i + 1 < argc) {
      opt.cfgPath = Widen(argv[++i]);
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      // --timeout 2.5 gives 2500 ms.
      opt.timeoutMs = static_cast<DWORD>(std::atof(argv[++i]) * 1000);
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage();
      return 0;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) opt.commands.push_back(argv[i]);
  if (opt.commands.empty()) {
    Usage();
    return 2;
  }
  if (opt.cfgPath.empty()) opt.cfgPath = DefaultCfgPath();

  WSADATA wsa;
  // Winsock is started before any library call and cleaned up last.
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    JsonLine("error").Add("reason", "no socket layer").Print();
    return 1;
  }
  WNDCLASSW wc = {};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VomsaCtlHost";
  RegisterClassW(&wc);
  // A message-only window receives the library's messages without appearing on screen.
  HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  // The hook is installed for this thread only, so it sees the dialogs opened while this thread
  // runs the commands.
  g_hook = SetWindowsHookExW(WH_CBT, DialogHook, nullptr, GetCurrentThreadId());

  // cfg lives on main's stack and is handed to Init, and the library is destroyed before main
  // returns.
  FileCfg cfg(opt.cfgPath);
  cfg.Load();
  VomsaCm* cm = VomsaCm::GetInst();
  cm->Init(&cfg);
  // Both message slots are pointed at the one host window.
  cm->SetMsgWnd(1, wnd);
  cm->SetMsgWnd(0, wnd);

  int status = Runner(wnd, opt.timeoutMs).Run(opt.commands);

  // The library's singletons are torn down first, then the hook, the window and Winsock, roughly
  // the reverse of setup.
  VomsaCm::Destroy();
  KerAssist::Destroy();
  ResAssist::Destroy();
  PubAssist::Destroy();
  CComponentMgr::Destroy();
  if (g_hook) UnhookWindowsHookEx(g_hook);
  DestroyWindow(wnd);
  WSACleanup();
  return status;
}
