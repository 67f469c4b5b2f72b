/*
 * Serves the pay page and, when a "sandbox" provider is registered, that provider's checkout. The
 * pay route reads and checks the order number from the query before the worker hop. Show then
 * reads the order from the store, prices it and links to the provider that Provider picks. The
 * checkout GET issues a browser cookie and a CSRF token. Its POST passes the form and token
 * checks, signs a notification with the sandbox secret and hands it to NotifyEndpoint::Take on the
 * same worker, so it gets the same checks and pay-once rule as an outside provider's notice.
 */
#include "server/web/PayPages.h"

#include <cstdio>

#include "server/AccountService.h"
#include "server/Admin.h"
#include "server/web/Cookies.h"

namespace vsrv {
namespace web {

namespace {

// Seconds handed to the CSRF guard that protects the sandbox checkout form.
constexpr int64_t kCheckoutFormSeconds = 3600;

std::string Field(const FormFields& fields, const char* name) { return FieldOf(fields, name); }

// A whole order number, as the payment code carries it.
std::optional<OrderNumber> ReadOrder(const std::string& text) {
  // Overlong text is dropped before parsing. A number without a plan or check value counts as no
  // order, as it does on the notify path.
  if (text.size() > 64) return std::nullopt;
  auto order = ParseOrderNumber(text);
  if (!order || !order->plan || !order->value) return std::nullopt;
  return order;
}

// An amount in hundredths: 1 to 9 decimal digits.
bool Hundredths(const std::string& text, int64_t* out) {
  // At most nine digits, so the value stays below one billion hundredths and cannot overflow. No
  // sign or point is allowed: "1990" is read, "19.90" is not.
  if (text.empty() || text.size() > 9) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::string FormatAmount(int64_t hundredths) {
  char text[32];
  // Whole units, then two zero-padded hundredths: 1990 gives "19.90", and 5 gives "0.05".
  std::snprintf(text, sizeof(text), "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

PayPages::PayPages(const PayContext& context, const ServerConfig& config)
    : m_context(context), m_config(config),
      m_csrf(kCheckoutFormSeconds), m_pipe{context.log, context.repeats, "web",
                                           [this](const WebRequest& request, int status, const std::string& key) {
                                             return Message(request, status, key);
                                           }},
      m_workers(context.pools, kWorkWaiting) {}

void PayPages::AddTo(WebRouter& router) {
  // The order is read before the hop: a wrong link costs no worker.
  Step readOrder = [this](Work next) -> Work {
    return [this, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      auto fields = ParseForm(call->request.query);
      // A missing or bad order answers 404 before any worker is taken. A good form is kept on the
      // call for Show.
      if (!fields || !ReadOrder(Field(*fields, "tnox"))) return reply(Message(call->request, 404, "order_missing"));
      call->form = std::move(*fields);
      next(call, reply);
    };
  };
  router.Add("GET", "/" + m_config.payPath,
             Serve({readOrder, OnWorker(m_pipe, m_workers)},
                   [this](const CallPtr& call, const Reply& reply) { Show(call, reply); }));
  // The sandbox pages exist only when a provider named "sandbox" was registered before AddTo.
  if (m_context.notify.Find("sandbox")) {
    router.Add("GET", "/sandbox/checkout",
               Serve({}, [this](const CallPtr& call, const Reply& reply) { Checkout(call->request, reply); }));
    // Tokens are tied to the browser cookie and the fixed purpose "sandbox", and are dated by the
    // store's clock.
    CsrfRule csrf{m_csrf,
                  [](const Call& call) { return CsrfGuard::BrowserIdOf(call.request.cookie); },
                  [](const Call&) { return std::string("sandbox"); },
                  [this] { return m_context.store.Now(); },
                  "sandbox_form_refused",
                  "forbidden"};
    router.Add("POST", "/sandbox/checkout",
               Serve({ReadForm(m_pipe), CheckCsrf(m_pipe, csrf), OnWorker(m_pipe, m_workers)},
                     [this](const CallPtr& call, const Reply& reply) { CheckoutAnswer(call, reply); }));
  }
}

// The relay, when registered, wins over the sandbox; the result is null when neither is
// registered.
const PaymentProvider* PayPages::Provider() const {
  // A vendor's relay takes real money; the sandbox is for trying it out.
  if (const PaymentProvider* relay = m_context.notify.Find("relay")) return relay;
  return m_context.notify.Find("sandbox");
}

WebResponse PayPages::Message(const WebRequest& request, int status, const std::string& key) {
  WebResponse response;
  response.status = status;
  // The title key is the message key plus "_title": "order_missing" is titled by
  // "order_missing_title".
  response.html = m_context.pages.Message(request.language, key + "_title", key);
  return response;
}

void PayPages::Show(const CallPtr& call, const Reply& reply) {
  const WebRequest& request = call->request;
  std::string number = Field(call->form, "tnox");
  OrderNumber order = *ReadOrder(number);  // read before the hop
  auto view = m_context.store.FindOrder(order.serial);
  // The check value must match the stored one too, so a serial with a wrong value reads as
  // missing.
  if (!view || view->value != *order.value) return reply(Message(request, 404, "order_missing"));
  // Checked before the offer, so a paid order gets 200 already_paid even when it is no longer
  // offered.
  if (view->paid) return reply(Message(request, 200, "already_paid"));
  if (!view->offered) return reply(Message(request, 410, "not_offered"));
  Prices prices = m_context.store.GetPrices();
  // Plan 1 is yearly; any other plan letter is charged the monthly price.
  int64_t amount = *order.plan == 1 ? prices.yearly : prices.monthly;
  PageValues values;
  values.text["app"] = m_config.appText;
  values.text["product"] = m_config.orderText1;
  values.text["plan"] = PageText(request.language, *order.plan == 1 ? "plan_yearly" : "plan_monthly");
  values.text["amount"] = FormatAmount(amount);
  values.text["currency"] = m_config.payCurrency;
  values.text["order"] = number;
  const PaymentProvider* provider = Provider();
  // False when no provider is registered. In that case no checkout is noted and no checkout
  // address is set.
  values.flags["can_pay"] = provider != nullptr;
  if (provider) {
    // Kept until the provider can no longer report its payment.
    m_context.store.NoteCheckout(order.serial, provider->PaymentWindowSeconds());
    values.text["checkout"] = provider->CheckoutAddress({number, amount, m_config.payCurrency});
  }
  WebResponse response;
  response.html = m_context.pages.Render("pay", request.language, "pay_title", values);
  reply(std::move(response));
}

void PayPages::Checkout(const WebRequest& request, const Reply& reply) {
  auto fields = ParseForm(request.query);
  if (!fields) return reply(Message(request, 404, "order_missing"));
  std::string number = Field(*fields, "order"), amountText = Field(*fields, "amount");
  std::string currency = Field(*fields, "currency");
  int64_t amount = 0;
  bool amountOk = Hundredths(amountText, &amount);
  // Every bad field gets the same 404 as a missing order. Currency is only length-checked here;
  // verifying the notice later requires three capital letters.
  if (!ReadOrder(number) || !amountOk || currency.size() != 3) return reply(Message(request, 404, "order_missing"));
  WebResponse response;
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (browser.empty()) {
    browser = CsrfGuard::NewBrowserId();
    // Scoped to /sandbox, so the cookie comes back with the checkout POST that the token is bound
    // to.
    response.headers.push_back(
        {"Set-Cookie", SetCookie({CsrfGuard::kCookie, browser, "/sandbox", CookiesSecure(m_config)})});
  }
  PageValues values;
  values.text["order"] = number;
  values.text["amount"] = FormatAmount(amount);
  // The digits as received, so the form posts hundredths back for Hundredths to read again;
  // "amount" is only for display.
  values.text["amount_raw"] = amountText;
  values.text["currency"] = currency;
  values.text["csrf"] = m_csrf.Token(browser, "sandbox", m_context.store.Now());
  response.html = m_context.pages.Render("checkout", request.language, "checkout_title", values);
  reply(std::move(response));
}

void PayPages::CheckoutAnswer(const CallPtr& call, const Reply& reply) {
  const WebRequest& request = call->request;
  const FormFields& fields = call->form;
  std::string action = Field(fields, "action");
  if (action == "decline") {
    // Anyone with the checkout's link can press it: filtered like a refusal.
    if (m_context.repeats.Admit(LogLevel::Info, "sandbox_declined", request.client.address)) {
      LogLine(m_context.log, LogLevel::Info, "sandbox_declined")
          .Str("peer", request.client.text)
          .Str("order", Field(fields, "order"));
    }
    return reply(Message(request, 200, "declined"));
  }
  if (action != "pay") return reply(Message(request, 400, "bad_request"));
  int64_t amount = 0;
  // Order and currency are not checked here. They go into the signed body, and Verify inside Take
  // refuses them when they are ill-formed.
  if (!Hundredths(Field(fields, "amount"), &amount)) return reply(Message(request, 400, "bad_request"));
  NoticeFact fact;
  // Random ids with fixed prefixes, so two presses of Pay make two different notice ids.
  fact.noticeId = "sbx-" + CsrfGuard::NewBrowserId().substr(0, 24);
  fact.txn = "sbxtxn-" + CsrfGuard::NewBrowserId().substr(0, 24);
  fact.orderNumber = Field(fields, "order");
  fact.amount = amount;
  fact.currency = Field(fields, "currency");
  std::string body = NoticeBody(fact);
  // The store's current time, so the stamp falls inside the notice window when Take checks it
  // moments later.
  std::string timestamp = std::to_string(m_context.store.Now());
  // Signed and verified as a provider's own would be, then taken in here,
  // on this worker: the same checks and the same pay-once rule, without a
  // connection to the server's own port.
  NoticeRequest notice{
      {{"x-vomsa-timestamp", timestamp}, {"x-vomsa-signature", SignNotice(m_config.paySandboxSecret, timestamp, body)}},
      body};
  NoticeAnswer answer = m_context.notify.Take("sandbox", notice, request.client.text, request.client.address);
  // Only an exact 200 counts as paid. A refusal, or the sandbox's 404 or 409 for an unmatched
  // order, shows pay_failed with 402.
  bool paid = answer.status == 200;
  reply(Message(request, paid ? 200 : 402, paid ? "paid" : "pay_failed"));
}

}  // namespace web
}  // namespace vsrv
