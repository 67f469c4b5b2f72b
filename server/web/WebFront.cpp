/*
 * Routes and answers the requests of one web port and owns its listening side. WebRouter matches
 * paths split on '/' against routes made of literal segments and {name} parameters. Impl::Handle
 * works out the client, through trusted proxies' forwarding headers, then applies size limits,
 * method checks and a per-client GET budget, serves /static/ files itself and hands the rest to
 * the routed handler with a Reply. The Reply from MakeReply answers at most once, adds the content
 * type, security headers and Location, and records metrics. Open builds the shared WebPort and the
 * accept loop; Close stops accepting and closes connections that are waiting.
 */
#include "server/web/WebFront.h"

#include <mutex>

#include "server/AcceptLoop.h"
#include "server/RateLimits.h"

namespace vsrv {
namespace web {

namespace {

// Starting at 1 skips the leading '/': "/a/b" gives {"a","b"}, "/" gives {""}, "/a/" gives
// {"a",""}.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool IsParameter(const std::string& segment) {
  // "{}" is too short and counts as a literal segment.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Entries of the GET budget table.
constexpr size_t kTrackedClients = 65536;

}  // namespace

void WebRouter::Add(const std::string& method, const std::string& path, Handler handler) {
  Route route{method, Segments(path), true, std::move(handler)};
  // A route is literal unless one of its segments is a parameter.
  for (const auto& s : route.segments) route.literal = route.literal && !IsParameter(s);
  m_routes.push_back(std::move(route));
}

bool WebRouter::Matches(const Route& route, const std::vector<std::string>& segments,
                        std::map<std::string, std::string>* params) {
  // Segment counts must match, and a parameter matches exactly one non-empty segment.
  if (route.segments.size() != segments.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = route.segments[i];
    if (IsParameter(want)) {
      if (segments[i].empty()) return false;
      found[want.substr(1, want.size() - 2)] = segments[i];
    } else if (want != segments[i]) {
      return false;
    }
  }
  // params is only written on a full match, so a failed try leaves it untouched.
  if (params) *params = std::move(found);
  return true;
}

const Handler* WebRouter::Find(const std::string& method, const std::string& path, bool* pathKnown,
                               std::map<std::string, std::string>* params) const {
  *pathKnown = false;
  std::vector<std::string> segments = Segments(path);
  // Literal routes first, then parameter routes, each in the order added.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& route : m_routes) {
      // pathKnown turns true when a route fits the path under any method, which lets the caller
      // answer 405 instead of 404; literal routes are tried first, so "/qrlogin/done" wins over a
      // "/qrlogin/{x}" route.
      if (route.literal != (pass == 0) || !Matches(route, segments, nullptr)) continue;
      *pathKnown = true;
      if (route.method != method) continue;
      // The second match runs only for the chosen route, to fill params.
      Matches(route, segments, params);
      return &route.handler;
    }
  }
  return nullptr;
}

std::string WebRouter::Allowed(const std::string& path) const {
  std::vector<std::string> segments = Segments(path);
  std::vector<std::string> methods;
  for (const auto& route : m_routes) {
    if (!Matches(route, segments, nullptr)) continue;
    if (std::find(methods.begin(), methods.end(), route.method) == methods.end()) methods.push_back(route.method);
    // A GET route also allows HEAD, because Handle routes HEAD as GET.
    if (route.method == "GET" && std::find(methods.begin(), methods.end(), "HEAD") == methods.end()) {
      methods.push_back("HEAD");
    }
  }
  std::string out;
  // Example: GET and POST routes on one path give "GET, HEAD, POST".
  for (const auto& m : methods) out += (out.empty() ? "" : ", ") + m;
  return out;
}

