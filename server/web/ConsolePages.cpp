/*
 * Serves the operators' web console: sign-in, read-only pages and forms that change accounts,
 * orders, prices and versions. AddTo routes each path through steps such as ReadForm,
 * RequireSession, CheckCsrf, OnWorker and RequireRole; GET pages go through Page and changing
 * POSTs through Form. Every page is built through Render, which adds the operator, role and a CSRF
 * token tied to the session. Each change handler validates every field before one store call. When
 * a form is refused, the handler redraws its page with the error key and what was typed, and a
 * success redirects with 303.
 */
#include "server/web/ConsolePages.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "server/AccountService.h"
#include "server/Admin.h"
#include "server/Secrets.h"
#include "server/TextRules.h"
#include "server/web/ConsoleCharts.h"
#include "server/web/Cookies.h"
#include "server/web/SignInPages.h"

namespace vsrv {
namespace web {

namespace {

// The overview asks the store for this many days of figures.
constexpr int kOverviewDays = 30;
// Listing pages show at most this many rows each.
constexpr size_t kListRows = 200;
// About ten years of days is the most one extension may add.
constexpr int64_t kMaxExtendDays = 3660;
// The limit is in bytes of the trimmed reason.
constexpr size_t kMaxReason = 200;
// The purpose given to CSRF tokens of console pages; the sign-in form uses "console-signin", so a
// token of one is not taken by the other.
constexpr const char* kPurpose = "console";

std::string Field(const FormFields& fields, const char* name) { return FieldOf(fields, name); }

// Only spaces and tabs are trimmed; text of nothing else gives an empty string.
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// Both a missing time and 0 are shown as "-", so an unset timestamp column never shows as 1970.
std::string Time(std::optional<int64_t> seconds) {
  if (!seconds || *seconds == 0) return "-";
  time_t t = static_cast<time_t>(*seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char buf[64];
  // strftime returns the number of bytes it wrote, which sets the string's length.
  return std::string(buf, std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M UTC", &utc));
}

std::string Day(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof(buf), "%Y-%m-%d", &utc));
}

std::string Amount(int64_t hundredths) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return buf;
}

// Upper-case hex of the value's bits, such as 255 giving "FF".
std::string Hex(int64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%llX", static_cast<unsigned long long>(value));
  return buf;
}

// Form logs a "console_change" for each 303, so change handlers redirect this way only on success.
WebResponse SeeOther(const std::string& location) {
  WebResponse response;
  response.status = 303;
  response.location = location;
  return response;
}

}  // namespace

// On failure, *error receives a text key and none is returned; the trimmed reason is what gets
// audited.
std::optional<std::string> ConsoleReason(const std::string& text, std::string* error) {
  std::string reason = Trim(text);
  if (reason.empty()) {
    *error = "c_err_reason";
    return std::nullopt;
  }
  if (reason.size() > kMaxReason || !PlainUtf8(reason)) {
    *error = "c_err_reason_text";
    return std::nullopt;
  }
  return reason;
}

// "0" parses but is refused by the < 1 check, so the accepted range is 1 to 3660.
std::optional<int64_t> ConsoleDays(const std::string& text, std::string* error) {
  auto days = ParseDigits(Trim(text), kMaxExtendDays);
  if (!days || *days < 1) {
    *error = "c_err_days";
    return std::nullopt;
  }
  return days;
}

// Three forms are accepted: "#12" means user id 12; a plain number above kUserNumberBase is a user
// number, and the base is subtracted from it; any other text of 1 to 64 bytes of plain UTF-8 is a
// name. A number at or below the base is searched as a name.
std::optional<UserQuery> ParseUserQuery(const std::string& text, std::string* error) {
  std::string q = Trim(text);
  UserQuery query;
  if (!q.empty() && q[0] == '#') {
    query.id = ParseDigits(q.substr(1), INT32_MAX);
    if (!query.id) {
      *error = "c_err_user_id";
      return std::nullopt;
    }
    return query;
  }
  if (auto number = ParseDigits(q, INT32_MAX)) {
    if (*number > kUserNumberBase) {
      query.id = *number - kUserNumberBase;
      return query;
    }
  }
  if (q.empty() || q.size() > 64 || !PlainUtf8(q)) {
    *error = "c_err_user_query";
    return std::nullopt;
  }
  query.name = q;
  return query;
}

// Sessions end after the idle time in seconds, and form tokens last 600 seconds longer. For
// example, 30 idle minutes give 1800 and 2400.
ConsolePages::ConsolePages(const ConsoleContext& context, LogRepeats& repeats)
    : m_context(context), m_sessions(context.config.consoleIdleMinutes * 60),
      // A form lasts as long as its session may.
      m_csrf(context.config.consoleIdleMinutes * 60 + 600), m_operators(context.store),
      m_admission(ConsoleSignInLimits()), m_signIn(m_operators, m_admission, m_hashes, context.signIn),
      m_secureCookie(CookiesSecure(context.config)), m_pipe{context.log, repeats, "console",
                                                            [this](const WebRequest& request, int status,
                                                                   const std::string& key) {
                                                              // Refusals from the pipe's steps are shown as
                                                              // console message pages in the request's language.
                                                              return Message(request.language, status, key);
                                                            }},
      m_workers(context.pools, kWorkWaiting) {}

// Pages redirect to sign-in when there is no session, while forms are refused, because a posted
// change cannot simply be sent back. The sign-out token is checked against the session cookie
// itself, since that is the session being closed.
void ConsolePages::AddTo(WebRouter& router) {
  router.Add("GET", "/signin", [this](const WebRequest& r, Reply reply) { SignInPage(r, std::move(reply)); });
  router.Add("POST", "/signin", [this](const WebRequest& r, Reply reply) { SignIn(r, std::move(reply)); });
  CsrfRule signOutToken{
      m_csrf,
      [](const Call& call) { return ConsoleSessions::CookieOf(call.request.cookie, ConsoleSessions::kCookie); },
      [](const Call&) { return std::string(kPurpose); },
      [this] { return m_context.store.Now(); },
      "console_form_refused",
      "c_form_expired"};
  router.Add("POST", "/signout",
             Serve({ReadForm(m_pipe), CheckCsrf(m_pipe, signOutToken)},
                   [this](const CallPtr& call, const Reply& reply) { SignOut(call, reply); }));
  // Each GET page handler takes the query string as its fields and gives an empty error and status
  // 200.
  router.Add("GET", "/", Page([this](const Viewer& s, const FormFields&) { return Overview(s); }));
  router.Add("GET", "/users", Page([this](const Viewer& s, const FormFields& q) { return Users(s, q, "", 200); }));
  router.Add("GET", "/orders", Page([this](const Viewer& s, const FormFields& q) { return Orders(s, q, "", 200); }));
  router.Add("GET", "/listens", Page([this](const Viewer& s, const FormFields&) { return Listens(s); }));
  router.Add("GET", "/prices", Page([this](const Viewer& s, const FormFields&) { return Prices(s, "", 200); }));
  router.Add("GET", "/audit", Page([this](const Viewer& s, const FormFields& q) { return AuditLog(s, q, "", 200); }));
  // Each change handler is a member function run by Form after its session, token and role checks.
  router.Add("POST", "/users/extend", Form(&ConsolePages::Extend));
  router.Add("POST", "/users/end-sessions", Form(&ConsolePages::EndSessions));
  router.Add("POST", "/orders/pay", Form(&ConsolePages::Pay));
  router.Add("POST", "/orders/credit", Form(&ConsolePages::Credit));
  router.Add("POST", "/prices", Form(&ConsolePages::SetPrices));
  router.Add("POST", "/versions", Form(&ConsolePages::SetVersion));
}

std::string ConsolePages::SessionCookie(const std::string& value, bool clear) const {
  return SetCookie({ConsoleSessions::kCookie, value, "/", m_secureCookie, clear});
}

// Runs `work` on the console's worker lane; m_workers bounds how much console work waits in the
// shared pools.
void ConsolePages::OnWorker(const WebRequest& request, const Reply& reply, std::function<void()> work) {
  RunOnWorker(m_pipe, m_workers, request, reply, std::move(work));
}

// Looked up on every request, so an operator removed elsewhere loses the session at once and the
// session is closed.
std::optional<ConsoleSession> ConsolePages::Current(const ConsoleSession& session) {
  // The operator as the database has it now: one removed (by another
  // instance or the command line) is signed out, a changed role holds at once.
  auto op = m_context.store.FindOperator(session.operatorName);
  if (!op) {
    m_sessions.Close(session.id);
    return std::nullopt;
  }
  ConsoleSession current = session;
  current.role = op->role;
  return current;
}

namespace {

// The session is copied into the viewer's base part, then the request's language is added.
Viewer ViewerOf(const Call& call) {
  Viewer viewer;
  static_cast<ConsoleSession&>(viewer) = *call.session;
  viewer.language = call.request.language;
  return viewer;
}

}  // namespace

// RequireRole runs after OnWorker because the refresh reads the store, and database work belongs
// on a worker thread. A missing or broken query string gives empty fields instead of an error.
Handler ConsolePages::Page(PageWork work) {
  auto refresh = [this](const ConsoleSession& s) {
    return Current(s);
  };
  SessionRule rule{m_sessions, [this] { return m_context.store.Now(); }, "console_form_refused", "c_form_expired"};
  return Serve({RequireSession(m_pipe, rule, WhenMissing::SignIn), web::OnWorker(m_pipe, m_workers),
                RequireRole(m_pipe, refresh, false)},
               [work](const CallPtr& call, const Reply& reply) {
                 reply(work(ViewerOf(*call), ParseForm(call->request.query).value_or(FormFields{})));
               });
}

// The steps run in a fixed order. The form is read before the token check because the token
// travels in the form, and the session comes before the token because the token is bound to the
// session id. RequireRole gets true here where Page passes false.
Handler ConsolePages::Form(FormWork work) {
  auto refresh = [this](const ConsoleSession& s) {
    return Current(s);
  };
  SessionRule rule{m_sessions, [this] { return m_context.store.Now(); }, "console_form_refused", "c_form_expired"};
  CsrfRule token{m_csrf,
                 [](const Call& call) { return call.session ? call.session->id : std::string(); },
                 [](const Call&) { return std::string(kPurpose); },
                 [this] { return m_context.store.Now(); },
                 "console_form_refused",
                 "c_form_expired"};
  return Serve({ReadForm(m_pipe), RequireSession(m_pipe, rule, WhenMissing::Refuse), CheckCsrf(m_pipe, token),
                web::OnWorker(m_pipe, m_workers), RequireRole(m_pipe, refresh, true)},
               [this, work](const CallPtr& call, const Reply& reply) {
                 Viewer viewer = ViewerOf(*call);
                 // `work` is a pointer to one of the change members, called on this object.
                 WebResponse response = (this->*work)(viewer, call->form);
                 if (response.status == 303) {
                   LogLine(m_context.log, LogLevel::Info, "console_change")
                       .Str("operator", viewer.operatorName)
                       .Str("path", call->request.path)
                       .Str("peer", call->request.client.text);
                 }
                 reply(std::move(response));
               });
}

// `values.text["error"]` holds a text key, or nothing; it is replaced by the text in the viewer's
// language before rendering.
WebResponse ConsolePages::Render(const Viewer& s, const std::string& name, const std::string& titleKey,
                                 PageValues values, int status) {
  values.flags["console"] = true;
  values.flags["is_admin"] = s.role == OperatorRole::Admin;
  values.text["operator"] = s.operatorName;
  values.text["role"] = RoleName(s.role);
  // A new token, bound to this session and the console purpose, goes into every form on the page.
  values.text["csrf"] = m_csrf.Token(s.id, kPurpose, m_context.store.Now());
  values.text["page_title"] = PageText(s.language, titleKey);
  // An error is the key of a text; any other text is shown as it is.
  values.text["error"] = PageText(s.language, values.text["error"]);
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Render(name, s.language, "console_title", values);
  return response;
}

WebResponse ConsolePages::Message(Language language, int status, const std::string& key) {
  // Keys are given with or without the "c_" prefix. For example, "busy" shows the texts
  // "c_busy_title" and "c_busy".
  std::string name = key.rfind("c_", 0) == 0 ? key : "c_" + key;
  PageValues values;
  values.text["page_title"] = PageText(language, name + "_title");
  values.text["message"] = PageText(language, name);
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Render("console_message", language, "console_title", values);
  return response;
}

// Title and text are shown as given, in English, with no lookup in the texts table.
WebResponse ConsolePages::Message(int status, const std::string& title, const std::string& text) {
  PageValues values;
  values.text["page_title"] = title;
  values.text["message"] = text;
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Render("console_message", Language::En, "console_title", values);
  return response;
}

// A name that does not convert from the client's character set is shown byte by byte: printable
// ASCII as itself, anything else as \xHH. Backslash is escaped as \x5C so the escapes stay
// readable, and 0xE9 shows as "\xE9".
std::string ConsolePages::UserName(Language language, const std::optional<std::string>& bytes) const {
  if (!bytes) return PageText(language, "c_no_name");
  if (auto text = ConvertCharset(*bytes, m_context.config.clientCharset, "UTF-8")) return *text;
  std::string out;
  for (unsigned char c : *bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
    out += buf;
  }
  return out;
}

// ---- sign-in

WebResponse ConsolePages::SignInForm(const WebRequest& request, const std::string& error, int status,
                                     const std::string& name) {
  // The form's token is bound to the browser cookie, so a browser without one gets a new id first,
  // together with a cookie that lasts kKnownBrowserSeconds.
  WebResponse response;
  response.status = status;
  std::string browser = ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kBrowserCookie);
  if (browser.empty()) {
    browser = RandomText(ConsoleSessions::kIdLength);
    // Kept across browser restarts: it is also what marks a browser that
    // signed in before (ConsoleSessions::KnownBrowser).
    response.headers.push_back({"Set-Cookie", SetCookie({ConsoleSessions::kBrowserCookie, browser, "/", m_secureCookie,
                                                         false, ConsoleSessions::kKnownBrowserSeconds})});
  }
  PageValues values;
  values.text["page_title"] = PageText(request.language, "c_sign_in");
  values.text["csrf"] = m_csrf.Token(browser, "console-signin", m_context.store.Now());
  // The sign-in handler answers in English sentences of the texts table.
  values.text["error"] = EnglishPageText(request.language, error);
  values.flags["has_error"] = !error.empty();
  values.text["name"] = name;
  response.html = m_context.pages.Render("console_signin", request.language, "console_title", values);
  return response;
}

