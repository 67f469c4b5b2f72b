#pragma once
// The buyer's side of renewal on the web front: the pay page the payment
// code leads to (GET /PATH?tnox=ORDER) with its one button to the payment
// provider, and the sandbox provider's own checkout page (Pay / Decline),
// whose Pay signs a notification as an outside provider would and hands it
// to the notify path in process: no request to the server's own port, and
// nothing that waits on another pool.

#include "server/Config.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Store.h"
#include "server/WorkPools.h"
#include "server/web/Csrf.h"
#include "server/web/NotifyEndpoint.h"
#include "server/web/Pipeline.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

struct PayContext {
  Store& store;
  Logger& log;
  LogRepeats& repeats;
  WorkPools& pools;
  const Pages& pages;
  NotifyEndpoint& notify;
};

class PayPages {
public:
  PayPages(const PayContext& context, const ServerConfig& config);
  void AddTo(WebRouter& router);

private:
  void Show(const CallPtr& call, const Reply& reply);
  void Checkout(const WebRequest& request, const Reply& reply);
  void CheckoutAnswer(const CallPtr& call, const Reply& reply);
  WebResponse Message(const WebRequest& request, int status, const std::string& key);
  const PaymentProvider* Provider() const;

  PayContext m_context;
  const ServerConfig& m_config;
  CsrfGuard m_csrf;
  PipelineContext m_pipe;
  WorkerGate m_workers;
};

// "19.90" from 1990.
std::string FormatAmount(int64_t hundredths);

}  // namespace web
}  // namespace vsrv
