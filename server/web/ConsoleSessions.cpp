#include "server/web/ConsoleSessions.h"

#include "server/Secrets.h"
#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

namespace {
constexpr size_t kMaxSessions = 1000;
// Twenty attempts a minute from one address; after three failures in a row
// (of an address, or at one operator name from anywhere) each further one
// waits 1 s, 2 s, 4 s ... up to five minutes.
constexpr int64_t kAttemptsPerMinute = 20;
constexpr int64_t kFreeFailures = 3;
constexpr int64_t kMaxBackoffMs = 300000;
constexpr size_t kTrackedKeys = 4096;
}  // namespace

ConsoleSessions::ConsoleSessions(int64_t idleSeconds)
    : m_idle(idleSeconds), m_attempts(kAttemptsPerMinute, 60000, kTrackedKeys),
      m_addressFailures(kFreeFailures, kMaxBackoffMs, kTrackedKeys),
      m_nameFailures(kFreeFailures, kMaxBackoffMs, kTrackedKeys) {}

std::string ConsoleSessions::CookieOf(const std::string& header, const std::string& cookie) {
  return CookieToken(header, cookie, kIdLength);
}

std::string ConsoleSessions::Key(const std::string& id) {
  auto digest = SecretDigest(id);
  return std::string(digest.begin(), digest.end());
}

ConsoleSession ConsoleSessions::Open(const std::string& operatorName, OperatorRole role, int64_t now) {
  ConsoleSession session{RandomText(kIdLength), operatorName, role};
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    it = now - it->second.lastUse >= m_idle ? m_sessions.erase(it) : std::next(it);
  }
  // Bounded: the oldest goes when an operator signs in again and again.
  while (m_sessions.size() >= kMaxSessions) {
    auto oldest = m_sessions.begin();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    m_sessions.erase(oldest);
  }
  m_sessions[Key(session.id)] = Entry{session, now};
  return session;
}

std::optional<ConsoleSession> ConsoleSessions::Touch(const std::string& id, int64_t now) {
  if (id.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_sessions.find(Key(id));
  if (it == m_sessions.end()) return std::nullopt;
  if (now - it->second.lastUse >= m_idle) {
    m_sessions.erase(it);
    return std::nullopt;
  }
  it->second.lastUse = now;
  return it->second.session;
}

void ConsoleSessions::Close(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sessions.erase(Key(id));
}

size_t ConsoleSessions::Count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sessions.size();
}

bool ConsoleSessions::Allowed(const ClientKey& address, const std::string& operatorName, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_attempts.Available(address, nowMs)) return false;
  if (m_addressFailures.Blocked(address, nowMs) || m_nameFailures.Blocked(operatorName, nowMs)) return false;
  m_attempts.Take(address, nowMs);
  return true;
}

void ConsoleSessions::Outcome(const ClientKey& address, const std::string& operatorName, bool right, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (right) {
    m_addressFailures.Succeeded(address);
    m_nameFailures.Succeeded(operatorName);
    return;
  }
  m_addressFailures.Failed(address, nowMs);
  m_nameFailures.Failed(operatorName, nowMs);
}

}  // namespace web
}  // namespace vsrv