void ConsolePages::SignInPage(const WebRequest& request, Reply reply) { reply(SignInForm(request, "", 200)); }

// Answered with 429. The log line is limited per address by the repeat filter.
void ConsolePages::SignInThrottled(const WebRequest& request, const std::string& name, Refusal refusal,
                                   const Reply& reply) {
  if (m_context.repeats.Admit(LogLevel::Warn, "console_sign_in_throttled", request.client.address)) {
    LogLine(m_context.log, LogLevel::Warn, "console_sign_in")
        .Str("peer", request.client.text)
        .Str("operator", name)
        .Str("result", "throttled")
        .Str("why", RefusalName(refusal));
  }
  reply(SignInForm(request, "Too many attempts. Wait a while and try again.", 429, name));
}

void ConsolePages::SignIn(const WebRequest& request, Reply reply) {
  // Every answer about the name and password leaves at the sign-in floor:
  // its time tells nothing of which names exist or whether it was checked.
  auto due = std::chrono::steady_clock::now() + m_signIn.Floor();
  Reply late = [this, due, reply](WebResponse response) {
    ReplyAt(m_context.io, due, reply, std::move(response));
  };
  auto fields = ParseForm(request.body);
  // An unreadable form or a failed token is answered at once; neither answer says anything about
  // the name.
  if (!fields) return reply(SignInForm(request, "The form could not be read.", 400));
  std::string browser = ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kBrowserCookie);
  std::string name = Field(*fields, "name");
  if (!m_csrf.Check(browser, "console-signin", Field(*fields, "csrf"), m_context.store.Now())) {
    return reply(SignInForm(request, "The form expired; sign in again.", 403, name));
  }
  std::string password = Field(*fields, "password");
  // An empty or overlong password gets the same answer and timing as a wrong one, without being
  // hashed.
  if (password.empty() || password.size() > 256) {
    return late(SignInForm(request, "The name or the password is not right.", 200, name));
  }
  Refusal possible = m_admission.SignInPossible(request.client.key);
  // Busy and AddressBackoff are let through to Admit, which decides about them. Any other refusal
  // ends the attempt here.
  if (possible != Refusal::None && possible != Refusal::Busy && possible != Refusal::AddressBackoff) {
    return SignInThrottled(request, name, possible, late);
  }
  // Read before the work leaves this thread and passed in as a value.
  bool knownBrowser = m_sessions.KnownBrowser(browser, name, SteadyMs());
  OnWorker(request, reply, [this, request, late, name, password, browser, knownBrowser] {
    // Any name, valid or not, known or not, takes the same way.
    vsrv::SignIn::Attempt attempt = m_signIn.Admit(request.client.key, name, knownBrowser);
    if (attempt.refusal != Refusal::None) return SignInThrottled(request, name, attempt.refusal, late);
    bool priority = attempt.priority;
    // std::function needs a copyable callable, so the attempt travels through a shared pointer and
    // is moved out once, into Check.
    auto held = std::make_shared<vsrv::SignIn::Attempt>(std::move(attempt));
    m_context.pools.PostHash(request.client.key, priority, [this, request, late, name, password, browser, held] {
      try {
        WorkPools::YieldToCheapWork();
        vsrv::SignIn::Result checked = m_signIn.Check(std::move(*held), password);
        // NotChecked means the hash could not run. That gets 503, not the wrong-password answer,
        // so the operator knows to try again.
        if (checked.verdict == SignInVerdict::NotChecked) {
          if (m_context.repeats.Admit(LogLevel::Error, "hash_failed", request.client.address)) {
            LogLine(m_context.log, LogLevel::Error, "hash_failed")
                .Str("peer", request.client.text)
                .Str("request", "console_sign_in")
                .Str("reason", checked.reason);
          }
          return late(Message(503, "Busy", "The password could not be checked just now. Try again in a moment."));
        }
        // Even a correct password signs in only a name that the operators table still has.
        auto op = checked.verdict == SignInVerdict::SignedIn ? m_context.store.FindOperator(name) : std::nullopt;
        LogLine(m_context.log, op ? LogLevel::Info : LogLevel::Warn, "console_sign_in")
            .Str("peer", request.client.text)
            .Str("operator", name)
            .Str("result", op ? "signed_in" : "refused");
        if (!op) return late(SignInForm(request, "The name or the password is not right.", 200, name));
        // The browser is noted as known only after a successful sign-in, for this operator.
        m_sessions.NoteKnownBrowser(browser, op->name, SteadyMs());
        ConsoleSession session = m_sessions.Open(op->name, op->role, m_context.store.Now());
        WebResponse response;
        response.status = 303;
        response.location = "/";
        response.headers.push_back({"Set-Cookie", SessionCookie(session.id, false)});
        late(std::move(response));
      } catch (const std::exception& e) {
        LogLine(m_context.log, LogLevel::Error, "internal_error").Str("service", "console").Str("what", e.what());
        // Exceptions on the hashing thread would otherwise go unanswered, so each one still gets a
        // reply at the floor time.
        late(Message(500, "Server error", "Sign-in failed."));
      }
    });
  });
}

