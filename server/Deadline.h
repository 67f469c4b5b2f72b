#pragma once
// The deadline of the request a thread is working on. The listener sets it
// around each request's work; the database layer reads it, so that no wait
// for a connection, a lock or a statement outlasts the request. Threads
// without one (housekeeping, the web front, the operator's commands) wait
// as long as the database's own time-outs allow.

#include <chrono>
#include <optional>

namespace vsrv {

class WorkDeadline {
public:
  using Clock = std::chrono::steady_clock;

  // Sets `from + budget` for the calling thread until destroyed; no
  // deadline when `budget` is not positive. Nests: the previous one comes
  // back at the end.
  WorkDeadline(Clock::time_point from, std::chrono::milliseconds budget);
  ~WorkDeadline();
  WorkDeadline(const WorkDeadline&) = delete;
  WorkDeadline& operator=(const WorkDeadline&) = delete;

  // The calling thread's deadline, if it has one.
  static std::optional<Clock::time_point> Current();
  // Whether the calling thread has a deadline and it has passed.
  static bool Passed();

private:
  std::optional<Clock::time_point> m_previous;
};

}  // namespace vsrv
