#pragma once
// The web front: an HTTP(S) port (the pages phones reach after scanning a
// code, or the operators' console) on the server's own Asio context. It
// owns what every page shares: the connection admission the binary ports
// have too (caps per address and network, eviction of the slowest when
// full, deadlines for the TLS handshake, the header and the body), the
// limits on request sizes, a budget of GETs per client address, who the
// client is (behind a trusted reverse proxy), the security headers, and the
// pages for requests it refuses. What a path does is a Handler in a
// WebRouter.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/ClientAddress.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Metrics.h"
#include "server/web/HttpWire.h"
#include "server/web/Pages.h"
#include "server/web/WebConnection.h"
#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

// Request line and headers are refused beyond these (the connection is
// closed without an answer: the parser stops reading it) ...
constexpr size_t kMaxRequestTarget = 8192;
constexpr size_t kMaxHeaderBytes = 8192;
constexpr size_t kMaxHeaderCount = 64;
constexpr size_t kMaxReadBody = 65536;
// ... and these larger than what a page ever sends get a 400 page.
constexpr size_t kMaxTarget = 2048;
constexpr size_t kMaxBody = 4096;

struct WebRequest {
  std::string method;                                        // GET (HEAD too) or POST
  std::string path;                                          // decoded
  std::map<std::string, std::string> params;                 // the path's {name} segments, decoded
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

// Routes by method and path. A path segment "{name}" matches any one
// non-empty segment, which the handler finds in WebRequest::params; a
// literal route wins over a parameter route of the same shape.
class WebRouter {
public:
  void Add(const std::string& method, const std::string& path, Handler handler);
  // Null when nothing serves it; `pathKnown` says whether another method
  // would. `params` (optional) gets the path's parameters.
  const Handler* Find(const std::string& method, const std::string& path, bool* pathKnown,
                      std::map<std::string, std::string>* params = nullptr) const;
  // The methods some route serves `path` with, "GET, POST" (an Allow header).
  std::string Allowed(const std::string& path) const;

private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    bool literal;  // no parameter segment
    Handler handler;
  };
  static bool Matches(const Route& route, const std::vector<std::string>& segments,
                      std::map<std::string, std::string>* params);
  std::vector<Route> m_routes;
};

struct WebFrontSettings {
  int maxConnections = 256;
  int maxPerAddress = 16;                            // per client address; 0: no cap; proxies are not capped
  int maxPerPrefix = 64;                             // per IPv4 /24, IPv6 /56 and /48; 0: no cap
  std::chrono::milliseconds handshakeTimeout{3000};  // the TLS handshake must be done within this of the connect
  std::chrono::milliseconds firstBytes{2000};        // a request's header must arrive within this
  std::chrono::milliseconds bodyTimeout{1000};       // the rest within this of the header
  std::chrono::milliseconds requestTimeout{5000};    // the whole request must arrive, and the reply leave, within this
  std::chrono::milliseconds handleTimeout{60000};    // a page's own work (hash queue included)
  int64_t getsPerMinute = 120;                       // GETs per client address (also the most saved up); 0: no limit
  std::string tlsCert, tlsKey;                       // HTTPS when both are set
  std::string formActions;                           // origins forms may post or be sent on to, besides 'self'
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
  // Binds and serves; throws std::exception with the reason when it cannot.
  void Open(const asio::ip::address& address, uint16_t port);
  uint16_t Port() const { return m_port; }
  // Stops accepting and closes the connections waiting for their clients;
  // those being answered close after their answer. From any thread.
  void Close();
  // Connections open now.
  int Active() const;
  // Connections refused by a per-address or per-network cap.
  int64_t Refused() const;
  // Connections closed to make room at the overall cap.
  int64_t Shed() const;
  // Answers a request in process, as if it came from `remote` (tests; the
  // port itself is not needed).
  void Serve(const HttpMessage& message, const asio::ip::tcp::endpoint& remote, WebSend send);

  struct Impl;

private:
  std::shared_ptr<Impl> m_impl;
  uint16_t m_port = 0;
};

}  // namespace web
}  // namespace vsrv
