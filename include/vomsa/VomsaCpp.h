#pragma once
// A header-only C++ layer over the C interface (vomsa/VomsaC.h), for hosts
// built with MSVC or any other C++11 compiler: a session that owns the
// started library, callables as callbacks, plain values out. Only the C
// interface's types cross into vomsa.dll, and the layer needs no standard
// library, so it builds wherever the host's compiler does.
//
//   vomsa::Session session;
//   session.Start(&myStore);  // or nullptr: the login is kept for this run
//   session.OnEvent([&](const vomsa::Event& e) { ... });
//   session.SignIn(L"name", L"password", [&](const vomsa::Reply& r) { ... });
//
// Every callable runs on the thread that called Start, from its message
// loop; a reply callable runs exactly once for each request accepted with
// VOMSA_OK. An exception a callable throws stops at the boundary.

#include "vomsa/VomsaC.h"

namespace vomsa {

// How a request ended: the server's (kind, code, result), or code
// VOMSA_CODE_NONE with VOMSA_RESULT_UNDELIVERED or VOMSA_RESULT_CANCELLED.
struct Reply {
  int kind;
  int code;
  int result;
  bool Answered() const { return code != VOMSA_CODE_NONE; }
};

// A VOMSA_EVENT_ and its two values.
struct Event {
  int id;
  int value1;
  int value2;
};

// What the user record holds.
struct User {
  int state;  // VOMSA_USER_
  int userId;
  int userNumber;
  int level;
  int seconds;
  VomsaDateTime start;
  wchar_t name[16];
};

// The host's store of the remembered login (see VomsaLoginStore).
class LoginStore {
public:
  virtual void GetName(wchar_t* buffer, int chars) = 0;
  virtual void SetName(const wchar_t* name) = 0;
  virtual int GetUserId() = 0;
  virtual void SetUserId(int userId) = 0;
  virtual int GetUserNumber() = 0;
  virtual void SetUserNumber(int userNumber) = 0;
  virtual void GetToken(wchar_t* buffer, int chars) = 0;
  virtual void SetToken(const wchar_t* token) = 0;
  virtual void ClearLogin() = 0;

protected:
  ~LoginStore() {}
};

// A reply callable that does nothing, for requests whose end the host does
// not need.
struct IgnoreReply {
  void operator()(const Reply&) const {}
};

namespace detail {

template <class F, class A>
void Invoke(F& f, const A& argument) {
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
  try {
    f(argument);
  } catch (...) {
  }
#else
  f(argument);
#endif
}

// One reply callable on the heap; the C interface calls it once, and it
// frees itself.
template <class F>
struct ReplyCall {
  F f;
  explicit ReplyCall(const F& callable) : f(callable) {}
  static void VOMSA_CALL Run(void* context, int kind, int code, int result) {
    ReplyCall* self = static_cast<ReplyCall*>(context);
    Reply reply = {kind, code, result};
    Invoke(self->f, reply);
    delete self;
  }
};

// An event handler counts the calls of it that are running (events nest
// when a handler pumps messages) and frees itself when the last of them
// returns, if it was let go meanwhile: a handler may replace itself or end
// its session, and the code still on the stack reads nothing that is gone.
class EventHandler {
public:
  EventHandler() : m_running(0), m_released(false) {}
  virtual ~EventHandler() {}
  virtual void Handle(const Event& event) = 0;

  void Run(const Event& event) {
    ++m_running;
    Handle(event);
    if (--m_running == 0 && m_released) delete this;
  }
  // The owner lets go: freed now, or when the running calls return.
  void Release() {
    if (m_running > 0) {
      m_released = true;
    } else {
      delete this;
    }
  }

private:
  EventHandler(const EventHandler&);
  EventHandler& operator=(const EventHandler&);

