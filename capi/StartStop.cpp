// Start, end, events and the message pump of the C interface.
#include "account/Notices.h"
#include "capi/Entry.h"

using capi::OnSession;
using capi::Session;

extern "C" int VOMSA_CALL VomsaStart(const VomsaLoginStore* store, void* context) {
  return capi::Shielded([&] { return Session::Start(store, context); });
}

// Stop answers VOMSA_E_BUSY while a CallDepth scope is open, which includes a stop from a window
// procedure inside VomsaPump.
extern "C" int VOMSA_CALL VomsaStop(void) {
  return OnSession([](Session& session) { return session.Stop(); });
}

extern "C" int VOMSA_CALL VomsaSetEventProc(VomsaEventProc proc, void* context) {
  return OnSession([&](Session& session) {
    session.SetEventProc(proc, context);
    return static_cast<int>(VOMSA_OK);
  });
}

extern "C" int VOMSA_CALL VomsaSetNotices(int mode) {
  // The mode is checked before the session, so a bad mode gives VOMSA_E_ARGUMENT even when not
  // started.
  if (mode != VOMSA_NOTICES_BOXES && mode != VOMSA_NOTICES_EVENTS) return VOMSA_E_ARGUMENT;
  return OnSession([&](Session&) {
    account::SetNoticesToHost(mode == VOMSA_NOTICES_EVENTS);
    return static_cast<int>(VOMSA_OK);
  });
}

extern "C" int VOMSA_CALL VomsaPump(unsigned int milliseconds) {
  return OnSession([&](Session& session) {
    // VomsaStop from a window procedure this loop dispatches would pull the
    // session from under it.
    capi::CallDepth::Scope scope(session.Depth());
    // Any reply or event procedure run by a dispatched message raises the counter and ends the
    // pump with VOMSA_OK.
    unsigned long before = session.Callbacks();
    DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // Posted again so that the host's own message loop also sees the quit.
          PostQuitMessage(static_cast<int>(msg.wParam));
          return static_cast<int>(VOMSA_E_QUIT);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (session.Callbacks() != before) return static_cast<int>(VOMSA_OK);
      }
      // Unsigned subtraction stays correct across the tick counter's wrap; with milliseconds 0 the
      // first pass returns VOMSA_E_TIMEOUT.
      DWORD spent = GetTickCount() - start;
      if (spent >= milliseconds) return static_cast<int>(VOMSA_E_TIMEOUT);
      // MWMO_INPUTAVAILABLE also wakes for input already queued but not yet removed.
      MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  });
}
