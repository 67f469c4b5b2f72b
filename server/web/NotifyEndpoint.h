#pragma once
// POST /notify/NAME: a payment provider tells the server an order was paid.
// The provider's adapter verifies the notification; here its order is
// matched (it must exist, and amount and currency must be what the order
// is offered at) and paid once through the store's pay-once rule. Every
// refusal is a 4xx and a log line naming the reason, and changes nothing;
// anyone can send one, so those lines go through the repeat filter. A
// signed payment for no order of ours (purged, another application's, or a
// reused notification id) is never thrown away: it is recorded as unmatched
// for an operator to credit.

#include <map>
#include <memory>
#include <string>

#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Metrics.h"
#include "server/Store.h"
#include "server/WorkPools.h"
#include "server/web/PaymentProviders.h"
#include "server/web/Pipeline.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

// The body of the 200 for a payment that matched no order here, recorded
// for an operator to credit.
constexpr const char* kRecordedBody = "recorded";

struct NoticeAnswer {
  int status = 0;
  std::string body;
  std::string reason;  // "paid", "duplicate", "already_paid", "unmatched", or why it was refused
};

class NotifyEndpoint {
public:
  // `repeats`: the filter refusal lines pass; none writes every one.
  NotifyEndpoint(Store& store, Logger& log, std::string currency, LogRepeats* repeats = nullptr);
  void Add(std::unique_ptr<PaymentProvider> provider);
  const PaymentProvider* Find(const std::string& name) const;
  const std::string& Currency() const { return m_currency; }

  // Counts every outcome there from now on.
  void CountIn(Metrics* metrics) { m_metrics = metrics; }
  // Takes one notification in, synchronously (store work: call it on a
  // worker). `peer` is logged; `address` keys the repeat filter (the peer
  // when empty).
  NoticeAnswer Take(const std::string& providerName, const NoticeRequest& request, const std::string& peer,
                    const std::string& address = std::string());
  // One route per provider, served on the cheap workers.
  void AddTo(WebRouter& router, WorkPools& pools);

private:
  struct From {
    const std::string& peer;
    const std::string& address;
  };
  NoticeAnswer TakeOne(const PaymentProvider& provider, const NoticeRequest& request, const From& from);
  NoticeAnswer Refuse(const PaymentProvider& provider, int status, const char* reason, const From& from,
                      const NoticeFact* fact);
  // Records a validly signed payment that paid no order here.
  NoticeAnswer Unmatched(const PaymentProvider& provider, const NoticeFact& fact, const char* why, const From& from);

  Store& m_store;
  Logger& m_log;
  LogRepeats* m_repeats;
  std::unique_ptr<LogRepeats> m_ownRepeats;  // writes every line: when none was given
  std::unique_ptr<WorkerGate> m_workers;
  std::string m_currency;
  std::map<std::string, std::unique_ptr<PaymentProvider>> m_providers;
  Metrics* m_metrics = nullptr;
};

}  // namespace web
}  // namespace vsrv
