#pragma once
// The web front: the HTTP(S) port that phones reach after scanning a code,
// on the server's own Asio context. It owns what every page shares: the
// limits on connections, request sizes and slow clients, who the client is
// (behind a trusted reverse proxy), the security headers, and the pages for
// requests it refuses. What a path does is a Handler in a WebRouter.

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/ClientAddress.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Metrics.h"
#include "server/web/Pages.h"
#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

// Request line and headers are refused beyond these (the connection is
// closed without an answer: the HTTP parser stops reading it) ...
constexpr size_t kMaxRequestTarget = 8192;
constexpr size_t kMaxHeaderBytes = 8192;
constexpr size_t kMaxHeaderCount = 64;
constexpr size_t kMaxReadBody = 65536;
// ... and these larger than what a page ever sends get a 400 page.
constexpr size_t kMaxTarget = 2048;
constexpr size_t kMaxBody = 4096;

struct WebRequest {
  std::string method;                                        // GET or POST
  std::string path;                                          // decoded
  std::string query;                                         // raw, after '?'
  std::string body;                                          // form body of a POST
  std::string cookie;                                        // the Cookie header
  std::vector<std::pair<std::string, std::string>> headers;  // of a POST: every header, names in lower case
  Language language = Language::Zh;
  Peer client;  // the address limits and logs see (behind a trusted proxy: the proxy's client)
};

struct WebResponse {
  int status = 200;
  std::string html;                                          // the body (a page); empty with a redirect
  std::string contentType;                                   // of the body; empty: an HTML page
  std::string location;                                      // a 303 to here when set
  std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie ...
};

// Answers a request exactly once, from any thread.
using Reply = std::function<void(WebResponse)>;
using Handler = std::function<void(const WebRequest&, Reply)>;

class WebRouter {
public:
  void Add(const std::string& method, const std::string& path, Handler handler);
  // Null when nothing serves it; `pathKnown` says whether another method would.
  const Handler* Find(const std::string& method, const std::string& path, bool* pathKnown) const;

private:
  struct Route {
    std::string method, path;
    Handler handler;
  };
  std::vector<Route> m_routes;
};

struct WebFrontSettings {
  int maxConnections = 256;
  int maxPerAddress = 16;                          // per client address; 0: no cap; proxies are not capped
  std::chrono::milliseconds requestTimeout{5000};  // the whole request must arrive, and the reply leave, within this
  std::chrono::milliseconds handleTimeout{60000};  // a page's own work (hash queue included)
  std::string tlsCert, tlsKey;                     // HTTPS when both are set
  std::string formActions;                         // origins forms may post or be sent on to, besides 'self'
};

class WebFront {
public:
  WebFront(asio::io_context& io, const WebFrontSettings& settings, const NetworkList& proxies, const Pages& pages,
           Logger& log, LogRepeats& repeats, WebRouter router);
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // Counts every answer in `metrics` as requests of `service`, by route
  // and status; before Open.
  void CountIn(Metrics* metrics, const char* service);
  // Binds; throws std::exception with the reason when it cannot.
  void Open(const asio::ip::address& address, uint16_t port);
  uint16_t Port() const { return m_port; }
  // Stops accepting; on the context's thread.
  void Close();
  // Connections open now.
  int Active() const;
  int64_t Refused() const;

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
  uint16_t m_port = 0;
};

}  // namespace web
}  // namespace vsrv
