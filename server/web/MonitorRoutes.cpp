#include "server/web/MonitorRoutes.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <mutex>
#include <vector>

namespace vsrv {
namespace web {

namespace {

WebResponse Text(int status, std::string body) {
  WebResponse response;
  response.status = status;
  response.html = std::move(body);
  response.contentType = "text/plain; charset=utf-8";
  return response;
}

}  // namespace

// One database check at a time, whoever asks: the answer of the check in
// flight goes to everybody waiting for it, so that probes (or a flood of
// them) never hold more than one connection and one worker, even while the
// database hangs.
struct MonitorRoutes::Probe {
  Database& database;
  std::mutex mutex;
  bool running = false;
  std::vector<std::function<void(bool)>> waiting;

  explicit Probe(Database& db) : database(db) {}

  static void Check(const std::shared_ptr<Probe>& self, WorkPools& pools, std::function<void(bool)> done) {
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->waiting.push_back(std::move(done));
      if (self->running) return;
      self->running = true;
    }
    pools.PostWebCheap([self] {
      bool ok = false;
      try {
        auto lease = self->database.Acquire();
        // A table of ours, so that the query reaches the data (a bare
        // SELECT 1 would not touch an SQLite file).
        lease->Query("SELECT count(*) FROM schema_migrations");
        ok = true;
      } catch (const std::exception&) {
        ok = false;
      }
      std::vector<std::function<void(bool)>> answer;
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        answer.swap(self->waiting);
        self->running = false;
      }
      for (auto& f : answer) f(ok);
    });
  }
};

MonitorRoutes::MonitorRoutes(const MonitorContext& context, NetworkList metricsFrom, NetworkList proxies,
                             std::chrono::milliseconds readyTimeout)
    : m_context(context), m_metricsFrom(std::move(metricsFrom)), m_proxies(std::move(proxies)),
      m_readyTimeout(readyTimeout), m_probe(std::make_shared<Probe>(context.database)) {}

MonitorRoutes::~MonitorRoutes() = default;

void MonitorRoutes::AddTo(WebRouter& router) {
  router.Add("GET", "/metrics", [this](const WebRequest& request, Reply reply) { Metrics(request, reply); });
  router.Add("GET", "/livez", [](const WebRequest&, Reply reply) { reply(Text(200, "ok\n")); });
  router.Add("GET", "/readyz", [this](const WebRequest&, Reply reply) { Ready(reply); });
}

void MonitorRoutes::Metrics(const WebRequest& request, Reply reply) {
  // The client as the front sees it: behind a trusted proxy the one it names,
  // so a public proxy in front of the server opens nothing up. A proxy that
  // names nobody leaves the client unknown: refused, as a stranger is.
  asio::error_code ec;
  asio::ip::address client = asio::ip::make_address(request.client.address, ec);
  if (ec || !NamesClient(request.client, m_proxies) || !m_metricsFrom.Contains(client)) {
    WebResponse missing;
    missing.status = 404;
    missing.html = m_context.pages.Message(request.language, "page_missing_title", "page_missing");
    return reply(std::move(missing));
  }
  // The gauges take a few locks; off the sockets' threads.
  m_context.pools.PostWebLight([this, reply] {
    WebResponse response = Text(200, m_context.metrics.Render());
    response.contentType = vsrv::Metrics::kContentType;
    reply(std::move(response));
  });
}

void MonitorRoutes::Ready(Reply reply) {
  // Whichever comes first answers (a Reply answers once): the check, or the
  // timer when the database does not answer in time.
  auto timer = std::make_shared<asio::steady_timer>(m_context.io, m_readyTimeout);
  timer->async_wait([timer, reply](const asio::error_code& error) {
    if (!error) reply(Text(503, "database not answering\n"));
  });
  asio::io_context& io = m_context.io;
  Probe::Check(m_probe, m_context.pools, [&io, timer, reply](bool ok) {
    asio::post(io, [timer] { timer->cancel(); });
    reply(ok ? Text(200, "ok\n") : Text(503, "database not answering\n"));
  });
}

}  // namespace web
}  // namespace vsrv
