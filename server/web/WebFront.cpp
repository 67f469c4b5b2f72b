#include "server/web/WebFront.h"

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include <cctype>
#include <mutex>
#include <unordered_map>

namespace vsrv {
namespace web {

namespace {

// Connections per client address. A connection counts from the moment it is
// accepted (a TLS handshake included) until it closes; it is known by its
// remote endpoint, which is unique while it is open, so a second close
// notice changes nothing. Proxies carry many clients and are not capped.
class AddressCap {
public:
  AddressCap(int maxPerAddress, const NetworkList& proxies) : m_max(maxPerAddress), m_proxies(proxies) {}

  bool Take(const asio::ip::tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool proxy = m_proxies.Contains(endpoint.address());
    ClientKey key = ClientKeyOf(endpoint.address());
    if (!proxy && m_max > 0) {
      auto it = m_counts.find(key);
      if (it != m_counts.end() && it->second >= m_max) {
        ++m_refused;
        return false;
      }
    }
    if (!m_open.emplace(endpoint, key).second) return true;
    if (!proxy) ++m_counts[key];
    m_proxyOpen[endpoint] = proxy;
    return true;
  }

  void Give(const asio::ip::tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_open.find(endpoint);
    if (it == m_open.end()) return;
    bool proxy = m_proxyOpen[endpoint];
    m_proxyOpen.erase(endpoint);
    if (!proxy) {
      auto count = m_counts.find(it->second);
      if (count != m_counts.end() && --count->second <= 0) m_counts.erase(count);
    }
    m_open.erase(it);
  }

  int Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_open.size());
  }
  int64_t Refused() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused;
  }

private:
  struct EndpointHash {
    size_t operator()(const asio::ip::tcp::endpoint& e) const {
      return ClientKeyHash()(ClientKeyOf(e.address())) * 31 + e.port();
    }
  };
  const int m_max;
  const NetworkList& m_proxies;
  std::mutex m_mutex;
  std::unordered_map<ClientKey, int, ClientKeyHash> m_counts;
  std::unordered_map<asio::ip::tcp::endpoint, ClientKey, EndpointHash> m_open;
  std::unordered_map<asio::ip::tcp::endpoint, bool, EndpointHash> m_proxyOpen;
  int64_t m_refused = 0;
};

struct Blocker {
  std::shared_ptr<AddressCap> cap;
  restinio::ip_blocker::inspection_result_t inspect(const restinio::ip_blocker::incoming_info_t& info) noexcept {
    try {
      return cap->Take(info.remote_endpoint()) ? restinio::ip_blocker::allow() : restinio::ip_blocker::deny();
    } catch (...) {
      return restinio::ip_blocker::deny();
    }
  }
};

struct StateListener {
  std::shared_ptr<AddressCap> cap;
  void state_changed(const restinio::connection_state::notice_t& notice) noexcept {
    try {
      auto cause = notice.cause();
      if (restinio::get_if<restinio::connection_state::closed_t>(&cause)) cap->Give(notice.remote_endpoint());
    } catch (...) {
    }
  }
};

template <typename Socket>
struct Traits : public restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                          restinio::default_request_handler_t, restinio::default_strand_t, Socket> {
  using ip_blocker_t = Blocker;
  using connection_state_listener_t = StateListener;
  static constexpr bool use_connection_count_limiter = true;
};

