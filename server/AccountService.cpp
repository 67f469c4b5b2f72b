#include "server/AccountService.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>

#include "server/Calendar.h"
#include "server/TextRules.h"

namespace vsrv {

using namespace wire;

namespace {

// What frames a request: its identity and its length.
struct RequestShape {
  uint16_t kind;
  uint16_t code;
  size_t length;
};

template <typename... Requests>
constexpr std::array<RequestShape, sizeof...(Requests)> ShapesOf(RecordList<Requests...>) {
  return {{{Requests::kKind, Requests::kCode, sizeof(Requests)}...}};
}

// Every request the client sends, from its records.
constexpr auto kRequests = ShapesOf(AccountRequests{});

// Listens removed for each newcomer when the table is full: one for one, so
// the table stays at its ceiling.
constexpr int kListenEvictBatch = 1;

std::string TextField(const char* field, size_t size) { return std::string(field, FieldLength(field, size)); }

// An inviter code is optional; when given it follows the client's own rule
// (3 characters up to its field less the terminator) and has no control
// characters.
static_assert(sizeof(RegUPRequest::inviter) == sizeof(RegUPRequest::name), "an inviter code is a user name");
bool ValidInviter(const std::string& inviter) {
  if (inviter.empty()) return true;
  return ValidUserName(inviter);
}

template <size_t N>
bool ValidDigest(const char (&digest)[N]) {
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A reply that is its result alone: a refusal of a registration or sign-in,
// or the sign-out's answer.
template <typename Reply>
Message Result(int32_t result) {
  Reply r = NewReply<Reply>();
  r.result = result;
  return ToMessage(r);
}

}  // namespace

std::string AccountService::OrderPrefix(const std::string& head, int64_t serial) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%08lld", static_cast<long long>(serial));
  return head + digits;
}

AccountService::AccountService(const AccountContext& context, const ServerConfig& config)
    : m_store(context.store), m_log(context.log), m_repeats(context.repeats), m_admission(context.admission),
      m_stats(context.stats), m_signIn(context.signIn), m_config(config) {
  m_cost.ops = static_cast<unsigned long long>(config.pwhashOps);
  m_cost.memKib = static_cast<size_t>(config.pwhashMemKib);
  UseQrLogin(config.qrUri, config.qrUriFormat);
}

void AccountService::UseQrLogin(const std::string& uri, const std::string& format) {
  const ServerConfig& config = m_config;
  AppCfgReply r = NewReply<AppCfgReply>();
  PutText(r.qrUriText, sizeof(r.qrUriText), PercentEncode(uri).c_str());
  PutText(r.qrUriFormat, sizeof(r.qrUriFormat), format.c_str());
  PutText(r.text, sizeof(r.text), config.appText.c_str());
  PutText(r.payHost, sizeof(r.payHost), config.payHost.c_str());
  PutText(r.payPath, sizeof(r.payPath), config.payPath.c_str());
  r.switchValue = static_cast<uint64_t>(config.paySwitch);
  m_appConfigReply = ToMessage(r);
}

size_t AccountService::RequestLength(const uint8_t* header) const {
  AccountRequestHeader h = FromBytes<AccountRequestHeader>(header);
  if (std::memcmp(h.tag, kAccountTag, sizeof(h.tag)) != 0) return 0;
  for (const auto& shape : kRequests) {
    if (shape.kind == h.kind && shape.code == h.code) {
      return h.length == static_cast<int32_t>(shape.length) ? shape.length : 0;
    }
  }
  return 0;
}

bool AccountService::Light(const uint8_t* header) const {
  AccountRequestHeader h = FromBytes<AccountRequestHeader>(header);
  return Identity(h.kind, h.code) == IdentityOf<AppCfgRequest>();  // built once from the configuration
}

const char* AccountService::KindOf(const uint8_t* request) const {
  AccountRequestHeader h = FromBytes<AccountRequestHeader>(request);
  switch (Identity(h.kind, h.code)) {
    case IdentityOf<RegUPRequest>():
      return "register";
    case IdentityOf<LoginUPRequest>():
      return "login";
    case IdentityOf<LogoutRequest>():
      return "logout";
    case IdentityOf<VipRequest>():
      return "membership";
    case IdentityOf<AppCfgRequest>():
      return "app_config";
    case IdentityOf<QRSLsnRequest>():
      return "qr_listen";
    case IdentityOf<QRSQryRequest>():
      return "qr_status";
    case IdentityOf<QROCfgRequest>():
      return "order_offer";
    case IdentityOf<QRIpnQryRequest>():
      return "payment_state";
  }
  return "other";
}

const char* AccountService::ResultOf(const uint8_t* request, const Message& reply) const {
  if (reply.size() < sizeof(AccountReplyHeader)) return "no_reply";
  AccountRequestHeader h = FromBytes<AccountRequestHeader>(request);
  AccountReplyHeader r = FromBytes<AccountReplyHeader>(reply.data());
  // Register and sign-in tell their result; the others, what they found.
  if ((h.kind == RegUPRequest::kKind || h.kind == LoginUPRequest::kKind) && reply.size() >= sizeof(ResultReply)) {
    switch (FromBytes<ResultReply>(reply.data()).result) {
      case kResultOk:
        return "ok";
      case kResultNameTaken:
        return "name_taken";
      case kResultUnknownUser:
        return "unknown_user";
      case kResultWrongPassword:
        return "wrong_password";
      case kResultBadName:
        return "bad_name";
      case kResultBadInviter:
        return "bad_inviter";
      case kResultBadDigest:
        return "bad_digest";
      case kResultTryLater:
        return "try_later";
      case kResultServerError:
        return "server_error";
      default:
        return "other";
    }
  }
  if (h.kind == kKindVip && reply.size() >= sizeof(VipReply)) {
    return FromBytes<VipReply>(reply.data()).seconds == kSecondsTokenRejected ? "token_rejected" : "ok";
  }
  if (h.kind == kKindQr && h.code == kCodeReqQRSQry) {
    if (r.code == kCodeQRSQryOk) return "confirmed";
    if (reply.size() >= sizeof(QRSQryWaitReply))
      return FromBytes<QRSQryWaitReply>(reply.data()).unread == kListenStatusWaiting ? "waiting" : "ended";
  }
  if (h.kind == kKindQr && h.code == kCodeReqQRIpnQry && reply.size() >= sizeof(QRIpnQryReply)) {
    switch (static_cast<OrderState>(FromBytes<QRIpnQryReply>(reply.data()).paymentState)) {
      case OrderState::Paid:
        return "paid";
      case OrderState::Open:
        return "open";
      case OrderState::Unknown:
        return "unknown";
    }
  }
  return "ok";
}

Answer AccountService::Handle(const uint8_t* request, size_t length, const Peer& peer) {
  if (length < sizeof(AccountRequestHeader) || RequestLength(request) != length) return {};
  AccountRequestHeader h = FromBytes<AccountRequestHeader>(request);
  try {
    return Dispatch(h.kind, h.code, request, peer);
  } catch (const std::exception& e) {
    return InternalError(h.kind, h.code, peer, e);
  }
}

Answer AccountService::Unavailable(const uint8_t* request, size_t length) {
  if (length < sizeof(AccountRequestHeader) || RequestLength(request) != length) return {};
  AccountRequestHeader h = FromBytes<AccountRequestHeader>(request);
  // As InternalError answers a database that cannot be reached.
  if (h.kind == RegUPRequest::kKind) return Result<RegUPReply>(kResultServerError);
  if (h.kind != LoginUPRequest::kKind) return {};
  Answer answer(Result<LoginUPReply>(kResultServerError));
  answer.floor = m_signIn.Floor();  // a sign-in's answer time tells nothing, this one's neither
  return answer;
}

Message AccountService::InternalError(uint16_t kind, uint16_t code, const Peer& peer, const std::exception& e) {
  LogLine(m_log, LogLevel::Error, FailureEvent(e))
      .Str("service", "account")
      .Int("kind", kind)
      .Int("code", code)
      .Str("peer", peer.text)
      .Str("what", e.what());
  // Refusals the client can show; everything else ends without a reply
  // rather than with a made-up answer (a membership reply of -1 would sign
  // the user out).
  if (kind == RegUPRequest::kKind) return Result<RegUPReply>(kResultServerError);
  if (kind == LoginUPRequest::kKind) return Result<LoginUPReply>(kResultServerError);
  return {};
}

template <typename Request>
Answer AccountService::Later(const Peer& peer, Admission::SlotPtr slot, std::function<Message()> work) {
  return Answer::Later([this, peer, slot = std::move(slot), work = std::move(work)]() mutable -> Message {
    ++m_stats.hashesRun;
    Message reply;
    try {
      reply = work();
    } catch (const std::exception& e) {
      reply = InternalError(Request::kKind, Request::kCode, peer, e);
    }
    // The place is free once the hash is done, before the reply goes out:
    // the client's next request must find it free.
    slot.reset();
    return reply;
  });
}

Answer AccountService::Throttled(const char* request, Refusal refusal, const Peer& peer, Message reply) {
  m_stats.metrics.Throttled(request, RefusalName(refusal));
  // One line per address and window: a flood is what throttling is for.
  if (m_repeats.Admit(LogLevel::Info, "throttled", peer.address)) {
    LogLine(m_log, LogLevel::Info, "throttled")
        .Str("peer", peer.text)
        .Str("request", request)
        .Str("why", RefusalName(refusal));
  }
  return Answer::Delayed(std::move(reply), std::chrono::milliseconds(m_config.throttleDelayMs));
}

Answer AccountService::Dispatch(uint16_t kind, uint16_t code, const uint8_t* request, const Peer& peer) {
  switch (Identity(kind, code)) {
    case IdentityOf<RegUPRequest>():
      return Register(FromBytes<RegUPRequest>(request), peer);
    case IdentityOf<LoginUPRequest>():
      return Login(FromBytes<LoginUPRequest>(request), peer);
    case IdentityOf<LogoutRequest>():
      return Logout(FromBytes<LogoutRequest>(request), peer);
    case IdentityOf<VipRequest>():
      return Vip(FromBytes<VipRequest>(request), peer);
    case IdentityOf<AppCfgRequest>():
      return AppConfig();
    case IdentityOf<QRSLsnRequest>():
      return OpenListen(FromBytes<QRSLsnRequest>(request), peer);
    case IdentityOf<QRSQryRequest>():
      return QueryListen(FromBytes<QRSQryRequest>(request), peer);
    case IdentityOf<QROCfgRequest>():
      return OrderConfig(FromBytes<QROCfgRequest>(request), peer);
    case IdentityOf<QRIpnQryRequest>():
      return PaymentState(FromBytes<QRIpnQryRequest>(request));
  }
  return {};
}

Answer AccountService::Register(const RegUPRequest& r, const Peer& peer) {
  std::string name = TextField(r.name, sizeof(r.name));
  std::string inviter = TextField(r.inviter, sizeof(r.inviter));
  int32_t result = kResultOk;
  if (!ValidUserName(name)) {
    result = kResultBadName;
  } else if (!ValidInviter(inviter)) {
    result = kResultBadInviter;
  } else if (!ValidDigest(r.digest)) {
    result = kResultBadDigest;
  } else if (m_store.FindUserByName(name)) {
    // Known before paying for a hash; but telling names apart has a budget.
    Refusal refusal = m_admission.AdmitCheap(peer.key);
    if (refusal != Refusal::None) {
      ++m_stats.throttledCheap;
      return Throttled("register", refusal, peer, Result<RegUPReply>(kResultTryLater));
    }
    if (m_repeats.Admit(LogLevel::Info, "register_taken", peer.address)) {
      LogRegister(r, peer, kResultNameTaken, 0);
    }
    return Result<RegUPReply>(kResultNameTaken);
  } else {
    Admission::SlotPtr slot;
    Refusal refusal = m_admission.AdmitRegistration(peer.key, &slot);
    if (refusal == Refusal::None) {
      return Later<RegUPRequest>(peer, std::move(slot), [this, r, peer] { return CreateAccount(r, peer); });
    }
    ++m_stats.throttledRegistrations;
    // "Name taken" would send the user after another name; the client shows
    // its busy message for this one, and the user tries again.
    return Throttled("register", refusal, peer, Result<RegUPReply>(kResultTryLater));
  }
  LogRegister(r, peer, result, 0);
  return Result<RegUPReply>(result);
}

void AccountService::LogRegister(const RegUPRequest& r, const Peer& peer, int32_t result, int64_t userId) {
  LogLine(m_log, LogLevel::Info, "register")
      .Str("peer", peer.text)
      .Int("app_id", r.base.appId)
      .Int("source", r.base.source)
      .Str("name", TextField(r.name, sizeof(r.name)))
      .Int("result", result)
      .Int("user_id", userId);
}

void AccountService::LogLogin(const LoginUPRequest& r, const Peer& peer, int32_t result, const NewSession& session) {
  LogLine(m_log, LogLevel::Info, "login")
      .Str("peer", peer.text)
      .Int("app_id", r.base.appId)
      .Int("source", r.base.source)
      .Str("name", TextField(r.name, sizeof(r.name)))
      .Int("result", result)
      .Int("user_id", session.userId)
      .Int("mark", session.mark);
}

Message AccountService::CreateAccount(const RegUPRequest& r, const Peer& peer) {
  std::string name = TextField(r.name, sizeof(r.name));
  std::string inviter = TextField(r.inviter, sizeof(r.inviter));
  int32_t result = kResultOk;
  int64_t userId = 0;
  // The digest is what the client proves at sign-in, so it is the secret
  // here: keep only its argon2id hash.
  std::string hash = HashPassword(std::string(r.digest, sizeof(r.digest)), m_cost);
  if (hash.empty()) {
    result = kResultServerError;
  } else if (auto id = m_store.CreateUser(name, inviter, hash)) {
    userId = *id;
  } else {
    result = kResultNameTaken;  // lost a race for the same name
  }
  LogRegister(r, peer, result, userId);
  if (result != kResultOk) return Result<RegUPReply>(result);
  RegUPOkReply ok = NewReply<RegUPOkReply>();
  ok.result = kResultOk;
  return ToMessage(ok);
}

Answer AccountService::Login(const LoginUPRequest& r, const Peer& peer) {
  Answer answer = SignInAnswer(r, peer);
  // Checked or not, right or wrong, known name or not: every sign-in is
  // answered after the same floor, so the time tells a guesser nothing.
  // The floor also stands in for the throttle delay of a refused one.
  answer.floor = m_signIn.Floor();
  answer.delay = std::chrono::milliseconds(0);
  return answer;
}

Answer AccountService::SignInAnswer(const LoginUPRequest& r, const Peer& peer) {
  SignIn::Attempt attempt = m_signIn.Admit(peer.key, TextField(r.name, sizeof(r.name)));
  if (attempt.refusal != Refusal::None) {
    ++m_stats.throttledSignIns;
    // Never "wrong password" for a password that was not checked: the client
    // shows its busy message and the user tries again. A guesser learns no
    // more than from a checked attempt, as the floor keeps the times alike.
    return Throttled("login", attempt.refusal, peer, Result<LoginUPReply>(kResultTryLater));
  }
  bool priority = attempt.priority;
  Answer later = Answer::Later([this, r, peer, attempt = std::move(attempt)]() mutable -> Message {
    try {
      return CheckPassword(r, peer, std::move(attempt));
    } catch (const std::exception& e) {
      return InternalError(LoginUPRequest::kKind, LoginUPRequest::kCode, peer, e);
    }
  });
  later.client = peer.key;
  later.priority = priority;
  return later;
}

Message AccountService::CheckPassword(const LoginUPRequest& r, const Peer& peer, SignIn::Attempt attempt) {
  bool exists = attempt.exists;
  SignIn::Result checked = m_signIn.Check(std::move(attempt), std::string(r.digest, sizeof(r.digest)));
  if (checked.verdict == SignInVerdict::NotChecked) {
    // Busy, not wrong: the user tries again and nothing was counted.
    if (m_repeats.Admit(LogLevel::Error, "hash_failed", peer.address)) {
      LogLine(m_log, LogLevel::Error, "hash_failed")
          .Str("peer", peer.text)
          .Str("request", "login")
          .Str("reason", checked.reason);
    }
    return Result<LoginUPReply>(kResultTryLater);
  }
  if (checked.verdict == SignInVerdict::Refused) {
    // An unknown name and a wrong password get one answer; the log, which
    // only the operator reads, tells them apart.
    LogLogin(r, peer, exists ? kResultWrongPassword : kResultUnknownUser, NewSession{});
    return Result<LoginUPReply>(kResultWrongPassword);
  }
  // The session last: what was written before holds whatever the answer
  // (the password was right), while a session is only written when the
  // answer hands it out. A request out of time then leaves none behind.
  NewSession session = m_store.OpenSession(checked.accountId);
  LogLogin(r, peer, kResultOk, session);
  LoginUPOkReply ok = NewReply<LoginUPOkReply>();
  ok.result = kResultOk;
  ok.userId = static_cast<int32_t>(session.userId);
  std::memcpy(ok.token, session.token.data(), std::min(session.token.size(), sizeof(ok.token)));
  ok.loginMark = session.mark;
  return ToMessage(ok);
}

Answer AccountService::Logout(const LogoutRequest& r, const Peer& peer) {
  Refusal refusal = m_admission.AdmitCheap(peer.key);
  if (refusal != Refusal::None) {
    ++m_stats.throttledCheap;
    // No reply: a sign-out that was not done is not acknowledged.
    return Throttled("logout", refusal, peer, {});
  }
  m_store.CloseSession(r.userId, std::string(r.token, sizeof(r.token)));
  if (m_repeats.Admit(LogLevel::Info, "logout", peer.address)) {
    LogLine(m_log, LogLevel::Info, "logout").Str("peer", peer.text).Int("user_id", r.userId);
  }
  // The same answer whether or not the token was valid.
  return Result<LogoutReply>(kResultOk);
}

Message AccountService::Vip(const VipRequest& r, const Peer& peer) {
  auto membership = m_store.MembershipByToken(r.userId, std::string(r.token, sizeof(r.token)));
  VipReply reply = NewReply<VipReply>();
  if (!membership) {
    reply.seconds = kSecondsTokenRejected;
  } else {
    m_admission.NoteValidToken(peer.key, r.userId);
    int64_t left = std::max<int64_t>(0, membership->end - m_store.Now());
    reply.seconds = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
    reply.level = left > 0 ? 1 : 0;
    if (membership->start) {
      int64_t offset = m_config.utcTimes ? 0 : LocalUtcOffset(*membership->start);
      reply.start = ToWireDateTime(*membership->start, offset);
    }
  }
  LogLine(m_log, LogLevel::Debug, "membership")
      .Str("peer", peer.text)
      .Int("user_id", r.userId)
      .Int("seconds", reply.seconds);
  return ToMessage(reply);
}

Message AccountService::AppConfig() { return m_appConfigReply; }

Answer AccountService::OpenListen(const QRSLsnRequest& r, const Peer& peer) {
  Refusal refusal = m_admission.AdmitListen(peer.key);
  if (refusal == Refusal::TableFull) {
    // Full: the oldest listens nobody ever polled make room, rather than
    // everybody being refused once some addresses have filled the table.
    int removed = m_store.EvictUnpolledListens(kListenEvictBatch);
    if (removed > 0) {
      m_admission.ListensRemoved(removed);
      refusal = m_admission.AdmitListen(peer.key);
    }
  }
  if (refusal != Refusal::None) {
    ++m_stats.throttledListens;
    // No reply: the client hides its busy sign and the user may try again;
    // a made-up listen would show a code that can never be confirmed.
    return Throttled("qr_listen", refusal, peer, {});
  }
  ListenTicket ticket = m_store.OpenListen(r.base.appId, r.base.source);
  LogLine(m_log, LogLevel::Info, "qr_listen")
      .Str("peer", peer.text)
      .Int("app_id", r.base.appId)
      .Int("source", r.base.source)
      .Int("listen_id", ticket.id)
      .Str("tag", ticket.tag);
  QRSLsnReply reply = NewReply<QRSLsnReply>();
  reply.listenId = static_cast<int32_t>(ticket.id);
  std::memcpy(reply.listenCode, ticket.code.data(), std::min(ticket.code.size(), sizeof(reply.listenCode)));
  std::memcpy(reply.listenTag, ticket.tag.data(), std::min(ticket.tag.size(), sizeof(reply.listenTag)));
  return ToMessage(reply);
}

Message AccountService::QueryListen(const QRSQryRequest& r, const Peer& peer) {
  ListenPoll poll = m_store.PollListen(r.listenId, std::string(r.listenCode, sizeof(r.listenCode)));
  if (poll.state == ListenState::Confirmed) {
    LogLine(m_log, LogLevel::Info, "qr_login")
        .Str("peer", peer.text)
        .Int("listen_id", r.listenId)
        .Int("user_id", poll.session.userId)
        .Int("mark", poll.session.mark);
    QRSQryOkReply ok = NewReply<QRSQryOkReply>();
    ok.userId = static_cast<int32_t>(poll.session.userId);
    std::memcpy(ok.token, poll.session.token.data(), std::min(poll.session.token.size(), sizeof(ok.token)));
    ok.loginMark = poll.session.mark;
    ok.userNumber = poll.session.userNumber;
    return ToMessage(ok);
  }
  // An expired or unknown listen is answered as "waiting" with a long
  // interval: the client's dialog only clears its pending query on a waiting
  // or confirmed reply, and could not be closed after any other answer.
  QRSQryWaitReply wait = NewReply<QRSQryWaitReply>();
  if (poll.state == ListenState::Waiting) {
    wait.unread = kListenStatusWaiting;
    wait.nextQuerySeconds = static_cast<int32_t>(m_config.qrPollSeconds);
  } else {
    wait.unread = poll.state == ListenState::Expired ? kListenStatusExpired : kListenStatusUnknown;
    wait.nextQuerySeconds = static_cast<int32_t>(m_config.qrDeadPollSeconds);
    LogLine(m_log, LogLevel::Debug, "qr_dead_listen")
        .Str("peer", peer.text)
        .Int("listen_id", r.listenId)
        .Int("status", wait.unread);
  }
  return ToMessage(wait);
}

Answer AccountService::OrderConfig(const QROCfgRequest& r, const Peer& peer) {
  // The request carries no token, so it may name anybody: each one that can
  // open an order counts against its address. Over budget, the prices come
  // without an order, as for an unknown user.
  Refusal refusal = m_admission.AdmitOrder(peer.key);
  Offer offer;
  if (refusal == Refusal::None) {
    offer = m_store.OfferFor(r.value);
  } else {
    ++m_stats.throttledOrders;
    offer.prices = m_store.GetPrices();
  }
  QROCfgReply reply = NewReply<QROCfgReply>();
  reply.amount0 = offer.prices.monthly;
  reply.amount1 = offer.prices.yearly;
  PutText(reply.text1, sizeof(reply.text1), m_config.orderText1.c_str());
  PutText(reply.text2, sizeof(reply.text2), m_config.orderText2.c_str());
  if (offer.serial != 0) {
    reply.orderValue = offer.value;
    PutText(reply.orderPrefix, sizeof(reply.orderPrefix), OrderPrefix(m_config.orderHead, offer.serial).c_str());
  }
  if (refusal != Refusal::None) return Throttled("order_offer", refusal, peer, ToMessage(reply));
  LogLine(m_log, LogLevel::Info, "order_offer")
      .Str("peer", peer.text)
      .Int("user_id", r.value)
      .Int("serial", offer.serial);
  return ToMessage(reply);
}

Message AccountService::PaymentState(const QRIpnQryRequest& r) {
  OrderState state = r.value > 0 ? m_store.OrderStateOf(r.value) : OrderState::Unknown;
  QRIpnQryReply reply = NewReply<QRIpnQryReply>();
  reply.paymentState = static_cast<int32_t>(state);
  // Only an open order is worth asking about again; 0 stops the client.
  reply.nextQuerySeconds = state == OrderState::Open ? static_cast<int32_t>(m_config.payPollSeconds) : 0;
  return ToMessage(reply);
}

}  // namespace vsrv