void ConsolePages::SignOut(const CallPtr& call, const Reply& reply) {
  // Only the server's session is closed; the browser cookie stays, so the browser remains known.
  m_sessions.Close(ConsoleSessions::CookieOf(call->request.cookie, ConsoleSessions::kCookie));
  WebResponse response;
  response.status = 303;
  response.location = "/signin";
  response.headers.push_back({"Set-Cookie", SessionCookie("", true)});
  reply(std::move(response));
}

// ---- pages

WebResponse ConsolePages::Overview(const Viewer& s) {
  std::vector<DayFigures> days = m_context.store.DailyFigures(kOverviewDays);
  std::vector<std::string> labels;
  auto text = [&s](const char* key) {
    return PageText(s.language, key);
  };
  ChartSeries reg{text("c_series_registrations"), "bar", {}}, signIns{text("c_series_signins"), "bar", {}},
      members{text("c_series_members"), "bar", {}}, monthly{text("c_monthly_plan"), "bar", {}},
      yearly{text("c_yearly_plan"), "bar bar2", {}};
  // The totals are registrations, sign-ins, members now and revenue in hundredths.
  int64_t totals[4] = {0, 0, 0, 0};
  for (const auto& d : days) {
    labels.push_back(Day(d.day));
    reg.values.push_back(d.registrations);
    signIns.values.push_back(d.signIns);
    members.values.push_back(d.activeMembers);
    monthly.values.push_back(d.revenueMonthly);
    yearly.values.push_back(d.revenueYearly);
    totals[0] += d.registrations;
    totals[1] += d.signIns;
    totals[3] += d.revenueMonthly + d.revenueYearly;
  }
  // Members are a count at each day's end, so the total is the last day's figure, not a sum.
  totals[2] = days.empty() ? 0 : days.back().activeMembers;
  PageValues values;
  values.text["chart_registrations"] =
      DrawBarChart({"chart-registrations", text("c_registrations_per_day"), labels, {reg}});
  values.text["chart_signins"] = DrawBarChart({"chart-signins", text("c_signins_per_day"), labels, {signIns}});
  values.text["chart_members"] = DrawBarChart({"chart-members", text("c_active_members_end"), labels, {members}});
  // Monthly and yearly revenue are stacked in one chart, with monthly at the bottom, and drawn as
  // money.
  values.text["chart_revenue"] =
      DrawBarChart({"chart-revenue", text("c_revenue_per_day"), labels, {monthly, yearly}, true});
  values.text["total_registrations"] = std::to_string(totals[0]);
  values.text["total_signins"] = std::to_string(totals[1]);
  values.text["members_now"] = std::to_string(totals[2]);
  values.text["total_revenue"] = Amount(totals[3]) + " " + m_context.config.payCurrency;
  return Render(s, "console_overview", "c_title_overview", values);
}

