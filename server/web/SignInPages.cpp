#include "server/web/SignInPages.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "server/TextRules.h"

namespace vsrv {
namespace web {

struct SignInPages::Form {
  std::string tag;
  std::string stateText;
  LoginState state;
  std::string redirect;
};

namespace {

std::string Field(const FormFields& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

std::string Purpose(const LoginState& state) { return "qrlogin|" + std::to_string(state.listenId); }

}  // namespace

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

SignInPages::SignInPages(const SignInContext& context, const ServerConfig& config)
    // A form outlives its listen, so that a late answer still says the code
    // ended rather than that the form did.
    : m_context(context), m_config(config), m_csrf(config.qrMaxSeconds + 600),
      m_secureCookie(!config.webTlsCert.empty() || config.webUrl.rfind("https://", 0) == 0) {
  m_cost.ops = static_cast<unsigned long long>(config.pwhashOps);
  m_cost.memKib = static_cast<size_t>(config.pwhashMemKib);
}

void SignInPages::AddTo(WebRouter& router) {
  router.Add("GET", "/qrlogin", [this](const WebRequest& r, Reply reply) { Show(r, std::move(reply)); });
  router.Add("POST", "/qrlogin/password", [this](const WebRequest& r, Reply reply) { Password(r, std::move(reply)); });
  router.Add("POST", "/qrlogin/anonymous",
             [this](const WebRequest& r, Reply reply) { Anonymous(r, std::move(reply)); });
  router.Add("GET", "/qrlogin/done", [this](const WebRequest& r, Reply reply) { Done(r, std::move(reply)); });
}

WebResponse SignInPages::Message(const WebRequest& request, int status, const std::string& key) {
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Message(request.language, key + "_title", key);
  return response;
}

bool SignInPages::ReadLink(const WebRequest& request, const FormFields& fields, Form* form, const Reply& reply) {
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
    if (m_context.repeats.Admit(LogLevel::Warn, "web_redirect_refused", request.client.address)) {
      LogLine(m_context.log, LogLevel::Warn, "web_redirect_refused").Str("peer", request.client.text);
    }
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
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (!m_csrf.Check(browser, Purpose(form->state), Field(*fields, "csrf"), m_context.store.Now())) {
    if (m_context.repeats.Admit(LogLevel::Info, "web_csrf_refused", request.client.address)) {
      LogLine(m_context.log, LogLevel::Info, "web_csrf_refused").Str("peer", request.client.text);
    }
    reply(Message(request, 403, "forbidden"));
    return false;
  }
  return true;
}

void SignInPages::OnWorker(const WebRequest& request, const Reply& reply, std::function<void()> work) {
  m_context.pools.PostWebCheap([this, request, reply, work = std::move(work)] {
    if (m_context.pools.Abandoned()) return reply(Message(request, 503, "busy"));
    try {
      work();
    } catch (const std::exception& e) {
      LogLine(m_context.log, LogLevel::Error, FailureEvent(e))
          .Str("service", "web")
          .Str("path", request.path)
          .Str("peer", request.client.text)
          .Str("what", e.what());
      reply(Message(request, 500, "error"));
    }
  });
}

WebResponse SignInPages::SignInPage(const WebRequest& request, const Form& form, int64_t appId,
                                    const std::string& error, const std::string& name) {
  WebResponse response;
  std::string browser = CsrfGuard::BrowserIdOf(request.cookie);
  if (browser.empty()) {
    browser = CsrfGuard::NewBrowserId();
    response.headers.push_back({"Set-Cookie", std::string(CsrfGuard::kCookie) + "=" + browser +
                                                  "; Path=/qrlogin; HttpOnly; SameSite=Strict" +
                                                  (m_secureCookie ? "; Secure" : "")});
  }
  PageValues values;
  values.text["app_name"] = m_config.appText;
  values.text["app_id"] = std::to_string(appId);
  values.text["tag"] = form.tag;
  values.text["state"] = form.stateText;
  values.text["redirect"] = form.redirect;
  values.text["csrf"] = m_csrf.Token(browser, Purpose(form.state), m_context.store.Now());
  values.text["name"] = name;
  values.text["error"] = error.empty() ? std::string() : PageText(request.language, error);
  values.flags["has_error"] = !error.empty();
  response.html = m_context.pages.Render("signin", request.language, "sign_in_title", values);
  return response;
}

WebResponse SignInPages::Confirmed(const WebRequest& request, const Form& form) {
  WebResponse response;
  if (!form.redirect.empty()) {
    response.status = 303;
    response.location = form.redirect;  // equal to the configured URI, checked before
    return response;
  }
  response.html = m_context.pages.Render("done", request.language, "done_title", PageValues());
  return response;
}

void SignInPages::Show(const WebRequest& request, Reply reply) {
  auto fields = ParseForm(request.query);
  Form form;
  if (!fields) return reply(Message(request, 400, "bad_request"));
  if (!ReadLink(request, *fields, &form, reply)) return;
  OnWorker(request, reply, [this, request, reply, form] {
    int64_t appId = 0;
    ListenState state = m_context.store.InspectListen(form.tag, form.state.listenId, form.state.code, &appId);
    // A link that is wrong in any part is simply not valid; one that is
    // right and over says so (whoever has it could also read the code).
    if (state == ListenState::Unknown) return reply(Message(request, 404, "not_found"));
    if (state != ListenState::Waiting) return reply(Message(request, 410, "gone"));
    reply(SignInPage(request, form, appId, std::string(), std::string()));
  });
}

void SignInPages::Done(const WebRequest& request, Reply reply) { reply(Confirmed(request, Form())); }

void SignInPages::Throttled(const WebRequest& request, Refusal refusal, const Reply& reply) {
  ++m_context.stats.throttledSignIns;
  m_context.stats.metrics.Throttled("web_login", RefusalName(refusal));
  if (m_context.repeats.Admit(LogLevel::Info, "throttled", request.client.address)) {
    LogLine(m_context.log, LogLevel::Info, "throttled")
        .Str("peer", request.client.text)
        .Str("request", "web_login")
        .Str("why", RefusalName(refusal));
  }
  // Answered late, as on the binary ports: a flood runs no faster than its
  // connections allow.
  auto timer = std::make_shared<asio::steady_timer>(m_context.io);
  timer->expires_after(std::chrono::milliseconds(m_config.throttleDelayMs));
  timer->async_wait(
      [this, timer, request, reply](const asio::error_code&) { reply(Message(request, 429, "throttled")); });
}

void SignInPages::Password(const WebRequest& request, Reply reply) {
  Form form;
  FormFields fields;
  if (!ReadPost(request, &form, &fields, reply)) return;
  std::string shownName = Field(fields, "name");
  std::string password = Field(fields, "password");
  if (password.empty() || password.size() > 256) return reply(Message(request, 400, "bad_request"));
  // As on the account port: a full queue or an address in back-off may still
  // admit a known pair; only a spent budget turns the request away at once.
  Refusal possible = m_context.admission.SignInPossible(request.client.key);
  if (possible != Refusal::None && possible != Refusal::Busy && possible != Refusal::AddressBackoff) {
    return Throttled(request, possible, reply);
  }
  OnWorker(request, reply, [this, request, reply, form, shownName, password, possible] {
    int64_t appId = 0;
    ListenState state = m_context.store.InspectListen(form.tag, form.state.listenId, form.state.code, &appId);
    if (state == ListenState::Unknown) return reply(Message(request, 404, "not_found"));
    if (state != ListenState::Waiting) return reply(Message(request, 410, "gone"));
    auto wrong = [this, request, reply, form, appId, shownName] {
      reply(SignInPage(request, form, appId, "wrong_password", shownName));
    };
    auto name = ToClientCharset(shownName, m_config.clientCharset);
    auto clientPassword = ToClientCharset(password, m_config.clientCharset);
    std::optional<Store::Credentials> creds;
    if (name && clientPassword && ValidUserName(*name)) creds = m_context.store.FindCredentials(*name);
    if (!creds) {
      // An unknown name costs no hash, so it has the cheap answers' budget.
      Refusal cheap = possible != Refusal::None ? possible : m_context.admission.AdmitCheap(request.client.key);
      if (cheap != Refusal::None) return Throttled(request, cheap, reply);
      if (m_context.repeats.Admit(LogLevel::Info, "web_login_unknown", request.client.address)) {
        LogLine(m_context.log, LogLevel::Info, "web_login")
            .Str("peer", request.client.text)
            .Int("listen_id", form.state.listenId)
            .Str("result", "unknown_user");
      }
      return wrong();
    }
    std::string addressKey(request.client.key.bytes.begin(), request.client.key.bytes.end());
    bool known = m_context.admission.RecentlyKnown(request.client.key, creds->userId) ||
                 m_context.store.KnownSignIn(creds->userId, addressKey);
    Admission::SlotPtr slot;
    Refusal refusal = m_context.admission.AdmitSignIn(request.client.key, creds->userId, &slot, known);
    if (refusal != Refusal::None) return Throttled(request, refusal, reply);
    std::string digest = PasswordDigest(*clientPassword);
    m_context.pools.PostHash(
        request.client.key, known, [this, request, reply, form, creds = *creds, digest, slot, wrong, addressKey] {
          if (m_context.pools.Abandoned()) return reply(Message(request, 503, "busy"));
          try {
            WorkPools::YieldToCheapWork();
            ++m_context.stats.hashesRun;
            bool right = VerifyPassword(creds.pwhash, digest);
            m_context.admission.SignInOutcome(request.client.key, creds.userId, right);
            // Each outcome is logged before the phone hears it.
            auto log = [&](const char* result) {
              LogLine(m_context.log, LogLevel::Info, "web_login")
                  .Str("peer", request.client.text)
                  .Int("listen_id", form.state.listenId)
                  .Int("user_id", creds.userId)
                  .Str("way", "password")
                  .Str("result", result);
            };
            if (!right) {
              log("wrong_password");
              return wrong();
            }
            if (NeedsRehash(creds.pwhash, m_cost)) {
              std::string hash = HashPassword(digest, m_cost);
              if (!hash.empty()) m_context.store.ReplacePasswordHash(creds.userId, hash);
            }
            m_context.store.RememberSignIn(creds.userId, addressKey);
            ConfirmResult result = m_context.store.ConfirmListen(form.state.listenId, creds.userId);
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
    int64_t userId = 0;
    ConfirmResult result = m_context.store.ConfirmListen(form.state.listenId, std::nullopt, &userId);
    {
      LogLine line(m_context.log, LogLevel::Info, "web_login");
      line.Str("peer", request.client.text).Int("listen_id", form.state.listenId).Str("way", "anonymous");
      if (result == ConfirmResult::Confirmed) line.Int("user_id", userId);
      line.Str("result", result == ConfirmResult::Confirmed ? "confirmed" : "not_waiting");
    }  // written before the phone hears the outcome
    if (result != ConfirmResult::Confirmed) return reply(Message(request, 410, "gone"));
    reply(Confirmed(request, form));
  });
}

}  // namespace web
}  // namespace vsrv
