/*
 * Keeps a per-thread deadline in a thread-local slot; each WorkDeadline saves the slot on
 * construction and restores it on destruction, so nested scopes hand back the outer deadline.
 */
#include "server/Deadline.h"

namespace vsrv {

namespace {
thread_local std::optional<WorkDeadline::Clock::time_point> t_deadline;
}  // namespace

WorkDeadline::WorkDeadline(Clock::time_point from, std::chrono::milliseconds budget) : m_previous(t_deadline) {
  if (budget.count() > 0) {
    t_deadline = from + budget;
  } else {
    t_deadline.reset();
  }
}

WorkDeadline::~WorkDeadline() { t_deadline = m_previous; }

std::optional<WorkDeadline::Clock::time_point> WorkDeadline::Current() { return t_deadline; }

bool WorkDeadline::Passed() { return t_deadline && Clock::now() >= *t_deadline; }

}  // namespace vsrv
