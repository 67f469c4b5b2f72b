#include "server/Log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vsrv {

bool ParseLogLevel(const std::string& text, LogLevel* level) {
  static const struct {
    const char* name;
    LogLevel level;
  } kLevels[] = {{"debug", LogLevel::Debug},
                 {"info", LogLevel::Info},
                 {"warn", LogLevel::Warn},
                 {"error", LogLevel::Error},
                 {"off", LogLevel::Off}};
  for (const auto& entry : kLevels) {
    if (text == entry.name) {
      *level = entry.level;
      return true;
    }
  }
  return false;
}

std::string JsonEscape(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

namespace {
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
    default:
      return "off";
  }
}

std::string Timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  time_t secs = system_clock::to_time_t(now);
  int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm utc {};
  gmtime_r(&secs, &utc);
  char buf[64];
  size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buf + n, sizeof(buf) - n, ".%03dZ", millis);
  return buf;
}
}  // namespace

// Events a client can make the server log once per request while the
// database is away; they go through the repeat filter, keyed by event.
// (Refused payment notices are filtered where they are written, by address
// and reason, so that a flood of one reason hides none of the others.)
constexpr const char* kRequestRateEvents[] = {"internal_error", "deadline_passed", "database_unavailable"};

void Logger::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_lost > 0) {
    // The line the loss began with may have been cut midway: the report
    // starts on a line of its own.
    std::string report = "\n{\"ts\":\"" + Timestamp() +
                         "\",\"level\":\"warn\",\"event\":\"log_lines_lost\",\"count\":" + std::to_string(m_lost) +
                         ",\"first\":\"" + m_firstLost + "\",\"last\":\"" + m_lastLost + "\"}";
    if (Put(report)) m_lost = 0;
  }
  if (m_lost > 0 || !Put(line)) {
    std::string now = Timestamp();
    if (m_lost++ == 0) m_firstLost = now;
    m_lastLost = now;
  }
}

bool Logger::Put(const std::string& text) {
  *m_out << text << '\n';
  m_out->flush();
  if (*m_out) return true;
  // A failed write leaves the stream refusing every later one; what was
  // lost is counted instead, and the next write tries again.
  m_out->clear();
  return false;
}

int64_t Logger::LostLines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lost;
}

void Logger::FilterRequestRateEvents(Filter filter) {
  std::lock_guard<std::mutex> lock(m_filterMutex);
  m_filter = std::move(filter);
}

bool Logger::Admit(LogLevel level, const char* event) {
  if (!Enabled(level)) return false;
  bool requestRate = false;
  for (const char* name : kRequestRateEvents) requestRate = requestRate || std::strcmp(name, event) == 0;
  if (!requestRate) return true;
  // The filter's own lines ("repeated") are not request-rate events, so
  // this lock is never taken twice by one thread.
  std::lock_guard<std::mutex> lock(m_filterMutex);
  return !m_filter || m_filter(level, event);
}

LogLine::LogLine(Logger& log, LogLevel level, const char* event) : m_log(log), m_enabled(log.Admit(level, event)) {
  if (!m_enabled) return;
  m_line =
      "{\"ts\":\"" + Timestamp() + "\",\"level\":\"" + LevelName(level) + "\",\"event\":\"" + JsonEscape(event) + "\"";
}

LogLine::~LogLine() {
  if (!m_enabled) return;
  m_line += '}';
  m_log.Write(m_line);
}

void LogLine::Key(const char* key) {
  m_line += ",\"";
  m_line += key;
  m_line += "\":";
}

LogLine& LogLine::Str(const char* key, const std::string& value) {
  if (m_enabled) {
    Key(key);
    m_line += '"' + JsonEscape(value) + '"';
  }
  return *this;
}

LogLine& LogLine::Int(const char* key, int64_t value) {
  if (m_enabled) {
    Key(key);
    m_line += std::to_string(value);
  }
  return *this;
}

LogLine& LogLine::Bool(const char* key, bool value) {
  if (m_enabled) {
    Key(key);
    m_line += value ? "true" : "false";
  }
  return *this;
}

}  // namespace vsrv
