#pragma once
// Structured log: one JSON object per line. Callers add only the fields they
// name explicitly; there is deliberately no way to log a request wholesale,
// so digests, tokens and listen codes never reach the log.
//
//   LogLine(log, LogLevel::Info, "login").Int("user_id", 7).Str("peer", peer);
//
// The line is written when the LogLine goes out of scope.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace vsrv {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

bool ParseLogLevel(const std::string& text, LogLevel* level);

class Logger {
public:
  Logger(std::ostream& out, LogLevel level) : m_out(&out), m_level(level) {}
  bool Enabled(LogLevel level) const { return level >= m_level; }
  void Write(const std::string& line);

private:
  std::mutex m_mutex;
  std::ostream* m_out;
  LogLevel m_level;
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