struct WebFront::Impl : std::enable_shared_from_this<WebFront::Impl> {
  Impl(asio::io_context& io, const WebFrontSettings& s, const NetworkList& p, const Pages& pg, Logger& l, LogRepeats& r,
       WebRouter rt)
      : io(io), settings(s), proxies(p), pages(pg), log(l), repeats(r), router(std::move(rt)),
        gets(s.getsPerMinute, 60000, kTrackedClients) {
    // Extra form targets from the settings are appended to form-action.
    security = {
        {"Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'" +
                                        (s.formActions.empty() ? std::string() : " " + s.formActions) +
                                        "; frame-ancestors 'none'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    // HSTS is sent only when a certificate is configured, with a max-age of one year.
    if (!s.tlsCert.empty()) security.push_back({"Strict-Transport-Security", "max-age=31536000"});
  }

  // Who sent the request: the peer, or behind trusted proxies the nearest
  // address in their chain that is not one of them. False when a trusted
  // proxy sent a chain that cannot be read.
  bool ClientOf(const HttpMessage& message, const asio::ip::tcp::endpoint& remote, Peer* out) {
    *out = PeerOf(remote.address(), remote.port());
    // A peer that is not a listed proxy is itself the client; Forwarded is preferred over
    // X-Forwarded-For.
    if (!proxies.Contains(remote.address())) return true;
    std::string forwarded = message.Header("forwarded");
    std::optional<std::vector<std::string>> chain;
    if (!forwarded.empty()) {
      chain = ParseForwarded(forwarded);
    } else {
      std::string xff = message.Header("x-forwarded-for");
      if (xff.empty()) return true;  // the proxy's own request
      chain = ParseXForwardedFor(xff);
    }
    if (!chain) return false;
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
      asio::error_code ec;
      asio::ip::address address = asio::ip::make_address(*it, ec);
      // An entry kept as "" fails here, so a chain holding one is refused as a whole.
      if (ec) return false;
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        // IPv4-mapped IPv6 becomes plain IPv4, so proxy lists and per-client budgets see one form.
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      *out = PeerOf(address, 0);
      // A forwarded hop has no usable port, so port 0 is used and the text is the bare address.
      out->text = out->address;
      if (!proxies.Contains(address)) return true;
    }
    return true;  // all of them proxies: the farthest one
  }

  // Whether the client may have another GET now (pages, health checks and
  // static files alike): each costs the port a little, and a flood of them
  // must not take the threads the other ports share.
  bool TakeGet(const ClientKey& client) {
    // gets is shared by every connection of the port, so the check and the take happen under one
    // lock.
    std::lock_guard<std::mutex> lock(getsMutex);
    int64_t now = SteadyMs();
    if (!gets.Available(client, now)) return false;
    gets.Take(client, now);
    return true;
  }

  void Handle(const HttpMessage& message, const asio::ip::tcp::endpoint& remote, WebSend send) {
    WebRequest request;
    // What the counters call the request: its route, once one is found.
    auto kind = std::make_shared<std::string>("other");
    // Chosen before any check, so error pages are also in the client's language.
    request.language = PickLanguage(message.Header("accept-language"));
    bool head = message.method == "HEAD";
    // HEAD goes through GET routes and keeps the head flag for the reply; any other method leaves
    // request.method empty and gets a 405 below.
    if (message.method == "GET" || head) {
      request.method = "GET";
    } else if (message.method == "POST") {
      request.method = "POST";
    }
    // Made before the checks, so early refusals go through the same headers, metrics and
    // answer-once guard.
    Reply reply = MakeReply(std::move(send), kind, message.keepAlive, head);
    if (!ClientOf(message, remote, &request.client)) {
      Refuse("bad_forwarded", request, remote);
      return reply(Error(request.language, 400));
    }
    const std::string& target = message.target;
    if (target.size() > kMaxTarget || message.body.size() > kMaxBody) {
      Refuse("too_large", request, remote);
      return reply(Error(request.language, 400));
    }
    size_t question = target.find('?');
    auto path = FormDecode(target.substr(0, question));
    if (!path || path->empty() || (*path)[0] != '/' || !PlainUtf8(*path)) return reply(Error(request.language, 400));
    bool isStatic = path->rfind("/static/", 0) == 0;
    // An unknown method is refused before the GET budget, so it spends none.
    if (request.method.empty()) {
      WebResponse refused = Error(request.language, 405);
      refused.headers.push_back({"Allow", isStatic ? "GET, HEAD" : router.Allowed(*path)});
      return reply(std::move(refused));
    }
    if (request.method == "GET" && !TakeGet(request.client.key)) {
      if (repeats.Admit(LogLevel::Info, "web_rate_limited", request.client.address)) {
        LogLine(log, LogLevel::Info, "web_rate_limited").Str("peer", request.client.text).Str("path", *path);
      }
      WebResponse slow = Error(request.language, 429);
      int64_t perMinute = std::max<int64_t>(1, settings.getsPerMinute);
      // Retry-After is 60/perMinute seconds rounded up, at least 1: 30 per minute gives (60+29)/30
      // = 2, 120 per minute gives 0 and so 1.
      slow.headers.push_back({"Retry-After", std::to_string(std::max<int64_t>(1, (60 + perMinute - 1) / perMinute))});
      return reply(std::move(slow));
    }
    request.path = *path;
    // The query is everything after the first '?', cut at a '#'.
    if (question != std::string::npos) request.query = target.substr(question + 1);
    size_t hash = request.query.find('#');
    if (hash != std::string::npos) request.query.resize(hash);
    request.cookie = message.Header("cookie");
    if (isStatic) {
      *kind = "/static";
      if (request.method != "GET") {
        WebResponse refused = Error(request.language, 405);
        refused.headers.push_back({"Allow", "GET, HEAD"});
        return reply(std::move(refused));
      }
      // substr(8) strips "/static/", so "/static/site.css" looks up "site.css".
      const std::string* file = pages.Static(request.path.substr(8));
      if (!file) return reply(Error(request.language, 404));
      WebResponse css;
      css.html = *file;
      // Static files are always served as CSS.
      css.contentType = "text/css; charset=utf-8";
      return reply(std::move(css));
    }
    bool pathKnown = false;
    const Handler* handler = router.Find(request.method, request.path, &pathKnown, &request.params);
    if (!handler) {
      // 404 when no route has this path, 405 with Allow when it exists under other methods.
      if (!pathKnown) return reply(Error(request.language, 404));
      WebResponse refused = Error(request.language, 405);
      refused.headers.push_back({"Allow", router.Allowed(request.path)});
      return reply(std::move(refused));
    }
    if (request.method == "POST") {
      std::string type = message.Header("content-type");
      // Parameters such as a charset are cut off, and trailing spaces removed, before the type is
      // compared.
      std::string bare = type.substr(0, type.find(';'));
      while (!bare.empty() && bare.back() == ' ') bare.pop_back();
      if (bare != "application/x-www-form-urlencoded") return reply(Error(request.language, 400));
      request.body = message.body;
      // Body and headers are copied only for POST; GET handlers see neither.
      request.headers = message.headers;
    }
    *kind = request.path;
    // A handler that throws gets a 500, unless it had already answered and the guard drops the
    // second reply.
    try {
      (*handler)(request, reply);
    } catch (const std::exception& e) {
      LogLine(log, LogLevel::Error, "web_failed").Str("path", request.path).Str("what", e.what());
      reply(Error(request.language, 500));
    }
  }

  void Refuse(const char* why, const WebRequest& request, const asio::ip::tcp::endpoint& remote) {
    std::string address = remote.address().to_string();
    // Logs the socket's address, not the forwarded client, because the forwarding may be what
    // failed.
    if (repeats.Admit(LogLevel::Info, "web_rejected", address)) {
      LogLine(log, LogLevel::Info, "web_rejected").Str("peer", address).Str("why", why).Str("method", request.method);
    }
  }

  WebResponse Error(Language language, int status) {
    static const std::map<int, std::string> kKeys = {{400, "bad_request"}, {404, "page_missing"}, {405, "method"},
                                                     {429, "too_fast"},    {500, "error"},        {503, "busy"}};
    auto it = kKeys.find(status);
    // A status without its own key uses "error"; the page title uses the key plus "_title".
    std::string key = it == kKeys.end() ? "error" : it->second;
    WebResponse response;
    response.status = status;
    response.html = pages.Message(language, key + "_title", key);
    return response;
  }

  Reply MakeReply(WebSend send, std::shared_ptr<std::string> kind, bool keepAlive, bool head) {
    // The atomic flag makes only the first call answer, even when a worker and the handler's error
    // path race.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto start = std::chrono::steady_clock::now();
    // Holds the front: a page may answer from a worker after it was closed.
    return [this, self = shared_from_this(), send = std::move(send), once, kind, start, keepAlive,
            head](WebResponse response) {
      // Metrics and service are set by CountIn; kind carries how far classification got, such as
      // "other", "/static" or the route path.
      if (once->exchange(true)) return;
      if (metrics) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        metrics->Request(service.c_str(), *kind, std::to_string(response.status), seconds);
      }
      HeaderList headers;
      // A Content-Type given in contentType or in the response's own headers is kept; otherwise
      // HTML is assumed.
      bool typed = !response.contentType.empty();
      if (typed) headers.push_back({"Content-Type", response.contentType});
      for (const auto& h : response.headers) {
        if (h.first == "Content-Type") typed = true;
        headers.push_back(h);
      }
      if (!typed) headers.push_back({"Content-Type", "text/html; charset=utf-8"});
      for (const auto& h : security) headers.push_back(h);
      if (!response.location.empty()) headers.push_back({"Location", response.location});
      // Past its GET budget a client's connection ends with the 429: what it
      // pipelined behind it is not read, and each further try costs it a
      // connection, which the caps per address and network bound.
      bool close = !keepAlive || response.status == 429;
      // Once closing is set the answer is framed as the last on its connection, while the close
      // flag given to send follows only keep-alive and 429.
      send(SerializeResponse(response.status, headers, response.html, close || closing, head), close);
    };
  }

