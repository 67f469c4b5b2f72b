/*
 * Adapts the account and version services' end-of-request callbacks to entries of one list of open
 * host requests. AddAccount or AddVersion registers an entry before the request goes out, gives it
 * the next serial and lets the session start its sweep timer. The service's callback reaches
 * Finish, which removes the entry, turns an empty answer or a cancellation into the library's
 * result codes and calls the host's procedure. Sweep answers entries the service no longer holds,
 * CancelAll empties the list, and Discard removes one entry without any call to the host.
 */
#include "capi/PendingReplies.h"

#include <algorithm>

#include "capi/Session.h"

namespace capi {

namespace {

class AccountReply final : public PendingReply, public IASNSink {
public:
  using PendingReply::PendingReply;
  bool Held() const override { return AppSvc::HoldsSink(this) != 0; }
  void Forget() override { AppSvc::ForgetSink(this); }
  // Discard compares against the address the service was given, which is the IASNSink base; with
  // two bases it may differ from the PendingReply address.
  const void* Sink() const override { return static_cast<const IASNSink*>(this); }
  void EndOfASR(int kind, int code, int result) override { m_owner.Finish(this, kind, code, result); }
};

class VersionReply final : public PendingReply, public IVSNSink {
public:
  using PendingReply::PendingReply;
  bool Held() const override { return VerSvc::HoldsSink(this) != 0; }
  void Forget() override { VerSvc::ForgetSink(this); }
  const void* Sink() const override { return static_cast<const IVSNSink*>(this); }
  void EndOfVSR(int kind, int code, int result) override { m_owner.Finish(this, kind, code, result); }
};

}  // namespace

IASNSink* PendingReplies::AddAccount(int kind, VomsaReplyProc proc, void* context, bool track) {
  // With no procedure and no tracking nothing is registered, and the service receives a null sink.
  if (!proc && !track) return nullptr;
  auto reply = std::make_unique<AccountReply>(*this, kind, proc, context);
  IASNSink* sink = reply.get();
  Add(std::move(reply));
  return sink;
}

IVSNSink* PendingReplies::AddVersion(VomsaReplyProc proc, void* context) {
  if (!proc) return nullptr;
  auto reply = std::make_unique<VersionReply>(*this, VOMSA_KIND_VERSION, proc, context);
  IVSNSink* sink = reply.get();
  Add(std::move(reply));
  return sink;
}

void PendingReplies::Add(std::unique_ptr<PendingReply> reply) {
  reply->SetSerial(m_nextSerial++);
  m_open.push_back(std::move(reply));
  m_session.UpdateSweepTimer();
}

void PendingReplies::Finish(PendingReply* reply, int kind, int code, int result) {
  auto it = std::find_if(m_open.begin(), m_open.end(), [reply](const auto& open) { return open.get() == reply; });
  if (it == m_open.end()) return;
  // Ownership moves out before the erase, so the entry outlives the host's procedure, which may
  // itself add or end requests.
  std::unique_ptr<PendingReply> done = std::move(*it);
  m_open.erase(it);
  m_session.UpdateSweepTimer();
  // A connection that closed without a reply reaches the sink as an empty
  // message (kind and code 0).
  if (kind == 0 && code == 0) {
    kind = done->Kind();
    code = VOMSA_CODE_NONE;
    result = VOMSA_RESULT_UNDELIVERED;
  }
  // Checked after the empty case, so a cancellation overrides both a real answer and an
  // undelivered one.
  if (done->Cancelled()) {
    kind = done->Kind();
    code = VOMSA_CODE_NONE;
    result = VOMSA_RESULT_CANCELLED;
  }
  if (done->Proc()) m_session.CallReply(done->Proc(), done->Context(), kind, code, result);
}

void PendingReplies::Sweep() {
  // The host's procedures may send or end requests: decide first, then answer
  // those still open (by serial: a new request may reuse an address).
  std::vector<unsigned long> dropped;
  for (const auto& open : m_open) {
    if (!open->Held()) dropped.push_back(open->Serial());
  }
  // The first pass only collects serials, because each Finish may change the list through the
  // host's procedure.
  for (unsigned long serial : dropped) {
    auto it = std::find_if(m_open.begin(), m_open.end(), [serial](const auto& o) { return o->Serial() == serial; });
    if (it != m_open.end()) Finish(it->get(), (*it)->Kind(), VOMSA_CODE_NONE, VOMSA_RESULT_UNDELIVERED);
  }
}

void PendingReplies::CancelAll() {
  // Each Finish removes the front entry, so the loop ends, and requests added by a procedure
  // meanwhile are cancelled too.
  while (!m_open.empty()) {
    PendingReply* reply = m_open.front().get();
    Finish(reply, reply->Kind(), VOMSA_CODE_NONE, VOMSA_RESULT_CANCELLED);
  }
}

bool PendingReplies::Has(int kind) const {
  return std::any_of(m_open.begin(), m_open.end(), [kind](const auto& open) { return open->Kind() == kind; });
}

void PendingReplies::CancelKind(int kind) {
  // Only marks the entries; the host hears VOMSA_RESULT_CANCELLED when their answer or the sweep
  // comes.
  for (const auto& open : m_open) {
    if (open->Kind() == kind) open->Cancel();
  }
}

void PendingReplies::Discard(const void* sink) {
  if (!sink) return;
  auto it = std::find_if(m_open.begin(), m_open.end(), [sink](const auto& open) { return open->Sink() == sink; });
  if (it == m_open.end()) return;
  (*it)->Forget();
  m_open.erase(it);
  m_session.UpdateSweepTimer();
}

}  // namespace capi