  int m_running;
  bool m_released;
};

template <class F>
class EventCall : public EventHandler {
public:
  explicit EventCall(const F& callable) : m_f(callable) {}
  void Handle(const Event& event) override { Invoke(m_f, event); }

private:
  F m_f;
};

struct StoreCalls {
  static LoginStore& Of(void* context) { return *static_cast<LoginStore*>(context); }
  static void VOMSA_CALL GetName(void* c, wchar_t* buffer, int chars) { Of(c).GetName(buffer, chars); }
  static void VOMSA_CALL SetName(void* c, const wchar_t* name) { Of(c).SetName(name); }
  static int VOMSA_CALL GetUserId(void* c) { return Of(c).GetUserId(); }
  static void VOMSA_CALL SetUserId(void* c, int userId) { Of(c).SetUserId(userId); }
  static int VOMSA_CALL GetUserNumber(void* c) { return Of(c).GetUserNumber(); }
  static void VOMSA_CALL SetUserNumber(void* c, int number) { Of(c).SetUserNumber(number); }
  static void VOMSA_CALL GetToken(void* c, wchar_t* buffer, int chars) { Of(c).GetToken(buffer, chars); }
  static void VOMSA_CALL SetToken(void* c, const wchar_t* token) { Of(c).SetToken(token); }
  static void VOMSA_CALL ClearLogin(void* c) { Of(c).ClearLogin(); }
  static VomsaLoginStore Table() {
    VomsaLoginStore table = {GetName,       SetName,  GetUserId, SetUserId, GetUserNumber,
                             SetUserNumber, GetToken, SetToken,  ClearLogin};
    return table;
  }
};

}  // namespace detail

// The started library. One per process; not copyable, since the C
// interface holds its address.
class Session {
public:
  Session() : m_started(false), m_handler(0) {}
  // Stops the library; destroyed inside one of the library's callbacks it
  // cannot (VOMSA_E_BUSY), and then only lets go of its event handler. Safe
  // from inside any callback, its own event handler included.
  ~Session() {
    if (Stop() == VOMSA_E_BUSY) VomsaSetEventProc(0, 0);
    if (m_handler) m_handler->Release();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // store null: the login is kept for this run only. The store must outlive
  // the session.
  int Start(LoginStore* store) {
    VomsaLoginStore table = detail::StoreCalls::Table();
    int status = VomsaStart(store ? &table : 0, store);
    if (status != VOMSA_OK) return status;
    m_started = true;
    return VomsaSetEventProc(&Session::RunEvent, this);
  }

  // Open requests are answered with VOMSA_RESULT_CANCELLED before it returns.
  int Stop() {
    if (!m_started) return VOMSA_E_NOT_STARTED;
    int status = VomsaStop();
    if (status == VOMSA_OK) m_started = false;
    return status;
  }

  bool Started() const { return m_started; }

  // handler(const Event&) receives every event from now on.
  template <class F>
  int OnEvent(const F& handler) {
    detail::EventHandler* next = new detail::EventCall<F>(handler);
    if (!next) return VOMSA_E_FAILED;
    if (m_handler) m_handler->Release();
    m_handler = next;
    return VOMSA_OK;
  }

  template <class F = IgnoreReply>
  int Register(const wchar_t* name, const wchar_t* password, const wchar_t* inviter, const F& onReply = F()) {
    return Send(onReply, [&](VomsaReplyProc proc, void* context) {
      return VomsaRegister(name, password, inviter, proc, context);
    });
  }

  template <class F = IgnoreReply>
  int SignIn(const wchar_t* name, const wchar_t* password, const F& onReply = F()) {
    return Send(onReply,
                [&](VomsaReplyProc proc, void* context) { return VomsaSignIn(name, password, proc, context); });
  }

  // *started (may be null): whether a remembered login was found; without
  // one no request is sent and onReply is not called.
  template <class F = IgnoreReply>
  int AutoSignIn(bool* started, const F& onReply = F()) {
    int sent = 0;
    int status = Send(
        onReply, [&](VomsaReplyProc proc, void* context) { return VomsaAutoSignIn(&sent, proc, context); }, &sent);
    if (started) *started = sent != 0;
    return status;
  }

  template <class F = IgnoreReply>
  int RequestMembership(const F& onReply = F()) {
    return Send(onReply, [](VomsaReplyProc proc, void* context) { return VomsaRequestMembership(proc, context); });
  }

  template <class F = IgnoreReply>
  int SignOut(const F& onReply = F()) {
    return Send(onReply, [](VomsaReplyProc proc, void* context) { return VomsaSignOut(proc, context); });
  }

  template <class F = IgnoreReply>
  int RequestAppConfig(const F& onReply = F()) {
    return Send(onReply, [](VomsaReplyProc proc, void* context) { return VomsaRequestAppConfig(proc, context); });
  }

  template <class F = IgnoreReply>
  int RequestPaymentOrder(const F& onReply = F()) {
    return Send(onReply, [](VomsaReplyProc proc, void* context) { return VomsaRequestPaymentOrder(proc, context); });
  }

  template <class F = IgnoreReply>
  int CheckVersion(int a, int b, int c, int d, const F& onReply = F()) {
    return Send(onReply,
                [&](VomsaReplyProc proc, void* context) { return VomsaCheckVersion(a, b, c, d, proc, context); });
  }

  int EnablePaymentEvents() { return VomsaEnablePaymentEvents(); }
  int DisablePaymentEvents() { return VomsaDisablePaymentEvents(); }
  int MinuteTick() { return VomsaMinuteTick(); }
  int Pump(unsigned int milliseconds) { return VomsaPump(milliseconds); }
  int ShowAccountDialog(void* parentWindow) { return VomsaShowAccountDialog(parentWindow); }
  int Renew(void* parentWindow, bool showMessage) { return VomsaRenew(parentWindow, showMessage ? 1 : 0); }

  int GetUser(User& user) const {
    int status = VomsaGetUserState(&user.state);
    if (status == VOMSA_OK) status = VomsaGetUserId(&user.userId);
    if (status == VOMSA_OK) status = VomsaGetUserNumber(&user.userNumber);
    if (status == VOMSA_OK) status = VomsaGetMembershipLevel(&user.level);
    if (status == VOMSA_OK) status = VomsaGetMembershipSeconds(&user.seconds);
    if (status == VOMSA_OK) status = VomsaGetMembershipStart(&user.start);
    if (status == VOMSA_OK) status = VomsaGetUserName(user.name, 16, 0);
    return status;
  }

  int GetPaymentOrder(VomsaPaymentOrder& order) const { return VomsaGetPaymentOrder(&order); }

  // The package's message for a reply, cut to the buffer.
  template <int N>
  int ReplyMessage(const Reply& reply, wchar_t (&buffer)[N]) const {
    return VomsaGetReplyMessage(reply.kind, reply.code, reply.result, buffer, N, 0);
  }

private:
  template <class F, class Request>
  static int Send(const F& onReply, Request request, const int* sent = 0) {
    typedef detail::ReplyCall<F> Call;
    Call* call = new Call(onReply);
    if (!call) return VOMSA_E_FAILED;
    int status = request(&Call::Run, static_cast<void*>(call));
    // A refused request, or an automatic sign-in with nothing remembered,
    // calls nothing: the callable is freed here.
    if (status != VOMSA_OK || (sent && !*sent)) delete call;
    return status;
  }

  // Reads the session only before the handler runs: the handler may end it.
  static void VOMSA_CALL RunEvent(void* context, int id, int value1, int value2) {
    detail::EventHandler* handler = static_cast<Session*>(context)->m_handler;
    if (!handler) return;
    Event event = {id, value1, value2};
    handler->Run(event);
  }

  bool m_started;
  detail::EventHandler* m_handler;
};

}  // namespace vomsa