  void Open(const asio::ip::address& address, uint16_t port, std::shared_ptr<Impl> self) {
    auto shared = std::make_shared<WebPort>(WebPort{service, log, repeats, proxies, nullptr, nullptr, {}, {}, nullptr});
    shared->admission = std::make_shared<ConnectionAdmission>(
        ConnectionLimits{settings.maxConnections, settings.maxPerAddress, settings.maxPerPrefix});
    shared->deadlines = WebDeadlines{settings.handshakeTimeout, settings.firstBytes, settings.bodyTimeout,
                                     settings.requestTimeout, settings.handleTimeout};
    shared->limits = HttpLimits{kMaxRequestTarget, 256, kMaxHeaderBytes, kMaxHeaderCount, kMaxReadBody};
    if (!settings.tlsCert.empty()) {
      // The options leave only TLS 1.2 and newer; the two file calls throw on a missing or
      // unreadable file, so Open fails before anything listens.
      auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
      context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
      context->use_certificate_chain_file(settings.tlsCert);
      context->use_private_key_file(settings.tlsKey, asio::ssl::context::pem);
      shared->tls = std::move(context);
    }
    std::weak_ptr<Impl> weak = self;
    // The port's handler holds the front weakly, because connections keep the WebPort alive and
    // must not keep the front alive through it.
    shared->handle = [weak](HttpMessage message, const asio::ip::tcp::endpoint& remote, WebSend send) {
      auto impl = weak.lock();
      if (!impl) return;  // the front is gone; the connection closes on its deadline
      impl->Handle(message, remote, std::move(send));
    };
    admission = shared->admission;
    std::weak_ptr<const WebPort> weakPort = shared;
    // The accept callback holds the port weakly too; the front keeps it alive through webPort.
    loop = std::make_shared<AcceptLoop>(io, log, repeats, service, [weakPort](asio::ip::tcp::socket socket) {
      auto p = weakPort.lock();
      if (!p) return;
      auto connection = std::make_shared<WebConnection>(std::move(socket), p);
      p->admission->Accepted(connection);
      connection->Start();
      // Pausing accept at the cap would let slow senders shut everybody
      // else out; making room keeps the port open to newcomers.
      p->admission->MakeRoom(connection);
    });
    loop->Open(address, port);
    webPort = std::move(shared);
    loop->Start();
  }

