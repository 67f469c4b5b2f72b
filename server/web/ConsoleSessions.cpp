/*
 * Console sessions live in a mutex-guarded map keyed by a digest of the session id, so the
 * cookie's own value is never a key. Open sweeps out idle entries and evicts the least recently
 * used ones to stay within the bound; Touch renews a live session or ends an idle one. Browsers
 * that signed in are remembered per browser-and-operator pair in a bounded table of last sign-in
 * times. Operators get positive ids from a digest of their name, and the console's sign-in limits
 * are built here.
 */
#include "server/web/ConsoleSessions.h"

#include <cstring>

#include "server/Admin.h"
#include "server/Secrets.h"
#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

namespace {
constexpr size_t kMaxSessions = 1000;
constexpr int64_t kAttemptsPerMinute = 20;
constexpr int64_t kFreeFailures = 3;
constexpr int64_t kMaxBackoffMs = 300000;
constexpr size_t kTrackedKeys = 4096;
// Thirty days: 30 × 24 × 3600 × 1000 = 2,592,000,000 ms.
constexpr int64_t kKnownBrowserMs = ConsoleSessions::kKnownBrowserSeconds * 1000;
}  // namespace

AdmissionLimits ConsoleSignInLimits() {
  AdmissionLimits limits;
  // Twenty password checks a minute; three failures pass before any back-off, which is capped at
  // 300,000 ms.
  limits.hashesPerMinute = kAttemptsPerMinute;
  limits.hashQueue = 8;
  limits.knownHashReserve = 4;
  limits.addressHashQueue = 2;
  limits.accountFreeFailures = kFreeFailures;
  limits.addressFreeFailures = kFreeFailures;
  limits.failureBackoffMaxMs = kMaxBackoffMs;
  limits.trackedKeys = kTrackedKeys;
  return limits;
}

int64_t OperatorAccounts::IdOf(const std::string& name) {
  // The fixed prefix and the NUL set these digests apart from digests of a bare name.
  std::vector<uint8_t> digest = SecretDigest(std::string("operator") + '\0' + name);
  uint64_t value = 0;
  // The first eight bytes of the digest, read in the host's byte order; shifting right by two
  // keeps the value at most 2^62 − 1, so the id stays within 1 to 2^62 and adding 1 cannot
  // overflow.
  std::memcpy(&value, digest.data(), sizeof(value));
  return 1 + static_cast<int64_t>(value >> 2);  // positive: unknown names' keys are negative
}

std::optional<SignInAccounts::Account> OperatorAccounts::Find(const std::string& name) {
  // A name that fails the check never reaches the store.
  if (!ValidOperatorName(name)) return std::nullopt;
  auto op = m_store.FindOperator(name);
  if (!op) return std::nullopt;
  return Account{IdOf(op->name), op->pwhash};
}

ConsoleSessions::ConsoleSessions(int64_t idleSeconds) : m_idle(idleSeconds), m_knownBrowsers(kTrackedKeys) {}

std::string ConsoleSessions::BrowserKey(const std::string& browser, const std::string& operatorName) {
  auto digest = SecretDigest(browser + '\0' + operatorName);
  return std::string(digest.begin(), digest.end());
}

void ConsoleSessions::NoteKnownBrowser(const std::string& browser, const std::string& operatorName, int64_t nowMs) {
  if (browser.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_knownBrowsers.Get(BrowserKey(browser, operatorName), nowMs,
                      [&](int64_t seen) { return nowMs - seen >= kKnownBrowserMs; }) = nowMs;
}

bool ConsoleSessions::KnownBrowser(const std::string& browser, const std::string& operatorName, int64_t nowMs) {
  if (browser.empty()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t* seen = m_knownBrowsers.Find(BrowserKey(browser, operatorName));
  // A pair seen exactly thirty days ago is no longer known, as in the predicate above.
  return seen && nowMs - *seen < kKnownBrowserMs;
}

std::string ConsoleSessions::CookieOf(const std::string& header, const std::string& cookie) {
  return CookieToken(header, cookie, kIdLength);
}

std::string ConsoleSessions::Key(const std::string& id) {
  auto digest = SecretDigest(id);
  return std::string(digest.begin(), digest.end());
}

ConsoleSession ConsoleSessions::Open(const std::string& operatorName, OperatorRole role, int64_t now) {
  // The id is made before the lock is taken, so the lock is held only for the map work.
  ConsoleSession session{RandomText(kIdLength), operatorName, role};
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    // Uses the same ">= m_idle" test as Touch: a session idle exactly m_idle seconds is gone.
    it = now - it->second.lastUse >= m_idle ? m_sessions.erase(it) : std::next(it);
  }
  // Bounded: the oldest goes when an operator signs in again and again.
  while (m_sessions.size() >= kMaxSessions) {
    // A linear scan for the smallest lastUse. After the sweep, a full map of 1000 loses one entry,
    // and the insert brings it back to 1000.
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
  // An unfit cookie yields an empty id (see CookieOf), which is refused without locking.
  if (id.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_sessions.find(Key(id));
  if (it == m_sessions.end()) return std::nullopt;
  // An expired session is removed when it is looked up, not only when Open sweeps.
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
  // Counts idle entries that no Open has swept yet.
  return m_sessions.size();
}

}  // namespace web
}  // namespace vsrv
