#pragma once
// The operators' web console, served by a WebFront of its own on its own
// port: sign-in and sign-out, the overview's charts, users, orders, QR
// listens, versions and prices, and the audit log, in Chinese or English
// after Accept-Language (the texts table the phone pages use). Every page
// needs a console session; every form carries a CSRF token tied to it, and
// every change is checked against the operator's role here, whatever the
// page showed. The steps before a page's work are the Pipeline's. Store
// work runs on the worker threads, password checks on the hashing threads.

#include <functional>
#include <string>

#include <asio.hpp>

#include <atomic>

#include "server/Admission.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Secrets.h"
#include "server/SignIn.h"
#include "server/Store.h"
#include "server/WorkPools.h"
#include "server/web/ConsoleSessions.h"
#include "server/web/Csrf.h"
#include "server/web/Pipeline.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

struct ConsoleContext {
  Store& store;
  Logger& log;
  LogRepeats& repeats;
  WorkPools& pools;
  asio::io_context& io;
  const Pages& pages;
  const ServerConfig& config;
  SignInSettings signIn;
};

// What an operator typed into a console form, checked as the command line
// checks its arguments; each returns nothing and sets `error` (the key of
// its text) when the text is not fit.
std::optional<std::string> ConsoleReason(const std::string& text, std::string* error);
std::optional<int64_t> ConsoleDays(const std::string& text, std::string* error);
// A user by number (as the client shows it) or id ("#12"); a name otherwise.
struct UserQuery {
  std::optional<int64_t> id;
  std::string name;
};
std::optional<UserQuery> ParseUserQuery(const std::string& text, std::string* error);

// The operator a page is made for, and the language it is made in.
struct Viewer : ConsoleSession {
  Language language = Language::En;
};

class ConsolePages {
public:
  explicit ConsolePages(const ConsoleContext& context, LogRepeats& repeats);
  void AddTo(WebRouter& router);

private:
  using PageWork = std::function<WebResponse(const Viewer&, const FormFields& query)>;
  using FormWork = WebResponse (ConsolePages::*)(const Viewer&, const FormFields&);
  // A page for a signed-in operator; others are sent to the sign-in page.
  Handler Page(PageWork work);
  // A form: its CSRF token, the session and the admin role are checked
  // before `work` runs on a worker.
  Handler Form(FormWork work);
  void OnWorker(const WebRequest& request, const Reply& reply, std::function<void()> work);
  // The session with the operator's role as stored now; nothing (and the
  // session ended) when the operator was removed. On a worker.
  std::optional<ConsoleSession> Current(const ConsoleSession& session);

  void SignInPage(const WebRequest& request, Reply reply);
  void SignIn(const WebRequest& request, Reply reply);
  void SignOut(const CallPtr& call, const Reply& reply);

  WebResponse Overview(const Viewer& s);
  // A page shown again for a refused form takes `typed`: what the operator
  // typed, by the page's value names, so that the fields keep it. `error`
  // is the key of a text.
  WebResponse Users(const Viewer& s, const FormFields& query, const std::string& error, int status,
                    const FormFields& typed = {});
  // `typed` there holds "serial", "plan" and "reason" of the refused row.
  WebResponse Orders(const Viewer& s, const FormFields& query, const std::string& error, int status,
                     const FormFields& typed = {});
  WebResponse Listens(const Viewer& s);
  WebResponse Prices(const Viewer& s, const std::string& error, int status, const FormFields& typed = {});
  WebResponse AuditLog(const Viewer& s, const FormFields& query, const std::string& error, int status);

  WebResponse Extend(const Viewer& s, const FormFields& f);
  WebResponse EndSessions(const Viewer& s, const FormFields& f);
  WebResponse Pay(const Viewer& s, const FormFields& f);
  // Credits a payment that matched no order to a user (admins only).
  WebResponse Credit(const Viewer& s, const FormFields& f);
  WebResponse SetPrices(const Viewer& s, const FormFields& f);
  WebResponse SetVersion(const Viewer& s, const FormFields& f);

  // `titleKey`: the key of the page's heading.
  WebResponse Render(const Viewer& s, const std::string& name, const std::string& titleKey, PageValues values,
                     int status = 200);
  // A message page; `key` names the texts key and key_title.
  WebResponse Message(Language language, int status, const std::string& key);
  // The English message of the sign-in handler.
  WebResponse Message(int status, const std::string& title, const std::string& text);
  // `name`: the operator name typed, kept in the form (the password never is).
  WebResponse SignInForm(const WebRequest& request, const std::string& error, int status, const std::string& name = "");
  std::string UserName(Language language, const std::optional<std::string>& bytes) const;
  std::string SessionCookie(const std::string& value, bool clear) const;

  // Logs and counts a sign-in refused by a limit, and answers 429.
  void SignInThrottled(const WebRequest& request, const std::string& name, Refusal refusal, const Reply& reply);

  ConsoleContext m_context;
  ConsoleSessions m_sessions;
  CsrfGuard m_csrf;
  // The operators' sign-in path: the users' sequence with the console's own
  // accounts and limits, so that guessing at one never holds up the other.
  OperatorAccounts m_operators;
  Admission m_admission;
  std::atomic<int64_t> m_hashes{0};
  vsrv::SignIn m_signIn;
  bool m_secureCookie;
  PipelineContext m_pipe;
  WorkerGate m_workers;
};

}  // namespace web
}  // namespace vsrv