  void Close() {
    closing = true;
    if (loop) loop->Close();
    if (!admission) return;
    // Every connection registered by this port's accept loop is a WebConnection, which makes the
    // cast hold.
    for (auto& connection : admission->Live()) static_cast<WebConnection&>(*connection).CloseIfWaiting();
  }

  asio::io_context& io;
  WebFrontSettings settings;
  const NetworkList& proxies;
  const Pages& pages;
  Logger& log;
  LogRepeats& repeats;
  WebRouter router;
  // Added to every answer after the response's own headers.
  std::vector<std::pair<std::string, std::string>> security;
  Metrics* metrics = nullptr;
  std::string service = "web";
  std::mutex getsMutex;
  // A budget of getsPerMinute per 60000 ms for each client, tracking up to kTrackedClients
  // clients.
  TokenBuckets<ClientKey, ClientKeyHash> gets;
  std::atomic<bool> closing{false};
  std::shared_ptr<ConnectionAdmission> admission;
  std::shared_ptr<const WebPort> webPort;
  std::shared_ptr<AcceptLoop> loop;
};

WebFront::WebFront(asio::io_context& io, const WebFrontSettings& settings, const NetworkList& proxies,
                   const Pages& pages, Logger& log, LogRepeats& repeats, WebRouter router)
    : m_impl(std::make_shared<Impl>(io, settings, proxies, pages, log, repeats, std::move(router))) {}

// Closing here stops accepting, but Impl can live on in replies still held by pending work.
WebFront::~WebFront() { m_impl->Close(); }

void WebFront::CountIn(Metrics* metrics, const char* service) {
  m_impl->metrics = metrics;
  m_impl->service = service;
}

void WebFront::Open(const asio::ip::address& address, uint16_t port) {
  m_impl->Open(address, port, m_impl);
  // The port as the loop reports it after binding.
  m_port = m_impl->loop->Port();
}

void WebFront::Close() { m_impl->Close(); }

// Each count is 0 until Open has made the admission.
int WebFront::Active() const { return m_impl->admission ? m_impl->admission->Active() : 0; }
int64_t WebFront::Refused() const { return m_impl->admission ? m_impl->admission->Refused() : 0; }
int64_t WebFront::Shed() const { return m_impl->admission ? m_impl->admission->Shed() : 0; }

// Runs a request through the same checks and routes without a connection, answering through the
// given send.
void WebFront::Serve(const HttpMessage& message, const asio::ip::tcp::endpoint& remote, WebSend send) {
  m_impl->Handle(message, remote, std::move(send));
}

}  // namespace web
}  // namespace vsrv
