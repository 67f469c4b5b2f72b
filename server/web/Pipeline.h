#pragma once
// The steps a web request passes before a page's own work, written once
// instead of in every page class: the form read, the session and its
// role, the CSRF token, the hop to a worker thread (503 when the workers
// are full, 500 and a log line when the work throws), each refusal
// answered with a page and a log line through the repeat filter.
//
//   router.Add("POST", "/prices", Serve({ReadForm(p), RequireSession(...), CheckCsrf(...), OnWorker(p, gate)}, work));
//
// A step makes the work after it into work of its own; Serve turns the
// chain into the web front's Handler. Nothing here needs a socket, so a
// test can call a handler with a request and read the answer.

#include <asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/WorkPools.h"
#include "server/web/ConsoleSessions.h"
#include "server/web/Csrf.h"
#include "server/web/WebFront.h"

namespace vsrv {
namespace web {

// One request on its way through the steps, with what they learned of it.
struct Call {
  WebRequest request;
  FormFields form;                        // a POST's fields, once ReadForm ran
  std::optional<ConsoleSession> session;  // once RequireSession ran
};
using CallPtr = std::shared_ptr<Call>;
using Work = std::function<void(const CallPtr&, const Reply&)>;
using Step = std::function<Work(Work)>;

// The steps in the order they run, then `last`.
Handler Serve(std::vector<Step> steps, Work last);

// The value of a form or query field; empty when absent.
std::string FieldOf(const FormFields& fields, const char* name);

// What the steps share: where they log and how they answer a refusal.
struct PipelineContext {
  Logger& log;
  LogRepeats& repeats;
  const char* service;  // "web", "console": names the front in failure lines
  // The page for a refusal: `key` names the texts key and key_title.
  std::function<WebResponse(const WebRequest&, int status, const std::string& key)> page;
};

// Writes `event` for the request's client unless the repeat filter counts
// it. Anything an outsider can cause at the request rate goes through here.
void LogRefusal(const PipelineContext& context, LogLevel level, const char* event, const WebRequest& request,
                const char* why = nullptr);

// Work waiting for or running on one pool from one front, bounded: past
// the bound a request is answered 503 at once rather than queued behind
// work that cannot start.
class WorkerGate {
public:
  // Its work runs on the web's share of the worker pool, so that pages can
  // never take every worker from the binary ports.
  WorkerGate(WorkPools& pools, int maxWaiting) : m_pools(pools), m_max(maxWaiting) {}
  void Post(std::function<void()> job) { m_pools.PostWebCheap(std::move(job)); }
  WorkPools& Pools() { return m_pools; }
  // Takes a place; false when all are taken.
  bool Enter();
  void Leave() { --m_inside; }
  int Inside() const { return m_inside.load(); }

private:
  WorkPools& m_pools;
  const int m_max;
  std::atomic<int> m_inside{0};
};

// How many requests of one page class may wait for or hold a worker.
constexpr int kWorkWaiting = 256;

// Runs `work` on the gate's pool: 503 ("busy") when the gate is full or the
// server stops, 500 ("error") and an error line when it throws.
void RunOnWorker(const PipelineContext& context, WorkerGate& gate, const WebRequest& request, const Reply& reply,
                 std::function<void()> work);

// The work after it runs on the gate's pool: 503 ("busy") when the gate is
// full or the server stops, 500 ("error") and an error line when it throws.
Step OnWorker(const PipelineContext& context, WorkerGate& gate);

// The body as form fields; 400 ("bad_request") when it is none.
Step ReadForm(const PipelineContext& context);

// A console session from the request's cookie: without one, `missing`
// answers (a page sends the browser to the sign-in, a form is refused).
struct SessionRule {
  ConsoleSessions& sessions;
  std::function<int64_t()> now;
  const char* refusedEvent;  // logged (filtered) when a form comes without a session
  std::string refusedKey;    // the page then
};
enum class WhenMissing { SignIn, Refuse };
Step RequireSession(const PipelineContext& context, const SessionRule& rule, WhenMissing missing);

// On a worker, after RequireSession: the session with the operator's role
// as stored now (`refresh` gives nothing when the operator is gone: a page
// goes to the sign-in, a form gets "signed_out"), and, when `admin`, any
// other role refused (403 "not_allowed", logged).
Step RequireRole(const PipelineContext& context,
                 std::function<std::optional<ConsoleSession>(const ConsoleSession&)> refresh, bool admin);

// The form's "csrf" field against the token for the browser `idOf` names
// and `purpose`; otherwise 403 with the page `key` and a filtered `event`.
struct CsrfRule {
  const CsrfGuard& guard;
  std::function<std::string(const Call&)> idOf;
  std::function<std::string(const Call&)> purpose;
  std::function<int64_t()> now;
  const char* event;  // logged (filtered) for a refused token
  std::string key;    // the page then
};
Step CheckCsrf(const PipelineContext& context, const CsrfRule& rule);

}  // namespace web
}  // namespace vsrv
