#pragma once
// Keeps one client from filling the log: of the lines of one event from one
// address, the first of each window is written and the rest are counted,
// then written as one "repeated" line with the count when the window has
// passed (at the latest at the next Flush).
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
  LogRepeats(Logger& log, int64_t windowMs, size_t maxKeys = 4096, std::function<int64_t()> nowMs = nullptr);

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

  Logger& m_log;
  int64_t m_windowMs;
  size_t m_maxKeys;
  std::function<int64_t()> m_now;
  std::mutex m_mutex;
  std::map<Key, Window> m_windows;
  int64_t m_lastFullFlushMs = INT64_MIN / 2;
};

}  // namespace vsrv