std::string HeaderValues(const restinio::http_request_header_t& header, restinio::string_view_t name) {
  // Repeated headers are one list (RFC 9110 5.3).
  std::string all;
  header.for_each_value_of(name, [&](restinio::string_view_t value) {
    if (!all.empty()) all += ", ";
    all.append(value.data(), value.size());
    return restinio::http_header_fields_t::continue_enumeration();
  });
  return all;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

void WebRouter::Add(const std::string& method, const std::string& path, Handler handler) {
  m_routes.push_back({method, path, std::move(handler)});
}

const Handler* WebRouter::Find(const std::string& method, const std::string& path, bool* pathKnown) const {
  *pathKnown = false;
  for (const auto& route : m_routes) {
    if (route.path != path) continue;
    *pathKnown = true;
    if (route.method == method) return &route.handler;
  }
  return nullptr;
}

struct WebFront::Impl {
  Impl(asio::io_context& io, const WebFrontSettings& s, const NetworkList& p, const Pages& pg, Logger& l, LogRepeats& r,
       WebRouter rt)
      : io(io), settings(s), proxies(p), pages(pg), log(l), repeats(r), router(std::move(rt)),
        cap(std::make_shared<AddressCap>(s.maxPerAddress, p)) {
    security = {
        {"Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'" +
                                        (s.formActions.empty() ? std::string() : " " + s.formActions) +
                                        "; frame-ancestors 'none'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    if (!s.tlsCert.empty()) security.push_back({"Strict-Transport-Security", "max-age=31536000"});
  }

  // Who sent the request: the peer, or behind trusted proxies the nearest
  // address in their chain that is not one of them. False when a trusted
  // proxy sent a chain that cannot be read.
  bool ClientOf(const restinio::http_request_header_t& header, const asio::ip::tcp::endpoint& remote, Peer* out) {
    *out = PeerOf(remote.address(), remote.port());
    if (!proxies.Contains(remote.address())) return true;
    std::string forwarded = HeaderValues(header, "Forwarded");
    std::optional<std::vector<std::string>> chain;
    if (!forwarded.empty()) {
      chain = ParseForwarded(forwarded);
    } else {
      std::string xff = HeaderValues(header, "X-Forwarded-For");
      if (xff.empty()) return true;  // the proxy's own request
      chain = ParseXForwardedFor(xff);
    }
    if (!chain) return false;
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
      asio::error_code ec;
      asio::ip::address address = asio::ip::make_address(*it, ec);
      if (ec) return false;
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      *out = PeerOf(address, 0);
      out->text = out->address;
      if (!proxies.Contains(address)) return true;
    }
    return true;  // all of them proxies: the farthest one
  }

  template <typename Request>
  restinio::request_handling_status_t Handle(const Request& req) {
    const auto& header = req->header();
    WebRequest request;
    // What the counters call the request: its route, once one is found.
    auto kind = std::make_shared<std::string>("other");
    request.language = PickLanguage(HeaderValues(header, "Accept-Language"));
    auto method = header.method();
    if (method == restinio::http_method_get()) {
      request.method = "GET";
    } else if (method == restinio::http_method_post()) {
      request.method = "POST";
    }
    Reply reply = MakeReply(req, kind);
    if (!ClientOf(header, req->remote_endpoint(), &request.client)) {
      Refuse("bad_forwarded", request, req->remote_endpoint());
      reply(Error(request.language, 400));
      return restinio::request_accepted();
    }
    if (request.method.empty()) {
      reply(Error(request.language, 405));
      return restinio::request_accepted();
    }
    std::string target(header.request_target());
    if (target.size() > kMaxTarget || req->body().size() > kMaxBody) {
      Refuse("too_large", request, req->remote_endpoint());
      reply(Error(request.language, 400));
      return restinio::request_accepted();
    }
    size_t question = target.find('?');
    auto path = FormDecode(target.substr(0, question));
    if (!path || path->empty() || (*path)[0] != '/' || !PlainUtf8(*path)) {
      reply(Error(request.language, 400));
      return restinio::request_accepted();
    }
    request.path = *path;
    if (question != std::string::npos) request.query = target.substr(question + 1);
    size_t hash = request.query.find('#');
    if (hash != std::string::npos) request.query.resize(hash);
    request.cookie = HeaderValues(header, "Cookie");
    if (request.method == "POST") {
      std::string type = HeaderValues(header, "Content-Type");
      std::string bare = type.substr(0, type.find(';'));
      while (!bare.empty() && bare.back() == ' ') bare.pop_back();
      if (bare != "application/x-www-form-urlencoded") {
        reply(Error(request.language, 400));
        return restinio::request_accepted();
      }
      request.body = std::string(req->body());
      header.for_each_field([&](const auto& field) {
        std::string name = field.name();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers.emplace_back(std::move(name), field.value());
      });
    }
    if (request.path.rfind("/static/", 0) == 0 && request.method == "GET") {
      *kind = "/static";
      const std::string* file = pages.Static(request.path.substr(8));
      if (file) {
        WebResponse css;
        css.html = *file;
        css.contentType = "text/css; charset=utf-8";
        reply(std::move(css));
      } else {
        reply(Error(request.language, 404));
      }
      return restinio::request_accepted();
    }
    bool pathKnown = false;
    const Handler* handler = router.Find(request.method, request.path, &pathKnown);
    if (!handler) {
      reply(Error(request.language, pathKnown ? 405 : 404));
      return restinio::request_accepted();
    }
    *kind = request.path;
    try {
      (*handler)(request, reply);
    } catch (const std::exception& e) {
      LogLine(log, LogLevel::Error, "web_failed").Str("path", request.path).Str("what", e.what());
      reply(Error(request.language, 500));
    }
    return restinio::request_accepted();
  }

  void Refuse(const char* why, const WebRequest& request, const asio::ip::tcp::endpoint& remote) {
    std::string address = remote.address().to_string();
    if (repeats.Admit(LogLevel::Info, "web_rejected", address)) {
      LogLine(log, LogLevel::Info, "web_rejected").Str("peer", address).Str("why", why).Str("method", request.method);
    }
  }

  WebResponse Error(Language language, int status) {
    static const std::map<int, std::string> kKeys = {
        {400, "bad_request"}, {404, "page_missing"}, {405, "method"}, {500, "error"}, {503, "busy"}};
    auto it = kKeys.find(status);
    std::string key = it == kKeys.end() ? "error" : it->second;
    WebResponse response;
    response.status = status;
    response.html = pages.Message(language, key + "_title", key);
    return response;
  }

  template <typename Request>
  Reply MakeReply(const Request& req, std::shared_ptr<std::string> kind) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto start = std::chrono::steady_clock::now();
    return [this, req, once, kind, start](WebResponse response) {
      if (once->exchange(true)) return;
      if (metrics) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        metrics->Request(service, *kind, std::to_string(response.status), seconds);
      }
      auto builder = req->create_response(restinio::http_status_line_t{
          restinio::http_status_code_t{static_cast<std::uint16_t>(response.status)}, StatusText(response.status)});
      bool typed = !response.contentType.empty();
      if (typed) builder.append_header(restinio::http_field::content_type, response.contentType);
      for (const auto& h : response.headers) {
        if (h.first == "Content-Type") typed = true;
        builder.append_header(h.first, h.second);
      }
      if (!typed) builder.append_header(restinio::http_field::content_type, "text/html; charset=utf-8");
      for (const auto& h : security) builder.append_header(h.first, h.second);
      if (!response.location.empty()) builder.append_header(restinio::http_field::location, response.location);
      builder.set_body(std::move(response.html));
      builder.done();
    };
  }

  template <typename Socket>
  struct Holder {
    using Server = restinio::http_server_t<Traits<Socket>>;
    std::unique_ptr<Server> server;
  };

  template <typename Socket, typename Extra>
  void Start(Holder<Socket>& holder, const asio::ip::address& address, uint16_t port, uint16_t* bound, Extra extra) {
    using Server = typename Holder<Socket>::Server;
    holder.server = std::make_unique<Server>(restinio::external_io_context(io), [&](auto& st) {
      st.address(address)
          .port(port)
          .max_pipelined_requests(1)
          .buffer_size(4096)
          .read_next_http_message_timelimit(settings.requestTimeout)
          .write_http_response_timelimit(settings.requestTimeout)
          .handle_request_timeout(settings.handleTimeout)
          .max_parallel_connections(static_cast<std::size_t>(settings.maxConnections))
          .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}
                                        .max_url_size(kMaxRequestTarget)
                                        .max_field_name_size(256)
                                        .max_field_value_size(kMaxHeaderBytes)
                                        .max_field_count(kMaxHeaderCount)
                                        .max_body_size(kMaxReadBody))
          .ip_blocker(std::make_shared<Blocker>(Blocker{cap}))
          .connection_state_listener(std::make_shared<StateListener>(StateListener{cap}))
          .acceptor_post_bind_hook(
              [bound](asio::ip::tcp::acceptor& acceptor) { *bound = acceptor.local_endpoint().port(); })
          .request_handler([this](auto req) { return Handle(req); });
      extra(st);
    });
    holder.server->open_sync();
  }

  asio::io_context& io;
  WebFrontSettings settings;
  const NetworkList& proxies;
  const Pages& pages;
  Logger& log;
  LogRepeats& repeats;
  WebRouter router;
  std::shared_ptr<AddressCap> cap;
  std::vector<std::pair<std::string, std::string>> security;
  Metrics* metrics = nullptr;
  const char* service = "web";
  Holder<restinio::asio_ns::ip::tcp::socket> plain;
  Holder<restinio::tls_socket_t> tls;
};

