#include "server/web/ConsolePages.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "server/AccountService.h"
#include "server/Admin.h"
#include "server/Secrets.h"
#include "server/TextRules.h"
#include "server/web/ConsoleCharts.h"
#include "server/web/SignInPages.h"

namespace vsrv {
namespace web {

namespace {

constexpr int kOverviewDays = 30;
constexpr size_t kListRows = 200;
constexpr int64_t kMaxExtendDays = 3660;
constexpr size_t kMaxReason = 200;
constexpr const char* kPurpose = "console";

std::string Field(const FormFields& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

std::string Time(std::optional<int64_t> seconds) {
  if (!seconds || *seconds == 0) return "-";
  time_t t = static_cast<time_t>(*seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char buf[64];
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

std::string Hex(int64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%llX", static_cast<unsigned long long>(value));
  return buf;
}

WebResponse SeeOther(const std::string& location) {
  WebResponse response;
  response.status = 303;
  response.location = location;
  return response;
}

}  // namespace

std::optional<std::string> ConsoleReason(const std::string& text, std::string* error) {
  std::string reason = Trim(text);
  if (reason.empty()) {
    *error = "Give a reason: it goes into the audit log.";
    return std::nullopt;
  }
  if (reason.size() > kMaxReason || !PlainUtf8(reason)) {
    *error = "The reason must be at most 200 bytes of text without control characters.";
    return std::nullopt;
  }
  return reason;
}

std::optional<int64_t> ConsoleDays(const std::string& text, std::string* error) {
  auto days = ParseDigits(Trim(text), kMaxExtendDays);
  if (!days || *days < 1) {
    *error = "Days must be a whole number from 1 to 3660.";
    return std::nullopt;
  }
  return days;
}

std::optional<UserQuery> ParseUserQuery(const std::string& text, std::string* error) {
  std::string q = Trim(text);
  UserQuery query;
  if (!q.empty() && q[0] == '#') {
    query.id = ParseDigits(q.substr(1), INT32_MAX);
    if (!query.id) {
      *error = "A user id is # and a number, such as #12.";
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
    *error = "Search for a user name or a user number.";
    return std::nullopt;
  }
  query.name = q;
  return query;
}

ConsolePages::ConsolePages(const ConsoleContext& context)
    : m_context(context), m_sessions(context.config.consoleIdleMinutes * 60),
      // A form lasts as long as its session may.
      m_csrf(context.config.consoleIdleMinutes * 60 + 600), m_operators(context.store),
      m_admission(ConsoleSignInLimits()), m_signIn(m_operators, m_admission, m_hashes, context.signIn),
      m_secureCookie(!context.config.webTlsCert.empty()) {}

void ConsolePages::AddTo(WebRouter& router) {
  router.Add("GET", "/signin", [this](const WebRequest& r, Reply reply) { SignInPage(r, std::move(reply)); });
  router.Add("POST", "/signin", [this](const WebRequest& r, Reply reply) { SignIn(r, std::move(reply)); });
  router.Add("POST", "/signout", [this](const WebRequest& r, Reply reply) { SignOut(r, std::move(reply)); });
  router.Add("GET", "/", [this](const WebRequest& r, Reply reply) {
    Page(r, std::move(reply), [this](const ConsoleSession& s) { return Overview(s); });
  });
  auto query = [](const WebRequest& r) {
    return ParseForm(r.query).value_or(FormFields{});
  };
  router.Add("GET", "/users", [this, query](const WebRequest& r, Reply reply) {
    Page(r, std::move(reply), [this, q = query(r)](const ConsoleSession& s) { return Users(s, q, "", 200); });
  });
  router.Add("GET", "/orders", [this, query](const WebRequest& r, Reply reply) {
    Page(r, std::move(reply), [this, q = query(r)](const ConsoleSession& s) { return Orders(s, q, "", 200); });
  });
  router.Add("GET", "/listens", [this](const WebRequest& r, Reply reply) {
    Page(r, std::move(reply), [this](const ConsoleSession& s) { return Listens(s); });
  });
  router.Add("GET", "/prices", [this](const WebRequest& r, Reply reply) {
    Page(r, std::move(reply), [this](const ConsoleSession& s) { return Prices(s, "", 200); });
  });
  router.Add("GET", "/audit", [this, query](const WebRequest& r, Reply reply) {
    Page(r, std::move(reply), [this, q = query(r)](const ConsoleSession& s) { return AuditLog(s, q, "", 200); });
  });
  auto form = [this, &router](const char* path,
                              WebResponse (ConsolePages::*work)(const ConsoleSession&, const FormFields&)) {
    router.Add("POST", path, [this, work](const WebRequest& r, Reply reply) {
      Form(r, std::move(reply), true,
           [this, work](const ConsoleSession& s, const FormFields& f) { return (this->*work)(s, f); });
    });
  };
  form("/users/extend", &ConsolePages::Extend);
  form("/users/end-sessions", &ConsolePages::EndSessions);
  form("/orders/pay", &ConsolePages::Pay);
  form("/prices", &ConsolePages::SetPrices);
  form("/versions", &ConsolePages::SetVersion);
}

std::string ConsolePages::SessionCookie(const std::string& value, bool clear) const {
  return std::string(ConsoleSessions::kCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
         (m_secureCookie ? "; Secure" : "") + (clear ? "; Max-Age=0" : "");
}

void ConsolePages::OnWorker(const WebRequest& request, const Reply& reply, std::function<void()> work) {
  asio::post(m_context.pools.Cheap(), [this, request, reply, work = std::move(work)] {
    if (m_context.pools.Abandoned()) return reply(Message(503, "Busy", "The server is stopping."));
    try {
      work();
    } catch (const std::exception& e) {
      LogLine(m_context.log, LogLevel::Error, FailureEvent(e))
          .Str("service", "console")
          .Str("path", request.path)
          .Str("peer", request.client.text)
          .Str("what", e.what());
      reply(Message(500, "Server error", "The request failed; nothing was changed by it."));
    }
  });
}

void ConsolePages::Page(const WebRequest& request, Reply reply, PageWork work) {
  auto session =
      m_sessions.Touch(ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kCookie), m_context.store.Now());
  if (!session) {
    WebResponse response;
    response.status = 303;
    response.location = "/signin";
    return reply(std::move(response));
  }
  OnWorker(request, reply, [this, reply, work, s = *session] {
    auto current = Current(s);
    if (!current) return reply(SeeOther("/signin"));
    reply(work(*current));
  });
}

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

void ConsolePages::Form(const WebRequest& request, Reply reply, bool adminOnly, FormWork work) {
  auto fields = ParseForm(request.body);
  if (!fields) return reply(Message(400, "Bad request", "The form could not be read; nothing was changed."));
  std::string id = ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kCookie);
  auto session = m_sessions.Touch(id, m_context.store.Now());
  if (!session || !m_csrf.Check(id, kPurpose, Field(*fields, "csrf"), m_context.store.Now())) {
    LogLine(m_context.log, LogLevel::Info, "console_form_refused")
        .Str("peer", request.client.text)
        .Str("path", request.path)
        .Str("why", session ? "csrf" : "no_session");
    return reply(Message(403, "Form expired", "Sign in again and repeat the change; nothing was changed."));
  }
  OnWorker(request, reply, [this, request, reply, adminOnly, work, session = *session, f = *fields] {
    auto s = Current(session);
    if (!s) return reply(Message(403, "Signed out", "Sign in again; nothing was changed."));
    if (adminOnly && s->role != OperatorRole::Admin) {
      LogLine(m_context.log, LogLevel::Warn, "console_forbidden")
          .Str("peer", request.client.text)
          .Str("operator", s->operatorName)
          .Str("path", request.path);
      return reply(Message(403, "Not allowed", "Only an admin may change this; nothing was changed."));
    }
    WebResponse response = work(*s, f);
    if (response.status == 303) {
      LogLine(m_context.log, LogLevel::Info, "console_change")
          .Str("operator", s->operatorName)
          .Str("path", request.path)
          .Str("peer", request.client.text);
    }
    reply(std::move(response));
  });
}

WebResponse ConsolePages::Render(const ConsoleSession& s, const std::string& name, const std::string& title,
                                 PageValues values, int status) {
  values.flags["console"] = true;
  values.flags["is_admin"] = s.role == OperatorRole::Admin;
  values.text["operator"] = s.operatorName;
  values.text["role"] = RoleName(s.role);
  values.text["csrf"] = m_csrf.Token(s.id, kPurpose, m_context.store.Now());
  values.text["page_title"] = title;
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Render(name, Language::En, "console_title", values);
  return response;
}

WebResponse ConsolePages::Message(int status, const std::string& title, const std::string& text) {
  PageValues values;
  values.text["page_title"] = title;
  values.text["message"] = text;
  WebResponse response;
  response.status = status;
  response.html = m_context.pages.Render("console_message", Language::En, "console_title", values);
  return response;
}

std::string ConsolePages::UserName(const std::optional<std::string>& bytes) const {
  if (!bytes) return "(no name)";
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
  WebResponse response;
  response.status = status;
  std::string browser = ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kBrowserCookie);
  if (browser.empty()) {
    browser = RandomText(ConsoleSessions::kIdLength);
    // Kept across browser restarts: it is also what marks a browser that
    // signed in before (ConsoleSessions::KnownBrowser).
    response.headers.push_back(
        {"Set-Cookie", std::string(ConsoleSessions::kBrowserCookie) + "=" + browser +
                           "; Path=/; Max-Age=" + std::to_string(ConsoleSessions::kKnownBrowserSeconds) +
                           "; HttpOnly; SameSite=Strict" + (m_secureCookie ? "; Secure" : "")});
  }
  PageValues values;
  values.text["page_title"] = "Sign in";
  values.text["csrf"] = m_csrf.Token(browser, "console-signin", m_context.store.Now());
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  values.text["name"] = name;
  response.html = m_context.pages.Render("console_signin", Language::En, "console_title", values);
  return response;
}

void ConsolePages::SignInPage(const WebRequest& request, Reply reply) { reply(SignInForm(request, "", 200)); }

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
  if (!fields) return reply(SignInForm(request, "The form could not be read.", 400));
  std::string browser = ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kBrowserCookie);
  std::string name = Field(*fields, "name");
  if (!m_csrf.Check(browser, "console-signin", Field(*fields, "csrf"), m_context.store.Now())) {
    return reply(SignInForm(request, "The form expired; sign in again.", 403, name));
  }
  std::string password = Field(*fields, "password");
  if (password.empty() || password.size() > 256) {
    return late(SignInForm(request, "The name or the password is not right.", 200, name));
  }
  Refusal possible = m_admission.SignInPossible(request.client.key);
  if (possible != Refusal::None && possible != Refusal::Busy && possible != Refusal::AddressBackoff) {
    return SignInThrottled(request, name, possible, late);
  }
  bool knownBrowser = m_sessions.KnownBrowser(browser, name, SteadyMs());
  OnWorker(request, reply, [this, request, late, name, password, browser, knownBrowser] {
    // Any name, valid or not, known or not, takes the same way.
    vsrv::SignIn::Attempt attempt = m_signIn.Admit(request.client.key, name, knownBrowser);
    if (attempt.refusal != Refusal::None) return SignInThrottled(request, name, attempt.refusal, late);
    bool priority = attempt.priority;
    auto held = std::make_shared<vsrv::SignIn::Attempt>(std::move(attempt));
    m_context.pools.PostHash(request.client.key, priority, [this, request, late, name, password, browser, held] {
      try {
        WorkPools::YieldToCheapWork();
        vsrv::SignIn::Result checked = m_signIn.Check(std::move(*held), password);
        if (checked.verdict == SignInVerdict::NotChecked) {
          if (m_context.repeats.Admit(LogLevel::Error, "hash_failed", request.client.address)) {
            LogLine(m_context.log, LogLevel::Error, "hash_failed")
                .Str("peer", request.client.text)
                .Str("request", "console_sign_in")
                .Str("reason", checked.reason);
          }
          return late(Message(503, "Busy", "The password could not be checked just now. Try again in a moment."));
        }
        auto op = checked.verdict == SignInVerdict::SignedIn ? m_context.store.FindOperator(name) : std::nullopt;
        LogLine(m_context.log, op ? LogLevel::Info : LogLevel::Warn, "console_sign_in")
            .Str("peer", request.client.text)
            .Str("operator", name)
            .Str("result", op ? "signed_in" : "refused");
        if (!op) return late(SignInForm(request, "The name or the password is not right.", 200, name));
        m_sessions.NoteKnownBrowser(browser, op->name, SteadyMs());
        ConsoleSession session = m_sessions.Open(op->name, op->role, m_context.store.Now());
        WebResponse response;
        response.status = 303;
        response.location = "/";
        response.headers.push_back({"Set-Cookie", SessionCookie(session.id, false)});
        late(std::move(response));
      } catch (const std::exception& e) {
        LogLine(m_context.log, LogLevel::Error, "internal_error").Str("service", "console").Str("what", e.what());
        late(Message(500, "Server error", "Sign-in failed."));
      }
    });
  });
}

void ConsolePages::SignOut(const WebRequest& request, Reply reply) {
  auto fields = ParseForm(request.body);
  std::string id = ConsoleSessions::CookieOf(request.cookie, ConsoleSessions::kCookie);
  if (!fields || !m_csrf.Check(id, kPurpose, Field(*fields, "csrf"), m_context.store.Now())) {
    return reply(Message(403, "Form expired", "The form expired."));
  }
  m_sessions.Close(id);
  WebResponse response;
  response.status = 303;
  response.location = "/signin";
  response.headers.push_back({"Set-Cookie", SessionCookie("", true)});
  reply(std::move(response));
}

// ---- pages

WebResponse ConsolePages::Overview(const ConsoleSession& s) {
  std::vector<DayFigures> days = m_context.store.DailyFigures(kOverviewDays);
  std::vector<std::string> labels;
  ChartSeries reg{"registrations", "bar", {}}, signIns{"sign-ins", "bar", {}}, members{"active members", "bar", {}},
      monthly{"monthly plan", "bar", {}}, yearly{"yearly plan", "bar bar2", {}};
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
  totals[2] = days.empty() ? 0 : days.back().activeMembers;
  PageValues values;
  values.text["chart_registrations"] = DrawBarChart({"chart-registrations", "Registrations per day", labels, {reg}});
  values.text["chart_signins"] = DrawBarChart({"chart-signins", "Sign-ins per day", labels, {signIns}});
  values.text["chart_members"] =
      DrawBarChart({"chart-members", "Active members at the end of each day", labels, {members}});
  values.text["chart_revenue"] =
      DrawBarChart({"chart-revenue", "Revenue per day by plan", labels, {monthly, yearly}, true});
  values.text["total_registrations"] = std::to_string(totals[0]);
  values.text["total_signins"] = std::to_string(totals[1]);
  values.text["members_now"] = std::to_string(totals[2]);
  values.text["total_revenue"] = Amount(totals[3]) + " " + m_context.config.payCurrency;
  return Render(s, "console_overview", "Overview (last 30 days)", values);
}

WebResponse ConsolePages::Users(const ConsoleSession& s, const FormFields& query, const std::string& error, int status,
                                const FormFields& typed) {
  PageValues values;
  for (const auto& [name, value] : typed) values.text[name] = value;
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  std::string q = Field(query, "q");
  std::string idText = Field(query, "id");
  values.text["q"] = q;
  std::optional<int64_t> userId;
  if (!idText.empty()) {
    userId = ParseDigits(idText, INT32_MAX);
  } else if (!q.empty()) {
    std::string why;
    auto parsed = ParseUserQuery(q, &why);
    if (!parsed) {
      values.text["error"] = why;
      values.flags["has_error"] = true;
      return Render(s, "console_users", "Users", values, 400);
    }
    userId = parsed->id;
    if (!userId) {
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
    values.text["user_name"] = UserName(user->name);
    values.text["created"] = Time(user->createdAt);
    values.text["member_since"] = Time(user->membership.start);
    values.text["member_until"] = Time(user->membership.end);
    values.text["member_state"] = user->membership.end > now ? "running" : "not running";
    for (const auto& o : m_context.store.OrdersOf(user->id)) {
      std::string prefix = AccountService::OrderPrefix(m_context.config.orderHead, o.serial);
      values.lists["orders"].push_back({{"serial", std::to_string(o.serial)},
                                        {"number", prefix + "M/Y" + Hex(o.value)},
                                        {"created", Time(o.createdAt)},
                                        {"paid", Time(o.paidAt)},
                                        {"plan", o.plan ? (*o.plan == 1 ? "yearly" : "monthly") : "-"},
                                        {"amount", o.amount ? Amount(*o.amount) : "-"}});
    }
    for (const auto& se : m_context.store.SessionsOf(user->id)) {
      values.lists["sessions"].push_back(
          {{"id", std::to_string(se.id)}, {"created", Time(se.createdAt)}, {"expires", Time(se.expiresAt)}});
    }
    values.text["session_count"] = std::to_string(values.lists["sessions"].size());
  }
  return Render(s, "console_users", "Users", values, status);
}

WebResponse ConsolePages::Orders(const ConsoleSession& s, const FormFields& query, const std::string& error, int status,
                                 const FormFields& typed) {
  std::string typedSerial = Field(typed, "serial");
  PageValues values;
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  std::string state = Field(query, "state");
  bool open = state != "all" && state != "paid";
  bool paidOnly = state == "paid";
  values.flags["open_only"] = open;
  values.flags["paid_only"] = paidOnly;
  values.flags["all"] = state == "all";
  std::vector<OrderRow> orders = m_context.store.ListOrders(open);
  size_t shown = 0;
  for (auto it = orders.rbegin(); it != orders.rend() && shown < kListRows; ++it) {
    const OrderRow& o = *it;
    if (paidOnly && !o.paidAt) continue;
    ++shown;
    std::string prefix = AccountService::OrderPrefix(m_context.config.orderHead, o.serial);
    std::map<std::string, std::string> row{{"serial", std::to_string(o.serial)},
                                           {"user_id", std::to_string(o.userId)},
                                           {"number", prefix + "M/Y" + Hex(o.value)},
                                           {"created", Time(o.createdAt)},
                                           {"paid", Time(o.paidAt)},
                                           {"plan", o.plan ? (*o.plan == 1 ? "yearly" : "monthly") : "-"},
                                           {"amount", o.amount ? Amount(*o.amount) : "-"}};
    // Any text, even an empty one, is true to a section: a flag of a row is
    // present or absent (and the page has no value of that name).
    if (!o.paidAt) row["open"] = "1";
    if (!typedSerial.empty() && typedSerial == std::to_string(o.serial)) {
      row["reason"] = Field(typed, "reason");
      if (Field(typed, "plan") == "1") row["yearly"] = "1";
    }
    values.lists["orders"].push_back(std::move(row));
  }
  return Render(s, "console_orders", open ? "Open orders" : paidOnly ? "Paid orders" : "All orders", values, status);
}

WebResponse ConsolePages::Listens(const ConsoleSession& s) {
  static const char* kStates[] = {"waiting", "confirmed", "delivered"};
  PageValues values;
  int64_t now = m_context.store.Now();
  std::vector<ListenRow> listens = m_context.store.ListListens();
  size_t shown = 0;
  for (auto it = listens.rbegin(); it != listens.rend() && shown < kListRows; ++it, ++shown) {
    const ListenRow& l = *it;
    bool alive = now - l.createdAt < m_context.config.qrMaxSeconds && now - l.polledAt < m_context.config.qrIdleSeconds;
    std::string state = l.state >= 0 && l.state <= 2 ? kStates[l.state] : "?";
    if (l.state != 2 && !alive) state = "expired";
    values.lists["listens"].push_back({{"id", std::to_string(l.id)},
                                       {"app_id", std::to_string(l.appId)},
                                       {"created", Time(l.createdAt)},
                                       {"polled", Time(l.polledAt)},
                                       {"state", state}});
    if (l.userId) values.lists["listens"].back()["user_id"] = std::to_string(*l.userId);
  }
  return Render(s, "console_listens", "QR listens", values);
}

WebResponse ConsolePages::Prices(const ConsoleSession& s, const std::string& error, int status,
                                 const FormFields& typed) {
  PageValues values;
  values.text["error"] = error;
  values.flags["has_error"] = !error.empty();
  vsrv::Prices p = m_context.store.GetPrices();
  values.text["monthly"] = Amount(p.monthly);
  values.text["yearly"] = Amount(p.yearly);
  // The fields offer the prices as they are, or what a refused form had.
  values.text["monthly_field"] = values.text["monthly"];
  values.text["yearly_field"] = values.text["yearly"];
  for (const auto& [name, value] : typed) values.text[name] = value;
  values.text["currency"] = m_context.config.payCurrency;
  for (const auto& v : m_context.store.ListVersions()) {
    values.lists["versions"].push_back({{"app_id", std::to_string(v.appId)},
                                        {"minimum", FormatVersion(v.versions.minimum)},
                                        {"latest", FormatVersion(v.versions.latest)}});
  }
  return Render(s, "console_prices", "Versions and prices", values, status);
}

WebResponse ConsolePages::AuditLog(const ConsoleSession& s, const FormFields& query, const std::string& error,
                                   int status) {
  PageValues values;
  std::string userText = Trim(Field(query, "user"));
  std::string orderText = Trim(Field(query, "order"));
  // The fields keep what was typed, also when it is refused.
  values.text["user"] = Field(query, "user");
  values.text["order"] = Field(query, "order");
  std::string why = error;
  std::optional<int64_t> userId, serial;
  if (!userText.empty()) {
    userId = ParseDigits(userText, INT32_MAX);
    if (!userId) why = "The user is a user id, such as 12.";
  }
  if (!orderText.empty()) {
    auto order = ParseOrderNumber(orderText);
    if (order) serial = order->serial;
    if (!order) why = "The order is a serial, such as 42, or an order number.";
  }
  values.text["error"] = why;
  values.flags["has_error"] = !why.empty();
  if (!why.empty()) return Render(s, "console_audit", "Audit log", values, status == 200 ? 400 : status);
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
  return Render(s, "console_audit", "Audit log", values, status);
}

// ---- changes: each validates everything first, then changes in one call

WebResponse ConsolePages::Extend(const ConsoleSession& s, const FormFields& f) {
  std::string error;
  auto userId = ParseDigits(Field(f, "user"), INT32_MAX);
  FormFields back{{"id", Field(f, "user")}};
  FormFields typed{{"days", Field(f, "days")}, {"extend_reason", Field(f, "reason")}};
  if (!userId || !m_context.store.FindUser(*userId)) return Users(s, back, "There is no such user.", 400, typed);
  auto days = ConsoleDays(Field(f, "days"), &error);
  auto reason = days ? ConsoleReason(Field(f, "reason"), &error) : std::nullopt;
  if (!days || !reason) return Users(s, back, error, 400, typed);
  if (!m_context.store.ExtendMembership(*userId, *days, Actor{s.operatorName, *reason}))
    return Users(s, back, "There is no such user.", 400, typed);
  return SeeOther("/users?id=" + std::to_string(*userId));
}

WebResponse ConsolePages::EndSessions(const ConsoleSession& s, const FormFields& f) {
  std::string error;
  auto userId = ParseDigits(Field(f, "user"), INT32_MAX);
  FormFields back{{"id", Field(f, "user")}};
  FormFields typed{{"end_reason", Field(f, "reason")}};
  if (!userId || !m_context.store.FindUser(*userId)) return Users(s, back, "There is no such user.", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Users(s, back, error, 400, typed);
  m_context.store.EndSessions(*userId, Actor{s.operatorName, *reason});
  return SeeOther("/users?id=" + std::to_string(*userId));
}

WebResponse ConsolePages::Pay(const ConsoleSession& s, const FormFields& f) {
  std::string error;
  auto serial = ParseDigits(Field(f, "serial"), kMaxOrderSerial);
  std::string plan = Field(f, "plan");
  FormFields typed{{"serial", Field(f, "serial")}, {"plan", plan}, {"reason", Field(f, "reason")}};
  if (!serial) return Orders(s, {}, "There is no such order.", 400, typed);
  if (plan != "0" && plan != "1") return Orders(s, {}, "Choose the monthly or the yearly plan.", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Orders(s, {}, error, 400, typed);
  switch (m_context.store.PayOrderAs(*serial, plan == "1" ? 1 : 0, std::nullopt, Actor{s.operatorName, *reason})) {
    case PayResult::Paid:
      return SeeOther("/orders");
    case PayResult::AlreadyPaid:
      return Orders(s, {}, "Order " + std::to_string(*serial) + " is already paid; nothing was changed.", 409);
    default:
      return Orders(s, {}, "There is no such order.", 400, typed);
  }
}

WebResponse ConsolePages::SetPrices(const ConsoleSession& s, const FormFields& f) {
  std::string error;
  auto monthly = ParseAmount(Trim(Field(f, "monthly")));
  auto yearly = ParseAmount(Trim(Field(f, "yearly")));
  FormFields typed{{"monthly_field", Field(f, "monthly")},
                   {"yearly_field", Field(f, "yearly")},
                   {"prices_reason", Field(f, "reason")}};
  if (!monthly || !yearly)
    return Prices(s, "Prices are amounts like 19.90 (at most two decimals); nothing was changed.", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Prices(s, error, 400, typed);
  m_context.store.SetPricesAs({*monthly, *yearly}, Actor{s.operatorName, *reason});
  return SeeOther("/prices");
}

WebResponse ConsolePages::SetVersion(const ConsoleSession& s, const FormFields& f) {
  std::string error;
  auto appId = ParseAppId(Trim(Field(f, "app_id")));
  auto minimum = ParseVersion(Trim(Field(f, "minimum")));
  auto latest = ParseVersion(Trim(Field(f, "latest")));
  FormFields typed{{"app_id", Field(f, "app_id")},
                   {"minimum", Field(f, "minimum")},
                   {"latest", Field(f, "latest")},
                   {"version_reason", Field(f, "reason")}};
  if (!appId) return Prices(s, "The application id is a number; nothing was changed.", 400, typed);
  if (!minimum || !latest)
    return Prices(s, "Versions are MAJOR.MINOR, each 0 to 32767 / 65535; nothing was changed.", 400, typed);
  auto reason = ConsoleReason(Field(f, "reason"), &error);
  if (!reason) return Prices(s, error, 400, typed);
  m_context.store.SetVersionAs(*appId, {*minimum, *latest}, Actor{s.operatorName, *reason});
  return SeeOther("/prices");
}

}  // namespace web
}  // namespace vsrv
