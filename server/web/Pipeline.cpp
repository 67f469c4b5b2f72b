/*
 * Builds web handlers from a chain of steps: Serve nests each step around the work after it, so
 * the first listed step runs first and either answers with a refusal page or passes the request's
 * Call on. The Call, made fresh for each request, carries the parsed form and the session from
 * step to step. The worker hop counts its jobs in a WorkerGate, gives the place back when the job
 * ends, and turns what the work throws into a 500. Refusals are answered through the context's
 * page and logged through the repeat filter.
 */
#include "server/web/Pipeline.h"

#include <asio/post.hpp>

#include <utility>

#include "server/Database.h"

namespace vsrv {
namespace web {

// Wrapping from the back makes the first step the outermost: for steps {A, B} and work W the loop
// gives B(W), then A(B(W)), so A sees the request first. The chain is built once here, not per
// request.
Handler Serve(std::vector<Step> steps, Work last) {
  Work work = std::move(last);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) work = (*it)(std::move(work));
  return [work = std::move(work)](const WebRequest& request, Reply reply) {
    // Each request gets its own Call holding a copy of the request; the steps share it by pointer,
    // so what ReadForm or RequireSession stores there is seen by every later step.
    auto call = std::make_shared<Call>();
    call->request = request;
    work(call, reply);
  };
}

std::string FieldOf(const FormFields& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

void LogRefusal(const PipelineContext& context, LogLevel level, const char* event, const WebRequest& request,
                const char* why) {
  // Repeats of one level and event from one client address are dropped; the caller answers the
  // request either way.
  if (!context.repeats.Admit(level, event, request.client.address)) return;
  LogLine line(context.log, level, event);
  line.Str("peer", request.client.text).Str("path", request.path);
  if (why) line.Str("why", why);
}

bool WorkerGate::Enter() {
  // The test uses the count this caller's own atomic increment produced: with m_max 256 the 256th
  // entrant sees 256 and stays, the 257th sees 257, undoes its increment and is refused.
  if (++m_inside > m_max) {
    --m_inside;
    return false;
  }
  return true;
}

void RunOnWorker(const PipelineContext& context, WorkerGate& gate, const WebRequest& request, const Reply& reply,
                 std::function<void()> work) {
  if (gate.Pools().Abandoned() || !gate.Enter()) {
    LogRefusal(context, LogLevel::Warn, "web_busy", request);
    return reply(context.page(request, 503, "busy"));
  }
  // The job keeps its own copies of the context, request and reply; only the gate is held by
  // reference, so it has to outlive every job posted through it.
  gate.Post([context, &gate, request, reply, work = std::move(work)] {
    // The place is the work's until it has answered or handed on.
    struct Leave {
      WorkerGate& gate;
      ~Leave() { gate.Leave(); }
    } leave{gate};
    // Checked again because the server may have begun stopping while the job waited in the queue.
    if (gate.Pools().Abandoned()) return reply(context.page(request, 503, "busy"));
    try {
      work();
    } catch (const std::exception& e) {
      LogLine(context.log, LogLevel::Error, FailureEvent(e))
          .Str("service", context.service)
          .Str("path", request.path)
          .Str("peer", request.client.text)
          .Str("what", e.what());
      reply(context.page(request, 500, "error"));
    }
  });
}

Step OnWorker(const PipelineContext& context, WorkerGate& gate) {
  return [context, &gate](Work next) -> Work {
    return [context, &gate, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      // The job holds the Call's shared pointer, which keeps the Call alive until the work has run
      // on the worker.
      RunOnWorker(context, gate, call->request, reply, [next, call, reply] { next(call, reply); });
    };
  };
}

Step ReadForm(const PipelineContext& context) {
  return [context](Work next) -> Work {
    return [context, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      auto fields = ParseForm(call->request.body);
      if (!fields) {
        LogRefusal(context, LogLevel::Info, "web_form_unreadable", call->request);
        return reply(context.page(call->request, 400, "bad_request"));
      }
      call->form = std::move(*fields);
      next(call, reply);
    };
  };
}

Step RequireSession(const PipelineContext& context, const SessionRule& rule, WhenMissing missing) {
  return [context, rule, missing](Work next) -> Work {
    return [context, rule, missing, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      std::string id = ConsoleSessions::CookieOf(call->request.cookie, ConsoleSessions::kCookie);
      // Stored even when empty, so a later RequireRole can tell there is no session.
      call->session = rule.sessions.Touch(id, rule.now());
      if (call->session) return next(call, reply);
      if (missing == WhenMissing::SignIn) {
        WebResponse response;
        response.status = 303;
        response.location = "/signin";
        return reply(std::move(response));
      }
      LogRefusal(context, LogLevel::Info, rule.refusedEvent, call->request, "no_session");
      reply(context.page(call->request, 403, rule.refusedKey));
    };
  };
}

Step RequireRole(const PipelineContext& context,
                 std::function<std::optional<ConsoleSession>(const ConsoleSession&)> refresh, bool admin) {
  return [context, refresh, admin](Work next) -> Work {
    return [context, refresh, admin, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      auto current = call->session ? refresh(*call->session) : std::nullopt;
      if (!current) {
        // The operator was removed meanwhile: a page goes to the sign-in,
        // a form says it changed nothing.
        if (call->request.method == "GET") {
          WebResponse response;
          response.status = 303;
          response.location = "/signin";
          return reply(std::move(response));
        }
        return reply(context.page(call->request, 403, "signed_out"));
      }
      // The refreshed session replaces the cookie's, so the following work sees the role as stored
      // now.
      call->session = current;
      if (admin && current->role != OperatorRole::Admin) {
        // Only a signed-in operator gets here: written every time.
        LogLine(context.log, LogLevel::Warn, "console_forbidden")
            .Str("peer", call->request.client.text)
            .Str("operator", current->operatorName)
            .Str("path", call->request.path);
        return reply(context.page(call->request, 403, "not_allowed"));
      }
      next(call, reply);
    };
  };
}

Step CheckCsrf(const PipelineContext& context, const CsrfRule& rule) {
  return [context, rule](Work next) -> Work {
    return [context, rule, next = std::move(next)](const CallPtr& call, const Reply& reply) {
      std::string id = rule.idOf(*call);
      // An empty browser id is refused without asking the guard.
      if (id.empty() || !rule.guard.Check(id, rule.purpose(*call), FieldOf(call->form, "csrf"), rule.now())) {
        LogRefusal(context, LogLevel::Info, rule.event, call->request, "csrf");
        return reply(context.page(call->request, 403, rule.key));
      }
      next(call, reply);
    };
  };
}

}  // namespace web
}  // namespace vsrv
