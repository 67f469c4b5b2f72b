#pragma once
// What the C interface keeps between calls: the thread it was started on,
// the library's message window, the host's login store, event procedure and
// open requests. One per process, like the library's singletons.

#include <windows.h>

#include <atomic>
#include <memory>

#include "capi/CallDepth.h"
#include "capi/LibraryWindow.h"
#include "capi/LoginStoreAdapter.h"
#include "capi/PendingReplies.h"
#include "vomsa/VomsaC.h"

namespace capi {

class Session {
public:
  // The started session, or null before VomsaStart and after VomsaStop.
  static Session* Active() { return s_active.load(); }
  // The thread of the started session (0 when none): read without touching
  // the session, which only that thread may use.
  static DWORD OwnerThread() { return s_owner.load(); }
  static int Start(const VomsaLoginStore* store, void* context);
  // Tears the library down; refuses while library code is on the stack.
  int Stop();

  HWND Window() const { return m_window.Get(); }
  CallDepth& Depth() { return m_depth; }
  PendingReplies& Replies() { return m_replies; }

  void SetEventProc(VomsaEventProc proc, void* context);
  void RaiseEvent(int event, int value1, int value2);
  // Calls a reply procedure of the host.
  void CallReply(VomsaReplyProc proc, void* context, int kind, int code, int result);
  // Host callbacks made so far (VomsaPump waits for the next one).
  unsigned long Callbacks() const { return m_callbacks; }

  // After a call that may have changed the user record: the check runs
  // from the message loop, so the event never comes from inside the call.
  void CheckUserSoon();
  // Raises VOMSA_EVENT_USER_CHANGED when the record differs from the one
  // last reported.
  void ReportUserChange();

  // Payment events: on while the host wants them; the library asks again
  // after the interval each answer gives.
  bool PaymentEvents() const { return m_paymentEvents; }
  void EnablePaymentEvents();
  void DisablePaymentEvents();
  void OnPaymentState(int state, int seconds);
  void AskPaymentState();
  // After a dialog of the library, which may have taken the payment
  // notifications while it was open: asks again for the host.
  void ReclaimPaymentEvents();

  // Runs the sweep for dropped requests while any are open.
  void UpdateSweepTimer();

  ~Session();

private:
  Session(const VomsaLoginStore* store, void* context);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  struct UserSnapshot {
    int state;
    int userId;
    int userNumber;
    int level;
    int seconds;
    unsigned char start[8];
    wchar_t name[sizeof(wire::LoginUPRequest::name)];  // its characters and a terminator
  };
  static UserSnapshot TakeSnapshot();

  // The socket layer, started for the library's requests.
  class SocketLayer {
  public:
    SocketLayer();
    ~SocketLayer();
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
    bool Started() const { return m_started; }

  private:
    bool m_started;
  };

  static void TearDownLibrary();

  static std::atomic<Session*> s_active;
  static std::atomic<DWORD> s_owner;
  // Held from the start of VomsaStart until the library is torn down.
  static std::atomic<bool> s_claimed;

  DWORD m_owner;
  SocketLayer m_sockets;
  LibraryWindow m_window;
  CallDepth m_depth;
  LoginStoreAdapter m_store;
  PendingReplies m_replies;
  VomsaEventProc m_eventProc = nullptr;
  void* m_eventContext = nullptr;
  unsigned long m_callbacks = 0;
  bool m_checkPosted = false;
  UserSnapshot m_reported;
  bool m_paymentEvents = false;
  bool m_sweeping = false;
};

}  // namespace capi
