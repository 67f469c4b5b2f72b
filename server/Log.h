#pragma once
// Structured log: one JSON object per line. Callers add only the fields they
// name explicitly; there is deliberately no way to log a request wholesale,
// so digests, tokens and listen codes never reach the log.
//
//   LogLine(log, LogLevel::Info, "login").Int("user_id", 7).Str("peer", peer);
//
// The line is written when the LogLine goes out of scope.

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace vsrv {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

bool ParseLogLevel(const std::string& text, LogLevel* level);

// Writes whole lines; safe from any thread. A line the stream refused (a
// full disk, a closed pipe) is counted as lost and the stream made usable
// again, so that logging resumes once it can: the first line written
// after a loss is a `log_lines_lost` line with the count and the times of
// the first and the last loss, on a line of its own.
class Logger {
public:
  // Decides whether a line of one of the request-rate events is written.
  using Filter = std::function<bool(LogLevel level, const char* event)>;

  Logger(std::ostream& out, LogLevel level) : m_out(&out), m_level(level) {}
  bool Enabled(LogLevel level) const { return level >= m_level; }
  void Write(const std::string& line);

  // Lines that clients cause at the request rate while something is away
  // (internal_error, deadline_passed, database_unavailable) go through
  // `filter` first; none when empty.
  // Set it before other threads log, and clear it before what it calls
  // goes away.
  void FilterRequestRateEvents(Filter filter);
  // Whether a line of `event` at `level` is to be written.
  bool Admit(LogLevel level, const char* event);
  // Lines refused by the stream and not yet reported.
  int64_t LostLines();

private:
  bool Put(const std::string& text);

  std::mutex m_mutex;
  std::ostream* m_out;
  LogLevel m_level;
  int64_t m_lost = 0;
  std::string m_firstLost, m_lastLost;  // timestamps
  std::mutex m_filterMutex;
  Filter m_filter;
};

class LogLine {
public:
  LogLine(Logger& log, LogLevel level, const char* event);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  LogLine& Str(const char* key, const std::string& value);
  LogLine& Int(const char* key, int64_t value);
  LogLine& Bool(const char* key, bool value);

private:
  void Key(const char* key);
  Logger& m_log;
  bool m_enabled;
  std::string m_line;
};

// JSON string body of arbitrary bytes: control characters escaped, bytes
// above 0x7F written as \u00XX so that non-UTF-8 names stay valid JSON.
std::string JsonEscape(const std::string& bytes);

}  // namespace vsrv
