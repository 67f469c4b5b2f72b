#pragma once
// The routes an operator's monitoring reads, on any web front:
//   GET /metrics  the server's metrics in the Prometheus text format, for
//                 clients in the configured networks only (everyone else,
//                 and a request through a trusted proxy that names no
//                 client, gets the page every unknown path gets);
//   GET /livez    200 while the process serves HTTP at all;
//   GET /readyz   200 when the database answers a query within a short
//                 time, 503 otherwise.

#include <asio.hpp>

#include <chrono>
#include <memory>

#include "server/ClientAddress.h"
#include "server/Database.h"
#include "server/Metrics.h"
#include "server/WorkPools.h"
#include "server/web/Pages.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

struct MonitorContext {
  Database& database;
  Metrics& metrics;
  WorkPools& pools;
  asio::io_context& io;
  const Pages& pages;
};

class MonitorRoutes {
public:
  // `metricsFrom`: who may read /metrics; `proxies`: the fronts' trusted
  // proxies, which are never taken for the client.
  MonitorRoutes(const MonitorContext& context, NetworkList metricsFrom, NetworkList proxies,
                std::chrono::milliseconds readyTimeout = std::chrono::milliseconds(2000));
  ~MonitorRoutes();
  MonitorRoutes(const MonitorRoutes&) = delete;
  MonitorRoutes& operator=(const MonitorRoutes&) = delete;

  void AddTo(WebRouter& router);

  struct Probe;

private:
  void Metrics(const WebRequest& request, Reply reply);
  void Ready(Reply reply);

  MonitorContext m_context;
  NetworkList m_metricsFrom;
  NetworkList m_proxies;
  std::chrono::milliseconds m_readyTimeout;
  std::shared_ptr<Probe> m_probe;
};

}  // namespace web
}  // namespace vsrv
