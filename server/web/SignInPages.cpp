/*
 * Serves the pages a phone opens from a sign-in code: the link's tag, state and redirect are
 * checked first, then the listen the state names is inspected in the store, and a waiting listen
 * is confirmed either for an account whose name and password pass or for a new nameless user.
 * Posted forms carry a CSRF token bound to the browser's cookie and to the listen's id. Store work
 * runs through the web's worker gate; the password check goes on to the hash pool, and its
 * outcomes, like throttling refusals, are released no earlier than a set time through ReplyAt.
 */
#include "server/web/SignInPages.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "server/TextRules.h"
#include "server/web/Cookies.h"

namespace vsrv {
namespace web {

// stateText is kept as received, to be put back into the page's form, beside its parsed state.
struct SignInPages::Form {
  std::string tag;
  std::string stateText;
  LoginState state;
  std::string redirect;
};

namespace {

std::string Field(const FormFields& fields, const char* name) { return FieldOf(fields, name); }

// Binds a token to one listen: a listen id of 42 gives "qrlogin|42", so a token minted on one
// code's page does not pass on another's.
std::string Purpose(const LoginState& state) { return "qrlogin|" + std::to_string(state.listenId); }

}  // namespace

// MD5 of the password's bytes as 32 lower-case hex digits, two per byte, high nibble first; the
// throw when the digest fails is caught by the worker's handler and answered 500.
std::string PasswordDigest(const std::string& password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(password.data(), password.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) {
    throw std::runtime_error("MD5 is not available");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::optional<std::string> ToClientCharset(const std::string& utf8, const std::string& charset) {
  return ConvertCharset(utf8, "UTF-8", charset);
}

void ReplyAt(asio::io_context& io, std::chrono::steady_clock::time_point due, const Reply& reply,
             WebResponse response) {
  if (due <= std::chrono::steady_clock::now()) return reply(std::move(response));
  auto timer = std::make_shared<asio::steady_timer>(io, due);
  auto held = std::make_shared<WebResponse>(std::move(response));
  // The handler holds the timer itself, which keeps it alive until it fires; the error code is not
  // looked at, so the handler sends the answer whatever the wait ended with.
  timer->async_wait([timer, reply, held](const asio::error_code&) { reply(std::move(*held)); });
}

SignInPages::SignInPages(const SignInContext& context, const ServerConfig& config)
    // A form outlives its listen, so that a late answer still says the code
    // ended rather than that the form did.
    : m_context(context), m_config(config), m_csrf(config.qrMaxSeconds + 600),
      m_secureCookie(CookiesSecure(config)), m_pipe{context.log, context.repeats, "web",
                                                    [this](const WebRequest& request, int status,
                                                           const std::string& key) {
                                                      return Message(request, status, key);
                                                    }},
      m_workers(context.pools, kWorkWaiting) {}

void SignInPages::AddTo(WebRouter& router) {
  router.Add(
      "GET", "/qrlogin",
      Serve({ReadLinkStep(false), web::OnWorker(m_pipe, m_workers)}, [this](const CallPtr& call, const Reply& reply) {
        Form form;
        if (!ReadLink(call->request, call->form, &form, reply)) return;  // checked before the hop: passes
        Show(form, call->request, reply);
      }));
  // These routes read and check their form on the calling thread and hop to a worker only
  // afterwards, so a refused form never reaches the gate.
  router.Add("POST", "/qrlogin/password", [this](const WebRequest& r, Reply reply) { Password(r, std::move(reply)); });
  router.Add("POST", "/qrlogin/anonymous",
             [this](const WebRequest& r, Reply reply) { Anonymous(r, std::move(reply)); });
  router.Add("GET", "/qrlogin/done",
             Serve({}, [this](const CallPtr& call, const Reply& reply) { reply(Confirmed(call->request, Form())); }));
}

WebResponse SignInPages::Message(const WebRequest& request, int status, const std::string& key) {
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Message(request.language, key + "_title", key);
  return response;
}

bool SignInPages::ReadLink(const WebRequest& request, const FormFields& fields, Form* form, const Reply& reply) {
  // The fields are copied into the form before the checks, so they are filled even when the answer
  // is 400.
  form->tag = Field(fields, "tag");
  form->stateText = Field(fields, "state");
  form->redirect = Field(fields, "redirect");
  auto state = ParseLoginState(form->stateText);
  if (!ValidTag(form->tag) || !state) {
    reply(Message(request, 400, "bad_request"));
    return false;
  }
  form->state = *state;
  // The phone goes on only to the address the server itself put into the
  // code; anything else would make this page an open redirect.
  if (!form->redirect.empty() && form->redirect != m_config.qrUri) {
    LogRefusal(m_pipe, LogLevel::Warn, "web_redirect_refused", request);
    reply(Message(request, 400, "redirect"));
    return false;
  }
  return true;
}

bool SignInPages::ReadPost(const WebRequest& request, Form* form, FormFields* fields, const Reply& reply) {
  auto parsed = ParseForm(request.body);
  if (!parsed) {
    reply(Message(request, 400, "bad_request"));
    return false;
  }
  *fields = std::move(*parsed);
  if (!ReadLink(request, *fields, form, reply)) return false;
  // The token is checked against the cookie's browser id and this listen's purpose at the store's
  // clock; a refusal is logged through the repeat filter and answered 403.
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (!m_csrf.Check(browser, Purpose(form->state), Field(*fields, "csrf"), m_context.store.Now())) {
    LogRefusal(m_pipe, LogLevel::Info, "web_csrf_refused", request);
    reply(Message(request, 403, "forbidden"));
    return false;
  }
  return true;
}

void SignInPages::OnWorker(const WebRequest& request, const Reply& reply, std::function<void()> work) {
  RunOnWorker(m_pipe, m_workers, request, reply, std::move(work));
}

Step SignInPages::ReadLinkStep(bool fromBody) {
  return [this, fromBody](Work next) -> Work {
    return [this, fromBody, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      // `fromBody` picks the posted body or the query string; the Form filled here only checks the
      // link and is dropped, while the parsed fields go on in the Call.
      auto fields = ParseForm(fromBody ? call->request.body : call->request.query);
      if (!fields) return reply(Message(call->request, 400, "bad_request"));
      Form form;
      if (!ReadLink(call->request, *fields, &form, reply)) return;
      call->form = std::move(*fields);
      next(call, reply);
    };
  };
}

WebResponse SignInPages::SignInPage(const WebRequest& request, const Form& form, int64_t appId,
                                    const std::string& error, const std::string& name) {
  WebResponse response;
  // A browser without the id cookie gets a new id in a cookie limited to /qrlogin, and the token
  // below is minted for that new id, so the form it posts checks against the cookie sent with it.
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (browser.empty()) {
    browser = CsrfGuard::NewBrowserId();
    response.headers.push_back({"Set-Cookie", SetCookie({CsrfGuard::kCookie, browser, "/qrlogin", m_secureCookie})});
  }
  PageValues values;
  values.text["app_name"] = m_config.appText;
  values.text["app_id"] = std::to_string(appId);
  values.text["tag"] = form.tag;
  values.text["state"] = form.stateText;
  values.text["redirect"] = form.redirect;
  values.text["csrf"] = m_csrf.Token(browser, Purpose(form.state), m_context.store.Now());
  values.text["name"] = name;
  // `error` is a texts key shown translated, with has_error set only when one is given; `name`
  // puts the typed name back after a wrong password.
  values.text["error"] = error.empty() ? std::string() : PageText(request.language, error);
  values.flags["has_error"] = !error.empty();
  response.html = m_context.pages.Render("signin", request.language, "sign_in_title", values);
  return response;
}

WebResponse SignInPages::Confirmed(const WebRequest& request, const Form& form) {
  WebResponse response;
  // Only a redirect ReadLink accepted reaches here; the browser is sent on with 303, otherwise the
  // done page is shown.
  if (!form.redirect.empty()) {
    response.status = 303;
    response.location = form.redirect;  // equal to the configured URI, checked before
    return response;
  }
  response.html = m_context.pages.Render("done", request.language, "done_title", PageValues());
  return response;
}

void SignInPages::Show(const Form& form, const WebRequest& request, const Reply& reply) {
  int64_t appId = 0;
  ListenState state = m_context.store.InspectListen(form.tag, form.state.listenId, form.state.code, &appId);
  // A link that is wrong in any part is simply not valid; one that is
  // right and over says so (whoever has it could also read the code).
  if (state == ListenState::Unknown) return reply(Message(request, 404, "not_found"));
  if (state != ListenState::Waiting) return reply(Message(request, 410, "gone"));
  reply(SignInPage(request, form, appId, std::string(), std::string()));
}

void SignInPages::Throttled(const WebRequest& request, const char* what, Refusal refusal, const Reply& reply) {
  // Each call counts the metric; only the log line goes through the repeat filter. `reply` may be
  // a delayed one, and the 429 then leaves when it says.
  m_context.stats.metrics.Throttled(what, RefusalName(refusal));
  if (m_context.repeats.Admit(LogLevel::Info, "throttled", request.client.address)) {
    LogLine(m_context.log, LogLevel::Info, "throttled")
        .Str("peer", request.client.text)
        .Str("request", what)
        .Str("why", RefusalName(refusal));
  }
  reply(Message(request, 429, "throttled"));
}

void SignInPages::Password(const WebRequest& request, Reply reply) {
  // Whatever the answer to the name and password (right, wrong, unknown
  // name, refused by a limit, not checked), it leaves at the sign-in floor,
  // as on the account port: its time tells nothing.
  auto due = std::chrono::steady_clock::now() + m_context.signIn.Floor();
  // `late` answers the throttling refusals and is handed to the hasher for every outcome of the
  // check; a malformed form, a bad token, a bad password length and an unknown or ended link are
  // answered through `reply` at once.
  Reply late = [this, due, reply](WebResponse response) {
    ReplyAt(m_context.io, due, reply, std::move(response));
  };
  Form form;
  FormFields fields;
  if (!ReadPost(request, &form, &fields, reply)) return;
  std::string shownName = Field(fields, "name");
  std::string password = Field(fields, "password");
  if (password.empty() || password.size() > 256) return reply(Message(request, 400, "bad_request"));
  // A spent budget turns the request away before any database work; a full
  // queue or an address in back-off may still admit a known pair.
  Refusal possible = m_context.admission.SignInPossible(request.client.key);
  // Busy and AddressBackoff pass here because SignIn::Admit below decides them once it knows the
  // name; any other refusal stops the request before any store work.
  if (possible != Refusal::None && possible != Refusal::Busy && possible != Refusal::AddressBackoff) {
    ++m_context.stats.throttledSignIns;
    return Throttled(request, "web_login", possible, late);
  }
  OnWorker(request, reply, [this, request, reply, late, form, shownName, password] {
    int64_t appId = 0;
    ListenState state = m_context.store.InspectListen(form.tag, form.state.listenId, form.state.code, &appId);
    // The link is checked before the name is: these answers tell nothing of it.
    if (state == ListenState::Unknown) return reply(Message(request, 404, "not_found"));
    if (state != ListenState::Waiting) return reply(Message(request, 410, "gone"));
    auto name = ToClientCharset(shownName, m_config.clientCharset);
    auto clientPassword = ToClientCharset(password, m_config.clientCharset);
    // Text the clients cannot type names nobody: it is checked as an unknown name.
    std::string lookup = name && clientPassword ? *name : std::string();
    std::string digest = PasswordDigest(clientPassword ? *clientPassword : password);
    SignIn::Attempt attempt = m_context.signIn.Admit(request.client.key, lookup);
    if (attempt.refusal != Refusal::None) {
      ++m_context.stats.throttledSignIns;
      return Throttled(request, "web_login", attempt.refusal, late);
    }
    CheckOnHasher(request, late, form, appId, shownName, digest, std::move(attempt));
  });
}

void SignInPages::CheckOnHasher(const WebRequest& request, const Reply& reply, const Form& form, int64_t appId,
                                const std::string& shownName, const std::string& digest, SignIn::Attempt attempt) {
  bool priority = attempt.priority;
  // Shared, so that the job (copied by the queue) holds one place in the hash queue.
  auto held = std::make_shared<SignIn::Attempt>(std::move(attempt));
  // Jobs are queued under the client's key with the attempt's priority; the job keeps copies of
  // the request, form and strings, so it outlives this call.
  m_context.pools.PostHash(request.client.key, priority, [this, request, reply, form, appId, shownName, digest, held] {
    // A job that waited while the server began stopping answers 503 without hashing.
    if (m_context.pools.Abandoned()) return reply(Message(request, 503, "busy"));
    try {
      WorkPools::YieldToCheapWork();
      // Read before Check takes the attempt, since the log needs it afterwards.
      bool exists = held->exists;
      SignIn::Result checked = m_context.signIn.Check(std::move(*held), digest);
      // Each outcome is logged before the phone hears it.
      auto log = [&](const char* result) {
        LogLine line(m_context.log, LogLevel::Info, "web_login");
        line.Str("peer", request.client.text).Int("listen_id", form.state.listenId);
        if (checked.verdict == SignInVerdict::SignedIn) line.Int("user_id", checked.accountId);
        line.Str("way", "password").Str("result", result);
      };
      // No verdict was reached: the failure goes through the repeat filter as hash_failed and the
      // phone gets 503, with no web_login line.
      if (checked.verdict == SignInVerdict::NotChecked) {
        if (m_context.repeats.Admit(LogLevel::Error, "hash_failed", request.client.address)) {
          LogLine(m_context.log, LogLevel::Error, "hash_failed")
              .Str("peer", request.client.text)
              .Str("request", "web_login")
              .Str("reason", checked.reason);
        }
        return reply(Message(request, 503, "busy"));
      }
      if (checked.verdict == SignInVerdict::Refused) {
        log(exists ? "wrong_password" : "unknown_user");
        // The same page for an unknown name as for a wrong password.
        return reply(SignInPage(request, form, appId, "wrong_password", shownName));
      }
      // The store's result decides: Confirmed shows the done page or redirect, NoListen answers
      // 404, anything else 410.
      ConfirmResult result = m_context.store.ConfirmListen(form.state.listenId, checked.accountId);
      log(result == ConfirmResult::Confirmed ? "confirmed" : "not_waiting");
      if (result == ConfirmResult::Confirmed) return reply(Confirmed(request, form));
      reply(Message(request, result == ConfirmResult::NoListen ? 404 : 410,
                    result == ConfirmResult::NoListen ? "not_found" : "gone"));
    } catch (const std::exception& e) {
      LogLine(m_context.log, LogLevel::Error, FailureEvent(e))
          .Str("service", "web")
          .Str("path", request.path)
          .Str("what", e.what());
      reply(Message(request, 500, "error"));
    }
  });
}

void SignInPages::Anonymous(const WebRequest& request, Reply reply) {
  Form form;
  FormFields fields;
  if (!ReadPost(request, &form, &fields, reply)) return;
  OnWorker(request, reply, [this, request, reply, form] {
    int64_t appId = 0;
    ListenState state = m_context.store.InspectListen(form.tag, form.state.listenId, form.state.code, &appId);
    if (state == ListenState::Unknown) return reply(Message(request, 404, "not_found"));
    if (state != ListenState::Waiting) return reply(Message(request, 410, "gone"));
    // Each confirmation makes a user: the address's registration budget,
    // as a registration on the account port.
    Refusal refusal = m_context.admission.AdmitNamelessRegistration(request.client.key);
    if (refusal != Refusal::None) {
      ++m_context.stats.throttledRegistrations;
      auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.throttleDelayMs);
      return Throttled(request, "web_anonymous", refusal, [this, due, reply](WebResponse response) {
        ReplyAt(m_context.io, due, reply, std::move(response));
      });
    }
    int64_t userId = 0;
    // With no account given, the store reports the user's id in userId, which only the log line
    // uses, and only when confirmed.
    ConfirmResult result = m_context.store.ConfirmListen(form.state.listenId, std::nullopt, &userId);
    {
      LogLine line(m_context.log, LogLevel::Info, "web_login");
      line.Str("peer", request.client.text).Int("listen_id", form.state.listenId).Str("way", "anonymous");
      if (result == ConfirmResult::Confirmed) line.Int("user_id", userId);
      line.Str("result", result == ConfirmResult::Confirmed ? "confirmed" : "not_waiting");
    }  // written before the phone hears the outcome
    // Any result but Confirmed, a missing listen included, answers 410 here.
    if (result != ConfirmResult::Confirmed) return reply(Message(request, 410, "gone"));
    reply(Confirmed(request, form));
  });
}

}  // namespace web
}  // namespace vsrv
