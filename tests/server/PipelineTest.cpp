// The web front's request pipeline and the pages built on it, called in
// process without a socket: each step's answers (503 when the workers are
// full, the session and its role, the CSRF token), the refusal lines
// through the repeat filter, the console in Chinese and English after
// Accept-Language, and the sandbox's Pay taking its notification in
// process.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "Harness.h"
#include "server/AccountService.h"
#include "server/LogRepeats.h"
#include "server/Secrets.h"
#include "server/Server.h"
#include "server/WorkPools.h"
#include "server/web/ConsolePages.h"
#include "server/web/NotifyEndpoint.h"
#include "server/web/PayPages.h"
#include "server/web/Pipeline.h"

using namespace vtest;
using namespace vsrv;
using namespace vsrv::web;

namespace {

// Answers of handlers that may answer from another thread.
class Answer {
public:
  Reply Catch() {
    auto state = m_state;
    return [state](WebResponse response) {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->answered) return;  // a Reply answers once
      state->answered = true;
      state->promise.set_value(std::move(response));
    };
  }
  // The answer, waiting for it; a 599 when none came.
  WebResponse Get(int timeoutMs = 10000) {
    if (m_future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
      WebResponse none;
      none.status = 599;
      return none;
    }
    return m_future.get();
  }

private:
  struct State {
    std::mutex mutex;
    bool answered = false;
    std::promise<WebResponse> promise;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  std::future<WebResponse> m_future = m_state->promise.get_future();
};

WebResponse Ask(const Handler& handler, const WebRequest& request) {
  Answer answer;
  handler(request, answer.Catch());
  return answer.Get();
}

WebRequest Request(const std::string& method, const std::string& target, const std::string& address = "192.0.2.1") {
  WebRequest request;
  request.method = method;
  size_t q = target.find('?');
  request.path = target.substr(0, q);
  if (q != std::string::npos) request.query = target.substr(q + 1);
  request.client = PeerOf(asio::ip::make_address(address), 40000);
  return request;
}

// ---- the steps on their own

class PipelineSteps : public ::testing::Test {
protected:
  std::ostringstream m_text;
  Logger m_log{m_text, LogLevel::Info};
  LogRepeats m_repeats{m_log, 60000};
  PipelineContext m_pipe{m_log, m_repeats, "web", [](const WebRequest&, int status, const std::string& key) {
                           WebResponse response;
                           response.status = status;
                           response.html = key;
                           return response;
                         }};
  WorkPools m_pools{1, 1};
  ~PipelineSteps() override {
    m_pools.Wait();
    m_pools.Join();
  }
};

TEST_F(PipelineSteps, AFullWorkerGateAnswers503AndFailuresAre500) {
  WorkerGate gate(m_pools, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Handler slow = Serve({OnWorker(m_pipe, gate)}, [released](const CallPtr&, const Reply& reply) {
    released.wait();
    reply(WebResponse());
  });
  Answer first, second;
  slow(Request("GET", "/a"), first.Catch());   // holds the one worker
  slow(Request("GET", "/a"), second.Catch());  // waits for it
  WebResponse third = Ask(slow, Request("GET", "/a"));
  EXPECT_EQ(third.status, 503) << "past the gate's bound: answered at once, not queued";
  EXPECT_EQ(third.html, "busy");
  release.set_value();
  EXPECT_EQ(first.Get().status, 200);
  EXPECT_EQ(second.Get().status, 200);
  EXPECT_EQ(gate.Inside(), 0) << "places are given back";
  EXPECT_EQ(Ask(slow, Request("GET", "/a")).status, 200) << "and taken again";
  EXPECT_EQ(CountOf(m_text.str(), "\"web_busy\""), 1u);

  Handler failing = Serve({OnWorker(m_pipe, gate)},
                          [](const CallPtr&, const Reply&) -> void { throw std::runtime_error("disk on fire"); });
  WebResponse failed = Ask(failing, Request("GET", "/b"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.html, "error");
  EXPECT_NE(m_text.str().find("disk on fire"), std::string::npos) << m_text.str();
  EXPECT_EQ(gate.Inside(), 0);

  m_pools.Abandon();
  EXPECT_EQ(Ask(slow, Request("GET", "/a")).status, 503) << "nothing new begins once the server stops";
}

TEST_F(PipelineSteps, SessionRoleAndTokenAreCheckedInThatOrder) {
  ConsoleSessions sessions(1800);
  CsrfGuard csrf(3600);
  const int64_t now = 1700000000;
  ConsoleSession admin = sessions.Open("boss", OperatorRole::Admin, now);
  ConsoleSession viewer = sessions.Open("eve", OperatorRole::Viewer, now);
  ConsoleSession removed = sessions.Open("gone", OperatorRole::Admin, now);
  WorkerGate gate(m_pools, 16);
  SessionRule rule{sessions, [now] { return now; }, "console_form_refused", "form_expired"};
  CsrfRule token{csrf,
                 [](const Call& call) { return call.session ? call.session->id : std::string(); },
                 [](const Call&) { return std::string("console"); },
                 [now] { return now; },
                 "console_form_refused",
                 "form_expired"};
  auto refresh = [](const ConsoleSession& s) -> std::optional<ConsoleSession> {
    if (s.operatorName == "gone") return std::nullopt;
    return s;
  };
  int ran = 0;
  Handler form = Serve({ReadForm(m_pipe), RequireSession(m_pipe, rule, WhenMissing::Refuse), CheckCsrf(m_pipe, token),
                        OnWorker(m_pipe, gate), RequireRole(m_pipe, refresh, true)},
                       [&ran](const CallPtr& call, const Reply& reply) {
                         ++ran;
                         WebResponse response;
                         response.html = call->session->operatorName + ":" + FieldOf(call->form, "x");
                         reply(std::move(response));
                       });
  Handler page = Serve(
      {RequireSession(m_pipe, rule, WhenMissing::SignIn), OnWorker(m_pipe, gate), RequireRole(m_pipe, refresh, false)},
      [](const CallPtr& call, const Reply& reply) {
        WebResponse response;
        response.html = call->session->operatorName;
        reply(std::move(response));
      });
  auto cookie = [](const ConsoleSession& s) {
    return std::string(ConsoleSessions::kCookie) + "=" + s.id;
  };
  auto post = [&](const std::string& cookieHeader, const std::string& body) {
    WebRequest r = Request("POST", "/prices");
    r.cookie = cookieHeader;
    r.body = body;
    return Ask(form, r);
  };
  std::string good = "csrf=" + csrf.Token(admin.id, "console", now) + "&x=1";
  struct Case {
    const char* name;
    std::string cookie, body;
    int status;
    std::string html;
  } cases[] = {
      {"no session", "", good, 403, "form_expired"},
      {"unknown session", std::string(ConsoleSessions::kCookie) + "=" + std::string(32, 'A'), good, 403,
       "form_expired"},
      {"unreadable form", cookie(admin), "csrf=%zz", 400, "bad_request"},
      {"no token", cookie(admin), "x=1", 403, "form_expired"},
      {"another session's token", cookie(admin), "csrf=" + csrf.Token(viewer.id, "console", now), 403, "form_expired"},
      {"another purpose's token", cookie(admin), "csrf=" + csrf.Token(admin.id, "sandbox", now), 403, "form_expired"},
      {"a viewer", cookie(viewer), "csrf=" + csrf.Token(viewer.id, "console", now), 403, "not_allowed"},
      {"a removed operator", cookie(removed), "csrf=" + csrf.Token(removed.id, "console", now), 403, "signed_out"},
      {"an admin", cookie(admin), good, 200, "boss:1"},
  };
  for (const auto& c : cases) {
    WebResponse response = post(c.cookie, c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.html, c.html) << c.name;
  }
  EXPECT_EQ(ran, 1) << "only the admin's form did its work";
  EXPECT_EQ(CountOf(m_text.str(), "\"console_forbidden\""), 1u);

  WebRequest get = Request("GET", "/users");
  WebResponse away = Ask(page, get);
  EXPECT_EQ(away.status, 303) << "a page without a session goes to the sign-in";
  EXPECT_EQ(away.location, "/signin");
  get.cookie = cookie(viewer);
  EXPECT_EQ(Ask(page, get).html, "eve") << "any role reads pages";
  get.cookie = cookie(removed);
  EXPECT_EQ(Ask(page, get).location, "/signin");
}

TEST_F(PipelineSteps, RefusalsAnyoneCanCauseAreFiltered) {
  ConsoleSessions sessions(1800);
  CsrfGuard csrf(3600);
  SessionRule rule{sessions, [] { return int64_t{1700000000}; }, "console_form_refused", "form_expired"};
  Handler form = Serve({ReadForm(m_pipe), RequireSession(m_pipe, rule, WhenMissing::Refuse)},
                       [](const CallPtr&, const Reply& reply) { reply(WebResponse()); });
  for (int i = 0; i < 2000; ++i) {
    WebRequest r = Request("POST", "/prices");
    r.body = "csrf=x";
    ASSERT_EQ(Ask(form, r).status, 403);
  }
  EXPECT_EQ(CountOf(m_text.str(), "\"console_form_refused\""), 1u) << m_text.str();
  m_repeats.Flush(true);
  EXPECT_NE(m_text.str().find("\"of\":\"console_form_refused\",\"peer\":\"192.0.2.1\",\"count\":1999"),
            std::string::npos)
      << m_text.str();
}

// ---- pages on a real store

class PagesInProcess : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(InitSecrets());
    m_db = std::make_unique<TestDatabase>(Backend::Sqlite, m_dir, "pages");
    m_config = TestConfig(m_db->uri());
    m_config.paySandboxSecret = "sandbox-secret-of-the-pipeline-test";
    StoreSettings s;
    s.db = m_db->uri();
    s.fullSync = false;
    s.defaultMonthly = 1990;
    s.defaultYearly = 19900;
    m_store = std::make_unique<Store>(s, [] { return SystemClock(); });
  }
  void TearDown() override {
    m_pools.Wait();
    m_pools.Join();
  }

  const Handler& Route(const WebRouter& router, const std::string& method, const std::string& path) {
    bool known = false;
    const Handler* handler = router.Find(method, path, &known);
    EXPECT_TRUE(handler) << method << " " << path;
    static const Handler kNone = [](const WebRequest&, Reply reply) {
      WebResponse none;
      none.status = 598;
      reply(none);
    };
    return handler ? *handler : kNone;
  }

  static std::string CsrfOf(const std::string& html) {
    std::smatch m;
    return std::regex_search(html, m, std::regex("name=\"csrf\" value=\"([^\"]+)\"")) ? m[1].str() : std::string();
  }
  static std::string CookieOf(const WebResponse& response) {
    for (const auto& h : response.headers) {
      if (h.first == "Set-Cookie") return h.second.substr(0, h.second.find(';'));
    }
    return std::string();
  }

  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  ServerConfig m_config;
  std::unique_ptr<Store> m_store;
  std::ostringstream m_text;
  Logger m_log{m_text, LogLevel::Info};
  LogRepeats m_repeats{m_log, 60000};
  WorkPools m_pools{2, 1};
  Pages m_pages;
};

TEST_F(PagesInProcess, TheConsoleSpeaksTheOperatorsLanguage) {
  PwHashCost cost;
  cost.ops = 1;
  cost.memKib = 8;
  ASSERT_TRUE(m_store->AddOperator("boss", HashPassword("admin-password-1", cost), OperatorRole::Admin,
                                   Actor{kCommandLineActor, "test"}));
  asio::io_context io;
  ConsolePages console(
      ConsoleContext{*m_store, m_log, m_repeats, m_pools, io, m_pages, m_config, SignInSettingsFor(m_config)},
      m_repeats);
  WebRouter router;
  console.AddTo(router);

  WebRequest form = Request("GET", "/signin");
  form.language = Language::Zh;
  WebResponse shown = Ask(Route(router, "GET", "/signin"), form);
  ASSERT_EQ(shown.status, 200);
  EXPECT_NE(shown.html.find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_NE(shown.html.find("<label for=\"name\">操作员</label>"), std::string::npos) << shown.html;
  EXPECT_EQ(shown.html.find("Operator"), std::string::npos) << "no English left on the page";

  WebRequest signIn = Request("POST", "/signin");
  signIn.language = Language::Zh;
  signIn.cookie = CookieOf(shown);
  signIn.body = "csrf=" + CsrfOf(shown.html) + "&name=boss&password=admin-password-1";
  WebResponse in = Ask(Route(router, "POST", "/signin"), signIn);
  ASSERT_EQ(in.status, 303) << in.html;
  std::string session = CookieOf(in);

  struct Case {
    const char* path;
    Language language;
    std::vector<std::string> shows;
  } cases[] = {
      {"/users?q=%23999", Language::Zh, {"用户名或用户号", "审计日志", "没有这个用户。", "退出"}},
      {"/users?q=%23999", Language::En, {"User name or number", "Audit log", "No such user.", "Sign out"}},
      {"/users?q=%23x", Language::Zh, {"用户编号是 # 加数字，例如 #12。"}},
      {"/orders", Language::Zh, {"未付订单", "标为已付"}},
      {"/prices", Language::Zh, {"版本和价格", "设置价格"}},
      {"/audit", Language::Zh, {"操作者"}},
      {"/listens", Language::Zh, {"最后查询"}},
      {"/", Language::Zh, {"概览（最近 30 天）", "每日注册"}},
  };
  for (const auto& c : cases) {
    std::string target = c.path;
    WebRequest get = Request("GET", target);
    get.language = c.language;
    get.cookie = session;
    WebResponse page = Ask(Route(router, "GET", get.path), get);
    EXPECT_LT(page.status, 500) << target;
    for (const auto& text : c.shows) EXPECT_NE(page.html.find(text), std::string::npos) << target << ": " << text;
  }

  // A refused form answers in the language too.
  WebRequest stale = Request("POST", "/prices");
  stale.language = Language::Zh;
  stale.body = "csrf=x&monthly=1&yearly=2&reason=r";
  WebResponse refused = Ask(Route(router, "POST", "/prices"), stale);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.html.find("表单已过期"), std::string::npos) << refused.html;

  // So does the sign-in form's refusal.
  signIn.body = "csrf=" + CsrfOf(shown.html) + "&name=boss&password=wrong-password";
  WebResponse wrong = Ask(Route(router, "POST", "/signin"), signIn);
  EXPECT_NE(wrong.html.find("操作员名或密码不正确。"), std::string::npos) << wrong.html;
}

TEST_F(PagesInProcess, SandboxPayTakesItsNotificationInProcessAndDeclinesAreFiltered) {
  NotifyEndpoint notify(*m_store, m_log, m_config.payCurrency, &m_repeats);
  notify.Add(MakeSandboxProvider(m_config.paySandboxSecret, "/sandbox/checkout"));
  PayPages pay(PayContext{*m_store, m_log, m_repeats, m_pools, m_pages, notify}, m_config);
  WebRouter router;
  pay.AddTo(router);
  int64_t user = m_store->CreateUser("buyer", "", "hash").value();
  Offer offer = m_store->OfferFor(user);
  char value[24];
  std::snprintf(value, sizeof(value), "%llX", static_cast<unsigned long long>(offer.value));
  std::string order = AccountService::OrderPrefix(m_config.orderHead, offer.serial) + "M" + value;

  WebResponse checkout =
      Ask(Route(router, "GET", "/sandbox/checkout"),
          Request("GET", "/sandbox/checkout?order=" + order + "&amount=1990&currency=" + m_config.payCurrency));
  ASSERT_EQ(checkout.status, 200);
  auto post = [&](const std::string& fields) {
    WebRequest r = Request("POST", "/sandbox/checkout");
    r.cookie = CookieOf(checkout);
    r.body = "csrf=" + CsrfOf(checkout.html) + "&order=" + order + "&currency=" + m_config.payCurrency + "&" + fields;
    return Ask(Route(router, "POST", "/sandbox/checkout"), r);
  };
  for (int i = 0; i < 300; ++i) ASSERT_EQ(post("action=decline&amount=1990").status, 200);
  EXPECT_EQ(CountOf(m_text.str(), "\"event\":\"sandbox_declined\""), 1u) << "one line a window for one address";
  EXPECT_EQ(post("action=pay&amount=1").status, 402) << "a changed amount pays nothing";
  // The pools hold one hashing thread, which Pay never needs.
  EXPECT_EQ(post("action=pay&amount=1990").status, 200);
  EXPECT_TRUE(m_store->FindOrder(offer.serial)->paid);
  EXPECT_EQ(m_store->OrderSandbox(offer.serial), true);
}

}  // namespace
