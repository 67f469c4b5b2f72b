#pragma once
// Requests the host sent through the C interface with a reply procedure.
// Each is answered exactly once: by its reply, by "undelivered" when the
// service dropped it (no server reachable, no reply), or by "cancelled" when
// the library stops first.

#include <windows.h>

#include <memory>
#include <vector>

#include "vomsa/Services.h"
#include "vomsa/VomsaC.h"

namespace capi {

class Session;
class PendingReplies;

class PendingReply {
public:
  PendingReply(PendingReplies& owner, int kind, VomsaReplyProc proc, void* context)
      : m_owner(owner), m_kind(kind), m_proc(proc), m_context(context) {}
  virtual ~PendingReply() = default;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Whether the service still carries the request.
  virtual bool Held() const = 0;
  // Makes the service forget the sink: no reply reaches it any more.
  virtual void Forget() = 0;
  // The sink as the service knows it.
  virtual const void* Sink() const = 0;

  int Kind() const { return m_kind; }
  unsigned long Serial() const { return m_serial; }
  void SetSerial(unsigned long serial) { m_serial = serial; }
  VomsaReplyProc Proc() const { return m_proc; }
  void* Context() const { return m_context; }
  // A sign-out came after the request: whatever the server says, the host
  // hears VOMSA_RESULT_CANCELLED.
  bool Cancelled() const { return m_cancelled; }
  void Cancel() { m_cancelled = true; }

protected:
  PendingReplies& m_owner;

private:
  int m_kind;
  unsigned long m_serial = 0;
  bool m_cancelled = false;
  VomsaReplyProc m_proc;
  void* m_context;
};

class PendingReplies {
public:
  explicit PendingReplies(Session& session) : m_session(session) {}
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;

  // The sink to hand to the account or the version service: registered
  // before the request goes out, null when the host wants no reply (unless
  // the interface itself follows the request: track).
  IASNSink* AddAccount(int kind, VomsaReplyProc proc, void* context, bool track = false);
  IVSNSink* AddVersion(VomsaReplyProc proc, void* context);

  // A reply (or the engine's empty answer of a connection without one).
  void Finish(PendingReply* reply, int kind, int code, int result);
  // Answers the requests the services no longer carry.
  void Sweep();
  // Answers every open request with VOMSA_RESULT_CANCELLED.
  void CancelAll();
  // Drops a sink whose request did not go out, without a reply.
  void Discard(const void* sink);
  bool Empty() const { return m_open.empty(); }
  // Whether a request of this kind is open.
  bool Has(int kind) const;
  // Marks the open requests of this kind as cancelled (see PendingReply).
  void CancelKind(int kind);

private:
  void Add(std::unique_ptr<PendingReply> reply);

  Session& m_session;
  std::vector<std::unique_ptr<PendingReply>> m_open;
  unsigned long m_nextSerial = 1;
};

}  // namespace capi
