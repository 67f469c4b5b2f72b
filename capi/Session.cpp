// Winsock before the Windows header that Session.h brings.
#include <winsock2.h>

#include "capi/Session.h"

#include <cstring>

#include "account/Notices.h"
#include "capi/UserState.h"
#include "channel/ProxySettings.h"
#include "channel/WireFormat.h"
#include "vomsa/Account.h"
#include "vomsa/HostEnv.h"
#include "vomsa/Services.h"
#include "vomsa/VomsaCm.h"

namespace capi {

namespace {

constexpr UINT kSweepMs = 250;
// A payment query that got no answer (server unreachable) is asked again.
constexpr UINT kPaymentRetryMs = 60000;
// Longest interval between payment queries the library keeps to.
constexpr int kPaymentMaxSeconds = 3600;

}  // namespace

std::atomic<Session*> Session::s_active{nullptr};
std::atomic<DWORD> Session::s_owner{0};
std::atomic<bool> Session::s_claimed{false};

Session::SocketLayer::SocketLayer() {
  WSADATA wsa;
  m_started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
}

Session::SocketLayer::~SocketLayer() {
  if (m_started) WSACleanup();
}

Session::Session(const VomsaLoginStore* store, void* context)
    : m_owner(GetCurrentThreadId()), m_store(store, context, m_depth), m_replies(*this) {
  std::memset(&m_reported, 0, sizeof m_reported);
}

Session::~Session() = default;

int Session::Start(const VomsaLoginStore* store, void* context) {
  // Claimed before anything is made: of two threads starting at once, one
  // wins and the other hears VOMSA_E_ALREADY_STARTED.
  if (s_claimed.exchange(true)) return VOMSA_E_ALREADY_STARTED;
  struct Claim {
    bool kept = false;
    ~Claim() {
      if (!kept) s_claimed = false;
    }
  } claim;
  if (store && !LoginStoreAdapter::IsComplete(*store)) return VOMSA_E_ARGUMENT;
  std::unique_ptr<Session> session(new Session(store, context));
  if (!session->m_sockets.Started() || !session->Window()) return VOMSA_E_SYSTEM;
  try {
    VomsaCm* holder = VomsaCm::GetInst();
    holder->Init(&session->m_store);
    holder->SetMsgWnd(1, session->Window());
    holder->SetMsgWnd(0, session->Window());
  } catch (...) {
    TearDownLibrary();
    throw;
  }
  session->m_reported = TakeSnapshot();
  s_owner = session->m_owner;
  s_active = session.release();
  claim.kept = true;
  return VOMSA_OK;
}

void Session::TearDownLibrary() {
  account::SetNoticesToHost(false);  // the next start chooses again
  VomsaCm::Destroy();
  KerAssist::Destroy();
  ResAssist::Destroy();
  PubAssist::Destroy();
  CComponentMgr::Destroy();
}

int Session::Stop() {
  if (m_depth.Busy()) return VOMSA_E_BUSY;
  // From here every call of the interface answers VOMSA_E_NOT_STARTED, the
  // reply procedures of the cancellations included.
  s_active = nullptr;
  s_owner = 0;
  std::unique_ptr<Session> self(this);
  KillTimer(Window(), kSweepTimer);
  KillTimer(Window(), kPaymentTimer);
  m_paymentEvents = false;
  TearDownLibrary();
  // The library is gone: a cancellation's procedure may start it again.
  s_claimed = false;
  m_replies.CancelAll();
  channel::ClearProxySetting();  // the proxy password lives no longer than the session
  return VOMSA_OK;
}

void Session::SetEventProc(VomsaEventProc proc, void* context) {
  m_eventProc = proc;
  m_eventContext = proc ? context : nullptr;
}

void Session::RaiseEvent(int event, int value1, int value2) {
  if (!m_eventProc) return;
  CallDepth::Scope scope(m_depth);
  ++m_callbacks;
  m_eventProc(m_eventContext, event, value1, value2);
}

void Session::CallReply(VomsaReplyProc proc, void* context, int kind, int code, int result) {
  CallDepth::Scope scope(m_depth);
  ++m_callbacks;
  proc(context, kind, code, result);
}

Session::UserSnapshot Session::TakeSnapshot() {
  UserSnapshot snap;
  std::memset(&snap, 0, sizeof snap);
  const AppUser* user = AppUser::s_lpThis;
  if (!user) return snap;
  snap.state = UserState();
  snap.userId = user->GetUID();
  snap.userNumber = user->GetENO();
  snap.level = user->GetVLevel();
  snap.seconds = user->GetVSeconds();
  user->GetVStart(snap.start);
  const wchar_t* name = user->GetName();
  for (size_t i = 0; i + 1 < sizeof snap.name / sizeof snap.name[0] && name[i]; ++i) snap.name[i] = name[i];
  return snap;
}

void Session::CheckUserSoon() {
  if (m_checkPosted) return;
  UserSnapshot now = TakeSnapshot();
  if (std::memcmp(&now, &m_reported, sizeof now) == 0) return;
  m_checkPosted = PostMessageW(Window(), kCheckUserMessage, 0, 0) != FALSE;
}

void Session::ReportUserChange() {
  m_checkPosted = false;
  UserSnapshot now = TakeSnapshot();
  if (std::memcmp(&now, &m_reported, sizeof now) == 0) return;
  m_reported = now;
  RaiseEvent(VOMSA_EVENT_USER_CHANGED, now.state, now.seconds);
}

void Session::UpdateSweepTimer() {
  bool wanted = !m_replies.Empty();
  if (wanted == m_sweeping) return;
  if (wanted) {
    m_sweeping = SetTimer(Window(), kSweepTimer, kSweepMs, nullptr) != 0;
  } else {
    KillTimer(Window(), kSweepTimer);
    m_sweeping = false;
  }
}

// The payment notifications go to one window at a time; the renewal dialog
// takes them while it is open and lets go when it closes.
void Session::EnablePaymentEvents() {
  m_paymentEvents = true;
  AskPaymentState();
}

void Session::DisablePaymentEvents() {
  m_paymentEvents = false;
  KillTimer(Window(), kPaymentTimer);
  AppSvc* service = AppSvc::s_lpThis;
  if (service && service->GetIpnWnd() == Window()) service->SetIpnWnd(nullptr);
}

void Session::AskPaymentState() {
  KillTimer(Window(), kPaymentTimer);
  if (!m_paymentEvents) return;
  AppSvc* service = AppSvc::GetInst();
  HWND taker = service ? service->GetIpnWnd() : nullptr;
  if (taker && taker != Window()) return;  // a renewal dialog asks for itself
  ASEasy::EnableIpn(Window());
  SetTimer(Window(), kPaymentTimer, kPaymentRetryMs, nullptr);
}

void Session::OnPaymentState(int state, int seconds) {
  if (!m_paymentEvents) return;
  KillTimer(Window(), kPaymentTimer);
  int next = state != wire::kPaymentPaid && seconds > 0 ? seconds : 0;
  if (next > kPaymentMaxSeconds) next = kPaymentMaxSeconds;
  if (next > 0) SetTimer(Window(), kPaymentTimer, static_cast<UINT>(next) * 1000u, nullptr);
  RaiseEvent(VOMSA_EVENT_PAYMENT, state, next);
}

void Session::ReclaimPaymentEvents() {
  if (m_paymentEvents) AskPaymentState();
}

}  // namespace capi
