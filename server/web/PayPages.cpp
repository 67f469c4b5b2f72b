#include "server/web/PayPages.h"

#include <asio/ssl.hpp>

#include <cstdio>

#include "server/AccountService.h"
#include "server/Admin.h"

namespace vsrv {
namespace web {

namespace {

constexpr int64_t kCheckoutFormSeconds = 3600;

std::string Field(const FormFields& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// A whole order number, as the payment code carries it.
std::optional<OrderNumber> ReadOrder(const std::string& text) {
  if (text.size() > 64) return std::nullopt;
  auto order = ParseOrderNumber(text);
  if (!order || !order->plan || !order->value) return std::nullopt;
  return order;
}

// An amount in hundredths: 1 to 9 decimal digits.
bool Hundredths(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 9) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

template <typename Stream>
int Exchange(Stream& stream, const std::string& request) {
  asio::write(stream, asio::buffer(request));
  std::string answer;
  asio::error_code ec;
  char chunk[1024];
  // The status line is all that is wanted; the answer is short.
  while (answer.find("\r\n") == std::string::npos && answer.size() < 4096) {
    size_t n = stream.read_some(asio::buffer(chunk), ec);
    if (ec) break;
    answer.append(chunk, n);
  }
  int status = 0;
  if (std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1) return 0;
  return status;
}

}  // namespace

std::string FormatAmount(int64_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

int SendNotice(uint16_t port, bool tls, const std::string& path, const std::string& timestamp,
               const std::string& signature, const std::string& body) {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        "Content-Type: application/x-www-form-urlencoded\r\n" + "X-Vomsa-Timestamp: " + timestamp +
                        "\r\nX-Vomsa-Signature: " + signature + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // Bounded: the web front answers or drops a request within its own limit.
    timeval limit{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (!tls) return Exchange(socket, request);
    // Its own address on loopback: the certificate names the public host.
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, context);
    stream.handshake(asio::ssl::stream_base::client);
    return Exchange(stream, request);
  } catch (const std::exception&) {
    return 0;
  }
}

PayPages::PayPages(const PayContext& context, const ServerConfig& config, std::function<uint16_t()> webPort)
    : m_context(context), m_config(config), m_webPort(std::move(webPort)), m_csrf(kCheckoutFormSeconds) {}

void PayPages::AddTo(WebRouter& router) {
  router.Add("GET", "/" + m_config.payPath, [this](const WebRequest& r, Reply reply) { Show(r, std::move(reply)); });
  if (m_context.notify.Find("sandbox")) {
    router.Add("GET", "/sandbox/checkout", [this](const WebRequest& r, Reply reply) { Checkout(r, std::move(reply)); });
    router.Add("POST", "/sandbox/checkout",
               [this](const WebRequest& r, Reply reply) { CheckoutAnswer(r, std::move(reply)); });
  }
}

const PaymentProvider* PayPages::Provider() const {
  // A vendor's relay takes real money; the sandbox is for trying it out.
  if (const PaymentProvider* relay = m_context.notify.Find("relay")) return relay;
  return m_context.notify.Find("sandbox");
}

WebResponse PayPages::Message(const WebRequest& request, int status, const std::string& key) {
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Message(request.language, key + "_title", key);
  return response;
}

void PayPages::Show(const WebRequest& request, Reply reply) {
  auto fields = ParseForm(request.query);
  std::string number = fields ? Field(*fields, "tnox") : std::string();
  auto order = ReadOrder(number);
  if (!order) return reply(Message(request, 404, "order_missing"));
  m_context.pools.PostWebCheap([this, request, reply, number, order = *order] {
    try {
      auto view = m_context.store.FindOrder(order.serial);
      if (!view || view->value != *order.value) return reply(Message(request, 404, "order_missing"));
      if (view->paid) return reply(Message(request, 200, "already_paid"));
      if (!view->offered) return reply(Message(request, 410, "not_offered"));
      Prices prices = m_context.store.GetPrices();
      int64_t amount = *order.plan == 1 ? prices.yearly : prices.monthly;
      PageValues values;
      values.text["app"] = m_config.appText;
      values.text["product"] = m_config.orderText1;
      values.text["plan"] = PageText(request.language, *order.plan == 1 ? "plan_yearly" : "plan_monthly");
      values.text["amount"] = FormatAmount(amount);
      values.text["currency"] = m_config.payCurrency;
      values.text["order"] = number;
      const PaymentProvider* provider = Provider();
      values.flags["can_pay"] = provider != nullptr;
      if (provider) {
        // Kept until the provider can no longer report its payment.
        m_context.store.NoteCheckout(order.serial, provider->PaymentWindowSeconds());
        values.text["checkout"] = provider->CheckoutAddress({number, amount, m_config.payCurrency});
      }
      WebResponse response;
      response.html = m_context.pages.Render("pay", request.language, "pay_title", values);
      reply(std::move(response));
    } catch (const std::exception& e) {
      LogLine(m_context.log, LogLevel::Error, "pay_page_failed").Str("what", e.what());
      reply(Message(request, 500, "error"));
    }
  });
}

void PayPages::Checkout(const WebRequest& request, Reply reply) {
  auto fields = ParseForm(request.query);
  if (!fields) return reply(Message(request, 404, "order_missing"));
  std::string number = Field(*fields, "order"), amountText = Field(*fields, "amount");
  std::string currency = Field(*fields, "currency");
  int64_t amount = 0;
  bool amountOk = Hundredths(amountText, &amount);
  if (!ReadOrder(number) || !amountOk || currency.size() != 3) return reply(Message(request, 404, "order_missing"));
  WebResponse response;
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (browser.empty()) {
    browser = CsrfGuard::NewBrowserId();
    response.headers.push_back(
        {"Set-Cookie",
         std::string(CsrfGuard::kCookie) + "=" + browser + "; Path=/sandbox; HttpOnly; SameSite=Strict" +
             (!m_config.webTlsCert.empty() || m_config.webUrl.rfind("https://", 0) == 0 ? "; Secure" : "")});
  }
  PageValues values;
  values.text["order"] = number;
  values.text["amount"] = FormatAmount(amount);
  values.text["amount_raw"] = amountText;
  values.text["currency"] = currency;
  values.text["csrf"] = m_csrf.Token(browser, "sandbox", m_context.store.Now());
  response.html = m_context.pages.Render("checkout", request.language, "checkout_title", values);
  reply(std::move(response));
}

void PayPages::CheckoutAnswer(const WebRequest& request, Reply reply) {
  auto fields = ParseForm(request.body);
  if (!fields) return reply(Message(request, 400, "bad_request"));
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (browser.empty() || !m_csrf.Check(browser, "sandbox", Field(*fields, "csrf"), m_context.store.Now()))
    return reply(Message(request, 403, "forbidden"));
  std::string action = Field(*fields, "action");
  if (action == "decline") {
    LogLine(m_context.log, LogLevel::Info, "sandbox_declined").Str("order", Field(*fields, "order"));
    return reply(Message(request, 200, "declined"));
  }
  if (action != "pay") return reply(Message(request, 400, "bad_request"));
  int64_t amount = 0;
  if (!Hundredths(Field(*fields, "amount"), &amount)) return reply(Message(request, 400, "bad_request"));
  NoticeFact fact;
  fact.noticeId = "sbx-" + CsrfGuard::NewBrowserId().substr(0, 24);
  fact.txn = "sbxtxn-" + CsrfGuard::NewBrowserId().substr(0, 24);
  fact.orderNumber = Field(*fields, "order");
  fact.amount = amount;
  fact.currency = Field(*fields, "currency");
  std::string body = NoticeBody(fact);
  std::string timestamp = std::to_string(m_context.store.Now());
  std::string signature = SignNotice(m_config.paySandboxSecret, timestamp, body);
  bool tls = !m_config.webTlsCert.empty();
  // Blocking on the web front's own answer: on the hashing threads, so that
  // the notification itself still finds a free worker.
  asio::post(m_context.pools.Hashing(), [this, request, reply, tls, timestamp, signature, body] {
    int status = SendNotice(m_webPort(), tls, "/notify/sandbox", timestamp, signature, body);
    reply(Message(request, status == 200 ? 200 : 402, status == 200 ? "paid" : "pay_failed"));
  });
}

}  // namespace web
}  // namespace vsrv