WebResponse ConsolePages::Users(const Viewer& s, const FormFields& query, const std::string& error, int status,
                                const FormFields& typed) {
  PageValues values;
  // Typed values go in first, so the error and query set below take precedence over a field of the
  // same name.
  for (const auto& [name, value] : typed) values.text[name] = value;
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  std::string q = Field(query, "q");
  std::string idText = Field(query, "id");
  values.text["q"] = q;
  std::optional<int64_t> userId;
  // An explicit id wins over the search text; an id that does not parse leaves userId empty and
  // the page shows no user.
  if (!idText.empty()) {
    userId = ParseDigits(idText, INT32_MAX);
  } else if (!q.empty()) {
    std::string why;
    auto parsed = ParseUserQuery(q, &why);
    if (!parsed) {
      values.text["error"] = why;
      values.flags["has_error"] = true;
      return Render(s, "console_users", "c_nav_users", values, 400);
    }
    userId = parsed->id;
    if (!userId) {
      // Names are stored in the client's character set, so the search text is converted before the
      // lookup. Text that does not convert finds nothing.
      auto bytes = ToClientCharset(parsed->name, m_context.config.clientCharset);
      if (bytes) userId = m_context.store.FindUserByName(*bytes);
    }
    if (!userId) values.flags["not_found"] = true;
  }
  std::optional<UserRow> user;
  if (userId) user = m_context.store.FindUser(*userId);
  if (userId && !user) values.flags["not_found"] = true;
  if (user) {
    int64_t now = m_context.store.Now();
    values.flags["found"] = true;
    values.text["user_id"] = std::to_string(user->id);
    values.text["user_number"] = std::to_string(kUserNumberBase + user->id);
    values.text["user_name"] = UserName(s.language, user->name);
    values.text["created"] = Time(user->createdAt);
    values.text["member_since"] = Time(user->membership.start);
    values.text["member_until"] = Time(user->membership.end);
    // The membership counts as running only while its end is later than now.
    values.text["member_state"] = PageText(s.language, user->membership.end > now ? "c_running" : "c_not_running");
    for (const auto& o : m_context.store.OrdersOf(user->id)) {
      std::string prefix = AccountService::OrderPrefix(m_context.config.orderHead, o.serial);
      // The order number is the prefix, then "M/Y", then the value in hex.
      values.lists["orders"].push_back(
          {{"serial", std::to_string(o.serial)},
           {"number", prefix + "M/Y" + Hex(o.value)},
           {"created", Time(o.createdAt)},
           {"paid", Time(o.paidAt)},
           {"plan", o.plan ? PageText(s.language, *o.plan == 1 ? "c_yearly" : "c_monthly") : "-"},
           {"amount", o.amount ? Amount(*o.amount) : "-"}});
    }
    for (const auto& se : m_context.store.SessionsOf(user->id)) {
      values.lists["sessions"].push_back(
          {{"id", std::to_string(se.id)}, {"created", Time(se.createdAt)}, {"expires", Time(se.expiresAt)}});
    }
    values.text["session_count"] = std::to_string(values.lists["sessions"].size());
  }
  return Render(s, "console_users", "c_nav_users", values, status);
}

