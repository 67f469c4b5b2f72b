/*
 * Decides for each (event, address) key whether a log line is written. Admit opens a window for a
 * key's first line and counts later lines inside it. A window whose time has passed is turned into
 * one "repeated" line by WriteSummary before a new window opens. Keys beyond the table limit or
 * beyond the event's address budget are counted under the shared "*" address by CountAsOther.
 * m_mutex guards all of this state: Admit and Flush take it, and the helpers expect it held.
 */
#include "server/LogRepeats.h"

#include "server/RateLimits.h"

namespace vsrv {

namespace {
// Stands for every address once the table is full of live windows.
const char kOtherAddresses[] = "*";
}  // namespace

LogRepeats::LogRepeats(Logger& log, int64_t windowMs, size_t maxKeys, std::function<int64_t()> nowMs, size_t perEvent)
    : m_log(log), m_windowMs(windowMs), m_maxKeys(maxKeys), m_perEvent(perEvent),
      m_now(nowMs ? std::move(nowMs) : SteadyMs) {}

bool LogRepeats::TakeEventBudget(const std::string& event, int64_t nowMs) {
  // emplace leaves an existing budget untouched, so a new event starts with nothing opened and a
  // known one keeps its count.
  EventBudget& budget = m_events.emplace(event, EventBudget{nowMs, 0}).first->second;
  if (nowMs - budget.startMs >= m_windowMs) budget = EventBudget{nowMs, 0};
  if (budget.opened >= m_perEvent) return false;
  ++budget.opened;
  return true;
}

// A passed "*" window is summarised and replaced; the fresh one starts at held 0 and the increment
// below counts this line. The "*" window is added even when the table is full, one per event.
void LogRepeats::CountAsOther(LogLevel level, const char* event, int64_t nowMs) {
  auto it = m_windows.find(Key(event, kOtherAddresses));
  if (it != m_windows.end() && nowMs - it->second.startMs >= m_windowMs) {
    WriteSummary(it->first, it->second, nowMs);
    m_windows.erase(it);
    it = m_windows.end();
  }
  if (it == m_windows.end()) it = m_windows.emplace(Key(event, kOtherAddresses), Window{level, nowMs, 0}).first;
  ++it->second.held;
}

bool LogRepeats::Admit(LogLevel level, const char* event, const std::string& address) {
  if (!m_log.Enabled(level)) return false;
  // A zero or negative window keeps no state and writes every line.
  if (m_windowMs <= 0) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  Key key(event, address);
  auto it = m_windows.find(key);
  // A passed window is reported first, so the line below opens a new one and is written.
  if (it != m_windows.end() && nowMs - it->second.startMs >= m_windowMs) {
    WriteSummary(it->first, it->second, nowMs);
    m_windows.erase(it);
    it = m_windows.end();
  }
  if (it != m_windows.end()) {
    ++it->second.held;
    return false;
  }
  if (m_windows.size() >= m_maxKeys) {
    // At most one look for ended windows a second: a flood from many
    // addresses must not make every line walk the whole table.
    if (nowMs - m_lastFullFlushMs >= 1000) {
      // m_lastFullFlushMs starts at INT64_MIN / 2, so the first full table is always scanned;
      // halving keeps the subtraction from overflowing.
      m_lastFullFlushMs = nowMs;
      FlushLocked(false, nowMs);
    }
    if (m_windows.size() >= m_maxKeys) {
      // Too many addresses at once: count them together.
      CountAsOther(level, event, nowMs);
      return false;
    }
  }
  if (!TakeEventBudget(event, nowMs)) {
    CountAsOther(level, event, nowMs);
    return false;
  }
  // The window starts with held 0: this line is written now, and only later lines from the key are
  // counted.
  m_windows.emplace(key, Window{level, nowMs, 0});
  return true;
}

void LogRepeats::Flush(bool all) {
  std::lock_guard<std::mutex> lock(m_mutex);
  FlushLocked(all, m_now());
}

void LogRepeats::FlushLocked(bool all, int64_t nowMs) {
  for (auto it = m_windows.begin(); it != m_windows.end();) {
    if (all || nowMs - it->second.startMs >= m_windowMs) {
      WriteSummary(it->first, it->second, nowMs);
      it = m_windows.erase(it);
    } else {
      ++it;
    }
  }
}

void LogRepeats::WriteSummary(const Key& key, const Window& window, int64_t nowMs) {
  // A window that only ever held its written first line reports nothing.
  if (window.held == 0) return;
  // Seconds round up, so a window that ran for 1500 ms reports 2.
  LogLine(m_log, window.level, "repeated")
      .Str("of", key.first)
      .Str("peer", key.second)
      .Int("count", window.held)
      .Int("seconds", (nowMs - window.startMs + 999) / 1000);
}

}  // namespace vsrv
