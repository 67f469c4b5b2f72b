/*
 * Turns a provider's signed payment notification into an answer and at most one store change. Take
 * finds the provider by name. TakeOne has the adapter verify the body, parses the order number and
 * hands a PaymentNotice to the store's PayByNotice. Refusals go through Refuse, which logs through
 * the repeat filter. Signed payments that match no order go through Unmatched, which records them.
 * AddTo must run after every Add, since it makes one POST route for each provider already in the
 * map; each route is served on a worker and turns an exception into a 500.
 */
#include "server/web/NotifyEndpoint.h"

#include "server/Admin.h"

namespace vsrv {
namespace web {

NotifyEndpoint::NotifyEndpoint(Store& store, Logger& log, std::string currency, LogRepeats* repeats)
    : m_store(store), m_log(log), m_repeats(repeats), m_currency(std::move(currency)) {}

// Providers are keyed by their own name, so adding a second provider with the same name replaces
// and destroys the first.
void NotifyEndpoint::Add(std::unique_ptr<PaymentProvider> provider) {
  std::string name = provider->Name();
  m_providers[name] = std::move(provider);
}

const PaymentProvider* NotifyEndpoint::Find(const std::string& name) const {
  auto it = m_providers.find(name);
  return it == m_providers.end() ? nullptr : it->second.get();
}

NoticeAnswer NotifyEndpoint::Refuse(const PaymentProvider& provider, int status, const char* reason, const From& from,
                                    const NoticeFact* fact) {
  // Filtered by reason too: a flood of one kind hides none of the others.
  std::string kind = std::string("payment_notice_refused:") + reason;
  // The filter is asked with a kind that carries the reason, plus the client address, so
  // "payment_notice_refused:bad_signature" from one address is counted apart from
  // "payment_notice_refused:too_old". When the filter drops the line, the caller still gets the
  // same answer.
  if (m_repeats && !m_repeats->Admit(LogLevel::Warn, kind.c_str(), from.address)) {
    return NoticeAnswer{status, reason, reason};
  }
  LogLine line(m_log, LogLevel::Warn, "payment_notice_refused");
  line.Str("provider", provider.Name())
      .Str("reason", reason)
      .Str("peer", from.peer)
      .Bool("sandbox", provider.Sandbox());
  // Refusals without a fact (size, signature, clock, form) log no notice or order, because nothing
  // of those bodies was accepted.
  if (fact) line.Str("notice", fact->noticeId).Str("order", fact->orderNumber);
  return NoticeAnswer{status, reason, reason};
}

NoticeAnswer NotifyEndpoint::Unmatched(const PaymentProvider& provider, const NoticeFact& fact, const char* why,
                                       const From& from) {
  bool conflict = std::string(why) == "conflict";
  // Sandbox payments are tests anyone with a pay page may run: they are
  // refused as before and leave no row.
  if (provider.Sandbox()) {
    // Only "conflict" keeps its own 409. Both "no_order" and "value_mismatch" become 404
    // unknown_order, and no unmatched row is written.
    return conflict ? Refuse(provider, 409, "conflict", from, &fact)
                    : Refuse(provider, 404, "unknown_order", from, &fact);
  }
  UnmatchedPayment payment;
  payment.provider = provider.Name();
  payment.noticeId = fact.noticeId;
  payment.txn = fact.txn;
  payment.orderNumber = fact.orderNumber;
  payment.amount = fact.amount;
  payment.currency = fact.currency;
  payment.why = why;
  // The store's answer is only logged, as `new`; a first record and a repeated one get the same
  // reply below.
  bool added = m_store.RecordUnmatched(payment);
  // Signed by the provider, so not at anyone's rate: every one is logged,
  // as a taken payment is.
  LogLine(m_log, LogLevel::Warn, "payment_unmatched")
      .Str("provider", provider.Name())
      .Str("why", why)
      .Str("notice", fact.noticeId)
      .Str("order", fact.orderNumber)
      .Int("amount", fact.amount)
      .Str("currency", fact.currency)
      .Str("txn", fact.txn)
      .Bool("new", added)
      .Str("peer", from.peer);
  // Money was taken: the provider is told it was recorded, so it stops
  // re-sending, except for a reused id, which it must hear about.
  if (conflict) return NoticeAnswer{409, "conflict", "conflict"};
  return NoticeAnswer{200, kRecordedBody, "unmatched"};
}

NoticeAnswer NotifyEndpoint::Take(const std::string& providerName, const NoticeRequest& request,
                                  const std::string& peer, const std::string& address) {
  const PaymentProvider* provider = Find(providerName);
  if (!provider) return NoticeAnswer{404, "unknown provider", "unknown_provider"};
  // An empty address falls back to the peer text, so the repeat filter always has a key.
  NoticeAnswer answer = TakeOne(*provider, request, From{peer, address.empty() ? peer : address});
  // Counted under the provider's name and the answer's reason. An unknown provider returns earlier
  // and is not counted.
  if (m_metrics) m_metrics->Notice(provider->Name(), answer.reason);
  return answer;
}

NoticeAnswer NotifyEndpoint::TakeOne(const PaymentProvider& one, const NoticeRequest& request, const From& from) {
  const PaymentProvider* provider = &one;
  NoticeFact fact;
  NoticeRefusal refusal =
      request.body.size() > kMaxNoticeBody ? NoticeRefusal::TooLarge : provider->Verify(request, m_store.Now(), &fact);
  switch (refusal) {
    case NoticeRefusal::None:
      break;
    case NoticeRefusal::TooLarge:
      return Refuse(*provider, 413, RefusalName(refusal), from, nullptr);
    case NoticeRefusal::BadSignature:
    case NoticeRefusal::TooOld:
    case NoticeRefusal::InFuture:
      // Signature and clock failures share 401, while Malformed gets 400 and TooLarge gets 413, so
      // the status tells which kind of check failed.
      return Refuse(*provider, 401, RefusalName(refusal), from, nullptr);
    case NoticeRefusal::Malformed:
      return Refuse(*provider, 400, RefusalName(refusal), from, nullptr);
  }
  // Only a whole order number (serial, plan letter and check value) names
  // an order here: a bare serial could be guessed.
  auto order = ParseOrderNumber(fact.orderNumber);
  // A signed notice whose order number lacks the plan letter or check value still means money was
  // taken, so it is recorded as unmatched rather than refused.
  if (!order || !order->plan || !order->value) return Unmatched(*provider, fact, "no_order", from);
  // Checked before the store is called, so a wrong currency never reaches PayByNotice.
  if (fact.currency != m_currency) return Refuse(*provider, 422, "currency_mismatch", from, &fact);

  PaymentNotice notice;
  notice.provider = provider->Name();
  notice.noticeId = fact.noticeId;
  notice.serial = order->serial;
  notice.plan = *order->plan;
  notice.value = *order->value;
  notice.amount = fact.amount;
  notice.currency = fact.currency;
  notice.txn = fact.txn;
  notice.sandbox = provider->Sandbox();
  // PayByNotice applies the pay-once rule, and its result picks the branch below.
  NoticeResult result = m_store.PayByNotice(notice);
  const char* outcome = nullptr;
  switch (result) {
    case NoticeResult::NoOrder:
      return Unmatched(*provider, fact, "no_order", from);
    case NoticeResult::ValueMismatch:
      return Unmatched(*provider, fact, "value_mismatch", from);
    case NoticeResult::Conflict:
      return Unmatched(*provider, fact, "conflict", from);
    case NoticeResult::AmountMismatch:
      // An amount that differs is a refusal, not an unmatched record.
      return Refuse(*provider, 422, "amount_mismatch", from, &fact);
    case NoticeResult::Paid:
      outcome = "paid";
      break;
    // Already-paid and duplicate notices succeed just like a new payment, with the provider's own
    // acknowledgement.
    case NoticeResult::AlreadyPaid:
      outcome = "already_paid";
      break;
    case NoticeResult::Duplicate:
      outcome = "duplicate";
      break;
  }
  LogLine(m_log, LogLevel::Info, "payment_notice")
      .Str("provider", provider->Name())
      .Str("outcome", outcome)
      .Str("notice", fact.noticeId)
      .Int("serial", order->serial)
      .Int("plan", *order->plan)
      .Int("amount", fact.amount)
      .Str("currency", fact.currency)
      .Str("txn", fact.txn)
      .Bool("sandbox", provider->Sandbox())
      .Str("peer", from.peer);
  // The provider chooses the status and body it expects on success; the reason kept for metrics is
  // the outcome.
  auto ack = provider->Acknowledgement();
  return NoticeAnswer{ack.first, ack.second, outcome};
}

void NotifyEndpoint::AddTo(WebRouter& router, WorkPools& pools) {
  if (!m_repeats) {
    // Made only when no filter was passed in, so Refuse can always call through m_repeats.
    m_ownRepeats = std::make_unique<LogRepeats>(m_log, 0);
    m_repeats = m_ownRepeats.get();
  }
  m_workers = std::make_unique<WorkerGate>(pools, kWorkWaiting);
  // A provider reads a status and a short text, not a page.
  PipelineContext pipe{m_log, *m_repeats, "web", [](const WebRequest&, int status, const std::string& key) {
                         WebResponse response;
                         response.status = status;
                         response.contentType = "text/plain; charset=utf-8";
                         response.html = key;
                         return response;
                       }};
  // The map is walked now, so a provider added after AddTo gets no route.
  for (const auto& entry : m_providers) {
    // Copied, so each route's lambda keeps its own name after the loop moves on.
    std::string name = entry.first;
    router.Add("POST", "/notify/" + name,
               Serve({OnWorker(pipe, *m_workers)}, [this, name](const CallPtr& call, const Reply& reply) {
                 const WebRequest& request = call->request;
                 WebResponse response;
                 response.contentType = "text/plain; charset=utf-8";
                 try {
                   NoticeRequest notice{request.headers, request.body};
                   NoticeAnswer answer = Take(name, notice, request.client.text, request.client.address);
                   response.status = answer.status;
                   response.html = answer.body;
                 } catch (const std::exception& e) {
                   LogLine(m_log, LogLevel::Error, "payment_notice_failed").Str("provider", name).Str("what", e.what());
                   if (m_metrics) m_metrics->Notice(name, "error");
                   response.status = 500;
                   response.html = "error";
                 }
                 reply(std::move(response));
               }));
  }
}

}  // namespace web
}  // namespace vsrv