WebResponse ConsolePages::Orders(const Viewer& s, const FormFields& query, const std::string& error, int status,
                                 const FormFields& typed) {
  std::string typedSerial = Field(typed, "serial");
  PageValues values;
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  std::string state = Field(query, "state");
  // Without a state, or with an unknown one, only open orders are listed. "paid" lists all orders
  // and skips the open ones here.
  bool open = state != "all" && state != "paid";
  bool paidOnly = state == "paid";
  values.flags["open_only"] = open;
  values.flags["paid_only"] = paidOnly;
  values.flags["all"] = state == "all";
  std::vector<OrderRow> orders = m_context.store.ListOrders(open);
  size_t shown = 0;
  // Rows are read from the end of the list backward. Skipped open orders do not count toward the
  // 200 shown.
  for (auto it = orders.rbegin(); it != orders.rend() && shown < kListRows; ++it) {
    const OrderRow& o = *it;
    if (paidOnly && !o.paidAt) continue;
    ++shown;
    std::string prefix = AccountService::OrderPrefix(m_context.config.orderHead, o.serial);
    std::map<std::string, std::string> row{
        {"serial", std::to_string(o.serial)},
        {"user_id", std::to_string(o.userId)},
        {"number", prefix + "M/Y" + Hex(o.value)},
        {"created", Time(o.createdAt)},
        {"paid", Time(o.paidAt)},
        {"plan", o.plan ? PageText(s.language, *o.plan == 1 ? "c_yearly" : "c_monthly") : "-"},
        {"amount", o.amount ? Amount(*o.amount) : "-"}};
    // Any text, even an empty one, is true to a section: a flag of a row is
    // present or absent (and the page has no value of that name).
    if (!o.paidAt) row["open"] = "1";
    // After a refused pay form, the row it came from shows the reason and plan that were typed.
    if (!typedSerial.empty() && typedSerial == std::to_string(o.serial)) {
      row["reason"] = Field(typed, "reason");
      if (Field(typed, "plan") == "1") row["yearly"] = "1";
    }
    values.lists["orders"].push_back(std::move(row));
  }
  // Payments that matched no order stay on the page until they are credited.
  std::string typedCredit = Field(typed, "credit_id");
  // Newest id first, at most 200 rows; credited payments are listed too, with who credited them.
  for (const UnmatchedPayment& p : m_context.store.ListUnmatched(kListRows)) {
    std::map<std::string, std::string> row{
        {"id", std::to_string(p.id)},     {"provider", p.provider},
        {"notice", p.noticeId},           {"txn", p.txn},
        {"number", p.orderNumber},        {"amount", Amount(p.amount) + " " + p.currency},
        {"received", Time(p.receivedAt)}, {"why", PageText(s.language, ("c_why_" + p.why).c_str())}};
    if (p.creditedAt) {
      // A credited row always has a user set by CreditUnmatched; value_or(0) only guards the
      // optional.
      row["credited"] = Time(p.creditedAt) + " " + PageText(s.language, "c_credited_to") + " " +
                        std::to_string(p.creditedUser.value_or(0)) + " (" + p.creditedBy + ")";
      row["credited_user"] = std::to_string(p.creditedUser.value_or(0));
    } else {
      row["open"] = "1";
      // The plan its order number names, when it names one.
      auto order = ParseOrderNumber(p.orderNumber);
      if (order && order->plan == 1) row["yearly"] = "1";
    }
    // row["id"] is the same decimal text the form posted back, so the typed user and reason return
    // to that row.
    if (!typedCredit.empty() && typedCredit == row["id"]) {
      row["user"] = Field(typed, "user");
      row["reason"] = Field(typed, "reason");
    }
    values.lists["unmatched"].push_back(std::move(row));
  }
  values.flags["has_unmatched"] = !values.lists["unmatched"].empty();
  return Render(s, "console_orders",
                open       ? "c_title_open_orders"
                : paidOnly ? "c_title_paid_orders"
                           : "c_title_all_orders",
                values, status);
}

