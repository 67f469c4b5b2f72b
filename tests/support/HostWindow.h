/*
 * The host window's procedure forwards account and version replies to the live AppSvc and VerSvc
 * instances. It stores the other two messages in one static list shared by every HostWindow, and
 * the constructor empties that list. PumpUntil dispatches messages queued for the calling thread,
 * so the window only receives anything while the thread that created it pumps. UiRecorder swaps
 * the bridge callbacks for lambdas that write into the current recorder and restores the saved
 * bridge when it is destroyed.
 */
#pragma once
// What a host does for the library in the tests: a message-only window that
// routes 1995/2005 to the services and records 1996/1997, a message pump with
// a time limit, recording sinks, and recorders for the dialog bridge.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "channel/UiBridge.h"
#include "vomsa/Services.h"

namespace testing_support {

// Equality compares all three fields, so a test can compare whole recorded call lists at once.
struct Reply {
  int kind, code, result;
  bool operator==(const Reply& o) const { return kind == o.kind && code == o.code && result == o.result; }
};

class RecordingSink : public IASNSink {
public:
  void EndOfASR(int kind, int code, int result) override { calls.push_back({kind, code, result}); }
  std::vector<Reply> calls;
};

class RecordingVersionSink : public IVSNSink {
public:
  void EndOfVSR(int kind, int code, int result) override { calls.push_back({kind, code, result}); }
  std::vector<Reply> calls;
};

struct PostedMsg {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class HostWindow {
public:
  HostWindow() {
    // The flag keeps the class from being registered a second time under the same name.
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"VomsaTestHost";
      RegisterClassW(&wc);
      registered = true;
    }
    // HWND_MESSAGE makes it a message-only window, which is never shown and receives no broadcast
    // messages.
    hwnd = CreateWindowExW(0, L"VomsaTestHost", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
    // The list is static, so clearing it here drops messages left over from an earlier host.
    Received().clear();
  }
  ~HostWindow() { DestroyWindow(hwnd); }

  static std::vector<PostedMsg>& Received() {
    static std::vector<PostedMsg> list;
    return list;
  }
  static int Count(UINT msg) {
    int n = 0;
    for (const PostedMsg& m : Received()) n += m.msg == msg;
    return n;
  }

  HWND hwnd;

private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
      case VOMSA_WM_ACCOUNT_REPLY:
        // A reply that arrives while no service instance exists is dropped.
        if (AppSvc::s_lpThis) AppSvc::s_lpThis->OnDspMsg(w, l);
        return 0;
      case VOMSA_WM_VERSION_REPLY:
        if (VerSvc::s_lpThis) VerSvc::s_lpThis->OnDspMsg(w, l);
        return 0;
      case VOMSA_WM_SIGNED_OUT:
      case VOMSA_WM_PAYMENT_STATE:
        Received().push_back({msg, w, l});
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
};

// Runs the thread's messages until pred holds or timeoutMs pass.
inline bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs = 10000) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // The predicate is checked after each drain, so it sees the effects of every message
    // dispatched so far.
    if (pred()) return true;
    // Unsigned subtraction keeps the elapsed time correct when GetTickCount wraps around.
    if (GetTickCount() - start >= timeoutMs) return false;
    // Waits up to 10 ms or until input arrives, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

inline void PumpFor(DWORD ms) {
  // A predicate that never holds makes this pump for the whole period.
  PumpUntil([] { return false; }, ms);
}

// Records what the library would have shown.
struct UiRecorder {
  UiRecorder() {
    // The lambdas capture nothing and reach the recorder through this static, so only one recorder
    // can be live at a time.
    Self() = this;
    channel::UiBridge& b = channel::GetUiBridge();
    // The whole bridge is copied, so the destructor also restores callbacks this recorder does not
    // replace.
    saved = b;
    b.runUpdateDialog = [] {
      Self()->updateDialogs++;
    };
    b.destroyBusyDialog = [] {
      Self()->busyDestroyed++;
    };
    b.runRenewDialog = [](HWND parent) {
      Self()->renewDialogs.push_back(parent);
    };
    b.runUserDialog = [](HWND parent) {
      Self()->userDialogs.push_back(parent);
      // The user dialog returns IDCANCEL and messages return IDOK, as if the user dismissed each
      // one.
      return static_cast<int>(IDCANCEL);
    };
    b.showMessage = [](HWND, const wchar_t* text, UINT type) {
      // A null text is recorded as an empty string.
      Self()->messages.push_back(text ? text : L"");
      Self()->messageTypes.push_back(type);
      return static_cast<int>(IDOK);
    };
    b.endProcess = [](int code) {
      Self()->exits.push_back(code);
    };
    b.beep = [](UINT type) {
      Self()->beeps.push_back(type);
    };
  }
  ~UiRecorder() {
    channel::GetUiBridge() = saved;
    Self() = nullptr;
  }
  static UiRecorder*& Self() {
    static UiRecorder* self = nullptr;
    return self;
  }
  channel::UiBridge saved;
  int updateDialogs = 0;
  int busyDestroyed = 0;
  std::vector<HWND> renewDialogs;
  std::vector<HWND> userDialogs;
  std::vector<std::wstring> messages;
  std::vector<UINT> messageTypes;
  std::vector<int> exits;
  std::vector<UINT> beeps;
};

}  // namespace testing_support
