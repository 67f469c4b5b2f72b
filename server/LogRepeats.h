#pragma once
// Keeps clients from filling the log: of the lines of one event from one
// address, the first of each window is written and the rest are counted,
// then written as one "repeated" line with the count when the window has
// passed (at the latest at the next Flush). Each event also has a budget of
// addresses per window: past it, lines of that event from further addresses
// are counted together (peer "*"), so that many addresses at once write no
// more than one address would, times the budget.
//
//   if (repeats.Admit(LogLevel::Warn, "rejected", peer.address)) LogLine(log, LogLevel::Warn, "rejected")...;

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "server/Log.h"

namespace vsrv {

class LogRepeats {
public:
  // windowMs 0: every line is written.
  // `perEvent`: the addresses one event may write a first line for in a window.
  LogRepeats(Logger& log, int64_t windowMs, size_t maxKeys = 4096, std::function<int64_t()> nowMs = nullptr,
             size_t perEvent = 32);

  // True when the line is to be written now; false when it was counted.
  bool Admit(LogLevel level, const char* event, const std::string& address);
  // Writes the counts of windows that have passed; `all`: of every window
  // (at shutdown).
  void Flush(bool all = false);

private:
  struct Window {
    LogLevel level;
    int64_t startMs;
    int64_t held;  // lines counted instead of written
  };
  using Key = std::pair<std::string, std::string>;  // event, address

  void WriteSummary(const Key& key, const Window& window, int64_t nowMs);
  void FlushLocked(bool all, int64_t nowMs);

  struct EventBudget {
    int64_t startMs;
    size_t opened;  // addresses given a line of their own since startMs
  };
  // True when `event` may open a window for one more address.
  bool TakeEventBudget(const std::string& event, int64_t nowMs);
  // Counts the line with the other addresses of `event`.
  void CountAsOther(LogLevel level, const char* event, int64_t nowMs);

  Logger& m_log;
  int64_t m_windowMs;
  size_t m_maxKeys;
  size_t m_perEvent;
  std::map<std::string, EventBudget> m_events;  // bounded by the events the code names
  std::function<int64_t()> m_now;
  std::mutex m_mutex;
  std::map<Key, Window> m_windows;
  int64_t m_lastFullFlushMs = INT64_MIN / 2;
};

}  // namespace vsrv
