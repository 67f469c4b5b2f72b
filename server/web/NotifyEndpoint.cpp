#include "server/web/NotifyEndpoint.h"

#include <asio/post.hpp>

#include "server/Admin.h"

namespace vsrv {
namespace web {

NotifyEndpoint::NotifyEndpoint(Store& store, Logger& log, std::string currency)
    : m_store(store), m_log(log), m_currency(std::move(currency)) {}

void NotifyEndpoint::Add(std::unique_ptr<PaymentProvider> provider) {
  std::string name = provider->Name();
  m_providers[name] = std::move(provider);
}

const PaymentProvider* NotifyEndpoint::Find(const std::string& name) const {
  auto it = m_providers.find(name);
  return it == m_providers.end() ? nullptr : it->second.get();
}

NoticeAnswer NotifyEndpoint::Refuse(const PaymentProvider& provider, int status, const char* reason,
                                    const std::string& peer, const NoticeFact* fact) {
  LogLine line(m_log, LogLevel::Warn, "payment_notice_refused");
  line.Str("provider", provider.Name()).Str("reason", reason).Str("peer", peer).Bool("sandbox", provider.Sandbox());
  if (fact) line.Str("notice", fact->noticeId).Str("order", fact->orderNumber);
  return NoticeAnswer{status, reason, reason};
}

NoticeAnswer NotifyEndpoint::Take(const std::string& providerName, const NoticeRequest& request,
                                  const std::string& peer) {
  const PaymentProvider* provider = Find(providerName);
  if (!provider) return NoticeAnswer{404, "unknown provider", "unknown_provider"};
  NoticeAnswer answer = TakeOne(*provider, request, peer);
  if (m_metrics) m_metrics->Notice(provider->Name(), answer.reason);
  return answer;
}

NoticeAnswer NotifyEndpoint::TakeOne(const PaymentProvider& one, const NoticeRequest& request,
                                     const std::string& peer) {
  const PaymentProvider* provider = &one;
  NoticeFact fact;
  NoticeRefusal refusal =
      request.body.size() > kMaxNoticeBody ? NoticeRefusal::TooLarge : provider->Verify(request, m_store.Now(), &fact);
  switch (refusal) {
    case NoticeRefusal::None:
      break;
    case NoticeRefusal::TooLarge:
      return Refuse(*provider, 413, RefusalName(refusal), peer, nullptr);
    case NoticeRefusal::BadSignature:
    case NoticeRefusal::TooOld:
    case NoticeRefusal::InFuture:
      return Refuse(*provider, 401, RefusalName(refusal), peer, nullptr);
    case NoticeRefusal::Malformed:
      return Refuse(*provider, 400, RefusalName(refusal), peer, nullptr);
  }
  // Only a whole order number (serial, plan letter and check value) names
  // an order here: a bare serial could be guessed.
  auto order = ParseOrderNumber(fact.orderNumber);
  if (!order || !order->plan || !order->value) return Refuse(*provider, 404, "unknown_order", peer, &fact);
  if (fact.currency != m_currency) return Refuse(*provider, 422, "currency_mismatch", peer, &fact);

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
  NoticeResult result = m_store.PayByNotice(notice);
  const char* outcome = nullptr;
  switch (result) {
    case NoticeResult::NoOrder:
    case NoticeResult::ValueMismatch:
      return Refuse(*provider, 404, "unknown_order", peer, &fact);
    case NoticeResult::AmountMismatch:
      return Refuse(*provider, 422, "amount_mismatch", peer, &fact);
    case NoticeResult::Paid:
      outcome = "paid";
      break;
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
      .Str("peer", peer);
  auto ack = provider->Acknowledgement();
  return NoticeAnswer{ack.first, ack.second, outcome};
}

void NotifyEndpoint::AddTo(WebRouter& router, WorkPools& pools) {
  for (const auto& entry : m_providers) {
    std::string name = entry.first;
    router.Add("POST", "/notify/" + name, [this, &pools, name](const WebRequest& request, Reply reply) {
      asio::post(pools.Cheap(), [this, &pools, name, request, reply] {
        WebResponse response;
        response.contentType = "text/plain; charset=utf-8";
        if (pools.Abandoned()) {
          response.status = 503;
          response.html = "busy";
          return reply(std::move(response));
        }
        try {
          NoticeRequest notice{request.headers, request.body};
          NoticeAnswer answer = Take(name, notice, request.client.text);
          response.status = answer.status;
          response.html = answer.body;
        } catch (const std::exception& e) {
          LogLine(m_log, LogLevel::Error, "payment_notice_failed").Str("provider", name).Str("what", e.what());
          if (m_metrics) m_metrics->Notice(name, "error");
          response.status = 500;
          response.html = "error";
        }
        reply(std::move(response));
      });
    });
  }
}

}  // namespace web
}  // namespace vsrv
