#pragma once
// The phone's side of QR sign-in: the page the code on the computer leads
// to (GET /qrlogin?tag=...&redirect=...&state=...), its two ways to confirm
// the listen (POST /qrlogin/password, POST /qrlogin/anonymous) and the page
// that says it is done (GET /qrlogin/done).
//
// Store work runs on the worker threads and password checks on the hashing
// threads, admitted by the same Admission as the binary sign-in, so the web
// front can neither block the sockets nor starve the binary ports.

#include <asio.hpp>

#include "server/Admission.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Secrets.h"
#include "server/SignIn.h"
#include "server/Stats.h"
#include "server/Store.h"
#include "server/WorkPools.h"
#include "server/web/Csrf.h"
#include "server/web/Pipeline.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

struct SignInContext {
  Store& store;
  Logger& log;
  LogRepeats& repeats;
  Admission& admission;
  ServerStats& stats;
  WorkPools& pools;
  asio::io_context& io;
  const Pages& pages;
  SignIn& signIn;  // the users' sign-in path, shared with the account port
};

// The MD5 hex digest the client sends for a password (32 lower-case digits).
std::string PasswordDigest(const std::string& password);
// UTF-8 text in the clients' code page; nothing when it has no such form.
std::optional<std::string> ToClientCharset(const std::string& utf8, const std::string& charset);
// Answers with `response` at `due` (at once when that has passed): sign-in
// answers leave at their floor, refusals after the throttle delay.
void ReplyAt(asio::io_context& io, std::chrono::steady_clock::time_point due, const Reply& reply, WebResponse response);

class SignInPages {
public:
  // `config` is the server's, read when requests come: its QR-login URI is
  // final once the web front listens.
  SignInPages(const SignInContext& context, const ServerConfig& config);
  void AddTo(WebRouter& router);

private:
  struct Form;
  // The link's fields (query or form) read and checked, before any work.
  Step ReadLinkStep(bool fromBody);
  void Show(const Form& form, const WebRequest& request, const Reply& reply);
  void Password(const WebRequest& request, Reply reply);
  void Anonymous(const WebRequest& request, Reply reply);

  // Checks what every request of the page carries; on false `reply` was answered.
  bool ReadLink(const WebRequest& request, const FormFields& fields, Form* form, const Reply& reply);
  bool ReadPost(const WebRequest& request, Form* form, FormFields* fields, const Reply& reply);
  void OnWorker(const WebRequest& request, const Reply& reply, std::function<void()> work);
  WebResponse SignInPage(const WebRequest& request, const Form& form, int64_t appId, const std::string& error,
                         const std::string& name);
  WebResponse Message(const WebRequest& request, int status, const std::string& key);
  WebResponse Confirmed(const WebRequest& request, const Form& form);
  // Counts and logs a refusal by a limit and answers 429 through `reply`.
  void Throttled(const WebRequest& request, const char* what, Refusal refusal, const Reply& reply);
  void CheckOnHasher(const WebRequest& request, const Reply& reply, const Form& form, int64_t appId,
                     const std::string& shownName, const std::string& digest, SignIn::Attempt attempt);

  SignInContext m_context;
  const ServerConfig& m_config;
  CsrfGuard m_csrf;
  bool m_secureCookie;
  PipelineContext m_pipe;
  WorkerGate m_workers;
};

}  // namespace web
}  // namespace vsrv