WebFront::WebFront(asio::io_context& io, const WebFrontSettings& settings, const NetworkList& proxies,
                   const Pages& pages, Logger& log, LogRepeats& repeats, WebRouter router)
    : m_impl(std::make_unique<Impl>(io, settings, proxies, pages, log, repeats, std::move(router))) {}

WebFront::~WebFront() {
  if (m_impl->plain.server) m_impl->plain.server->close_sync();
  if (m_impl->tls.server) m_impl->tls.server->close_sync();
}

void WebFront::CountIn(Metrics* metrics, const char* service) {
  m_impl->metrics = metrics;
  m_impl->service = service;
}

void WebFront::Open(const asio::ip::address& address, uint16_t port) {
  if (m_impl->settings.tlsCert.empty()) {
    m_impl->Start(m_impl->plain, address, port, &m_port, [](auto&) {});
    return;
  }
  asio::ssl::context context(asio::ssl::context::tls_server);
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                      asio::ssl::context::single_dh_use);
  context.use_certificate_chain_file(m_impl->settings.tlsCert);
  context.use_private_key_file(m_impl->settings.tlsKey, asio::ssl::context::pem);
  auto shared = std::make_shared<asio::ssl::context>(std::move(context));
  m_impl->Start(m_impl->tls, address, port, &m_port, [shared](auto& st) { st.tls_context(shared); });
}

void WebFront::Close() {
  if (m_impl->plain.server) m_impl->plain.server->close_sync();
  if (m_impl->tls.server) m_impl->tls.server->close_sync();
}

int WebFront::Active() const { return m_impl->cap->Open(); }
int64_t WebFront::Refused() const { return m_impl->cap->Refused(); }

}  // namespace web
}  // namespace vsrv