WebResponse ConsolePages::Listens(const Viewer& s) {
  static const char* kStates[] = {"c_state_waiting", "c_state_confirmed", "c_state_delivered"};
  PageValues values;
  int64_t now = m_context.store.Now();
  std::vector<ListenRow> listens = m_context.store.ListListens();
  size_t shown = 0;
  // Only the newest 200 rows are shown, taken from the end of the list.
  for (auto it = listens.rbegin(); it != listens.rend() && shown < kListRows; ++it, ++shown) {
    const ListenRow& l = *it;
    // A listen is alive while it is younger than qrMaxSeconds and was polled within qrIdleSeconds.
    bool alive = now - l.createdAt < m_context.config.qrMaxSeconds && now - l.polledAt < m_context.config.qrIdleSeconds;
    std::string state = l.state >= 0 && l.state <= 2 ? PageText(s.language, kStates[l.state]) : "?";
    // A delivered listen (state 2) never shows as expired; any other state past its time does.
    if (l.state != 2 && !alive) state = PageText(s.language, "c_state_expired");
    values.lists["listens"].push_back({{"id", std::to_string(l.id)},
                                       {"app_id", std::to_string(l.appId)},
                                       {"created", Time(l.createdAt)},
                                       {"polled", Time(l.polledAt)},
                                       {"state", state}});
    if (l.userId) values.lists["listens"].back()["user_id"] = std::to_string(*l.userId);
  }
  return Render(s, "console_listens", "c_nav_listens", values);
}

