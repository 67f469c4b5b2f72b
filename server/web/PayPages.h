#pragma once
// The buyer's side of renewal on the web front: the pay page the payment
// code leads to (GET /PATH?tnox=ORDER) with its one button to the payment
// provider, and the sandbox provider's own checkout page (Pay / Decline),
// whose Pay sends the signed notification to /notify/sandbox over HTTP, as
// an outside provider would.

#include <asio.hpp>

#include <functional>

#include "server/Config.h"
#include "server/Log.h"
#include "server/Store.h"
#include "server/WorkPools.h"
#include "server/web/Csrf.h"
#include "server/web/NotifyEndpoint.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

struct PayContext {
  Store& store;
  Logger& log;
  WorkPools& pools;
  const Pages& pages;
  const NotifyEndpoint& notify;
};

class PayPages {
public:
  // `webPort` gives the port the web front listens on, once it does.
  PayPages(const PayContext& context, const ServerConfig& config, std::function<uint16_t()> webPort);
  void AddTo(WebRouter& router);

private:
  void Show(const WebRequest& request, Reply reply);
  void Checkout(const WebRequest& request, Reply reply);
  void CheckoutAnswer(const WebRequest& request, Reply reply);
  WebResponse Message(const WebRequest& request, int status, const std::string& key);
  const PaymentProvider* Provider() const;

  PayContext m_context;
  const ServerConfig& m_config;
  std::function<uint16_t()> m_webPort;
  CsrfGuard m_csrf;
};

// "19.90" from 1990.
std::string FormatAmount(int64_t hundredths);
// Sends one signed notification to the web front's own /notify/sandbox; the
// HTTP status, or 0 when it could not be sent.
int SendNotice(uint16_t port, bool tls, const std::string& path, const std::string& timestamp,
               const std::string& signature, const std::string& body);

}  // namespace web
}  // namespace vsrv