WebResponse ConsolePages::Prices(const Viewer& s, const std::string& error, int status, const FormFields& typed) {
  PageValues values;
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  vsrv::Prices p = m_context.store.GetPrices();
  values.text["monthly"] = Amount(p.monthly);
  values.text["yearly"] = Amount(p.yearly);
  // The fields offer the prices as they are, or what a refused form had.
  values.text["monthly_field"] = values.text["monthly"];
  values.text["yearly_field"] = values.text["yearly"];
  // Values from a refused form replace the current prices in the fields.
  for (const auto& [name, value] : typed) values.text[name] = value;
  values.text["currency"] = m_context.config.payCurrency;
  for (const auto& v : m_context.store.ListVersions()) {
    values.lists["versions"].push_back({{"app_id", std::to_string(v.appId)},
                                        {"minimum", FormatVersion(v.versions.minimum)},
                                        {"latest", FormatVersion(v.versions.latest)}});
  }
  return Render(s, "console_prices", "c_nav_prices", values, status);
}

WebResponse ConsolePages::AuditLog(const Viewer& s, const FormFields& query, const std::string& error, int status) {
  PageValues values;
  std::string userText = Trim(Field(query, "user"));
  std::string orderText = Trim(Field(query, "order"));
  // The fields keep what was typed, also when it is refused.
  values.text["user"] = Field(query, "user");
  values.text["order"] = Field(query, "order");
  // An error passed in is kept unless the fields raise their own; an order error, checked last,
  // wins over a user error.
  std::string why = error;
  std::optional<int64_t> userId, serial;
  if (!userText.empty()) {
    userId = ParseDigits(userText, INT32_MAX);
    if (!userId) why = "c_err_audit_user";
  }
  if (!orderText.empty()) {
    auto order = ParseOrderNumber(orderText);
    if (order) serial = order->serial;
    if (!order) why = "c_err_audit_order";
  }
  values.text["error"] = why;
  values.flags["has_error"] = !why.empty();
  // An error with status 200 becomes 400; an explicit status from a caller is kept.
  if (!why.empty()) return Render(s, "console_audit", "c_nav_audit", values, status == 200 ? 400 : status);
  for (const auto& e : m_context.store.SearchAudit(userId, serial, kListRows)) {
    values.lists["entries"].push_back({{"id", std::to_string(e.id)},
                                       {"at", Time(e.at)},
                                       {"actor", e.actor},
                                       {"action", e.action},
                                       {"user_id", e.userId ? std::to_string(*e.userId) : ""},
                                       {"order", e.orderSerial ? std::to_string(*e.orderSerial) : ""},
                                       {"before", e.before},
                                       {"after", e.after},
                                       {"reason", e.reason}});
  }
  return Render(s, "console_audit", "c_nav_audit", values, status);
}

// ---- changes: each validates everything first, then changes in one call

WebResponse ConsolePages::Extend(const Viewer& s, const FormFields& f) {
  std::string error;
  auto userId = ParseDigits(Field(f, "user"), INT32_MAX);
  FormFields back{{"id", Field(f, "user")}};
  FormFields typed{{"days", Field(f, "days")}, {"extend_reason", Field(f, "reason")}};
  // The user is checked first, then the days, then the reason, so error holds the first problem
  // found.
  if (!userId || !m_context.store.FindUser(*userId)) return Users(s, back, "c_err_no_user", 400, typed);
  auto days = ConsoleDays(Field(f, "days"), &error);
  auto reason = days ? ConsoleReason(Field(f, "reason"), &error) : std::nullopt;
  if (!days || !reason) return Users(s, back, error, 400, typed);
  // The store can still find no user at this point; the same error is shown.
  if (!m_context.store.ExtendMembership(*userId, *days, Actor{s.operatorName, *reason}))
    return Users(s, back, "c_err_no_user", 400, typed);
  return SeeOther("/users?id=" + std::to_string(*userId));
}

WebResponse ConsolePages::EndSessions(const Viewer& s, const FormFields& f) {
  std::string error;
  auto userId = ParseDigits(Field(f, "user"), INT32_MAX);
  FormFields back{{"id", Field(f, "user")}};
  FormFields typed{{"end_reason", Field(f, "reason")}};
  if (!userId || !m_context.store.FindUser(*userId)) return Users(s, back, "c_err_no_user", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Users(s, back, error, 400, typed);
  m_context.store.EndSessions(*userId, Actor{s.operatorName, *reason});
  return SeeOther("/users?id=" + std::to_string(*userId));
}

WebResponse ConsolePages::Pay(const Viewer& s, const FormFields& f) {
  std::string error;
  auto serial = ParseDigits(Field(f, "serial"), kMaxOrderSerial);
  std::string plan = Field(f, "plan");
  FormFields typed{{"serial", Field(f, "serial")}, {"plan", plan}, {"reason", Field(f, "reason")}};
  if (!serial) return Orders(s, {}, "c_err_no_order", 400, typed);
  if (plan != "0" && plan != "1") return Orders(s, {}, "c_err_plan", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Orders(s, {}, error, 400, typed);
  // The order is paid as the operator, with the reason going into the audit.
  switch (m_context.store.PayOrderAs(*serial, plan == "1" ? 1 : 0, std::nullopt, Actor{s.operatorName, *reason})) {
    case PayResult::Paid:
      return SeeOther("/orders");
    case PayResult::AlreadyPaid: {
      std::string text = PageText(s.language, "c_err_already_paid");
      text.replace(text.find("{serial}"), 8, std::to_string(*serial));
      // A 409 with the serial in the message; the typed fields are dropped.
      return Orders(s, {}, text, 409);
    }
    default:
      return Orders(s, {}, "c_err_no_order", 400, typed);
  }
}

WebResponse ConsolePages::Credit(const Viewer& s, const FormFields& f) {
  std::string error;
  // The payment id may be any non-negative 64-bit number; the user id is limited to the 32-bit
  // range.
  auto id = ParseDigits(Field(f, "id"), INT64_MAX);
  auto userId = ParseDigits(Field(f, "user"), INT32_MAX);
  std::string plan = Field(f, "plan");
  FormFields typed{{"credit_id", Field(f, "id")}, {"user", Field(f, "user")}, {"reason", Field(f, "reason")}};
  if (!id) return Orders(s, {}, "c_err_no_payment", 400, typed);
  if (!userId) return Orders(s, {}, "c_err_no_user", 400, typed);
  if (plan != "0" && plan != "1") return Orders(s, {}, "c_err_plan", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Orders(s, {}, error, 400, typed);
  switch (m_context.store.CreditUnmatched(*id, *userId, plan == "1" ? 1 : 0, Actor{s.operatorName, *reason})) {
    case CreditResult::Credited:
      return SeeOther("/orders");
    case CreditResult::AlreadyCredited:
      return Orders(s, {}, "c_err_already_credited", 409);
    case CreditResult::NoUser:
      return Orders(s, {}, "c_err_no_user", 400, typed);
    // NoPayment falls through to the final return.
    case CreditResult::NoPayment:
      break;
  }
  return Orders(s, {}, "c_err_no_payment", 400, typed);
}

WebResponse ConsolePages::SetPrices(const Viewer& s, const FormFields& f) {
  std::string error;
  // Both prices are parsed before anything is checked, so one message covers either price being
  // wrong.
  auto monthly = ParseAmount(Trim(Field(f, "monthly")));
  auto yearly = ParseAmount(Trim(Field(f, "yearly")));
  FormFields typed{{"monthly_field", Field(f, "monthly")},
                   {"yearly_field", Field(f, "yearly")},
                   {"prices_reason", Field(f, "reason")}};
  if (!monthly || !yearly) return Prices(s, "c_err_prices", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Prices(s, error, 400, typed);
  // Both prices are set in one store call, with the operator and reason.
  m_context.store.SetPricesAs({*monthly, *yearly}, Actor{s.operatorName, *reason});
  return SeeOther("/prices");
}

WebResponse ConsolePages::SetVersion(const Viewer& s, const FormFields& f) {
  std::string error;
  auto appId = ParseAppId(Trim(Field(f, "app_id")));
  auto minimum = ParseVersion(Trim(Field(f, "minimum")));
  auto latest = ParseVersion(Trim(Field(f, "latest")));
  FormFields typed{{"app_id", Field(f, "app_id")},
                   {"minimum", Field(f, "minimum")},
                   {"latest", Field(f, "latest")},
                   {"version_reason", Field(f, "reason")}};
  // The application id is checked before the versions, so each gets its own message.
  if (!appId) return Prices(s, "c_err_app_id", 400, typed);
  if (!minimum || !latest) return Prices(s, "c_err_versions", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Prices(s, error, 400, typed);
  m_context.store.SetVersionAs(*appId, {*minimum, *latest}, Actor{s.operatorName, *reason});
  return SeeOther("/prices");
}

}  // namespace web
}  // namespace vsrv
