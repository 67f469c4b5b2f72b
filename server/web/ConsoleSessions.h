#pragma once
// Who is signed in to the console: sessions kept in this process's memory
// (a restart signs everyone out), each ending after an idle time or on
// sign-out, and the sign-in's limits per client address and per operator
// name: so many attempts a minute, then a doubling wait after failures.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/ClientAddress.h"
#include "server/RateLimits.h"
#include "server/Store.h"

namespace vsrv {
namespace web {

struct ConsoleSession {
  std::string id;  // the cookie's value
  std::string operatorName;
  OperatorRole role = OperatorRole::Viewer;
};

class ConsoleSessions {
public:
  explicit ConsoleSessions(int64_t idleSeconds);

  static constexpr const char* kCookie = "vomsa_console";
  // Before sign-in: a random id that the sign-in form's CSRF token is tied to.
  static constexpr const char* kBrowserCookie = "vomsa_console_browser";
  static constexpr size_t kIdLength = 32;
  // The value of cookie `name` in a Cookie header when it is kIdLength
  // characters of A-Z a-z 0-9; empty otherwise.
  static std::string CookieOf(const std::string& cookieHeader, const std::string& name);

  ConsoleSession Open(const std::string& operatorName, OperatorRole role, int64_t now);
  // The live session, which this request keeps alive; nothing when it ended.
  std::optional<ConsoleSession> Touch(const std::string& id, int64_t now);
  void Close(const std::string& id);
  size_t Count();

  // Sign-in limits. Allowed() before the password is checked; Outcome() after.
  bool Allowed(const ClientKey& address, const std::string& operatorName, int64_t nowMs);
  void Outcome(const ClientKey& address, const std::string& operatorName, bool right, int64_t nowMs);

private:
  struct Entry {
    ConsoleSession session;
    int64_t lastUse;
  };
  static std::string Key(const std::string& id);

  int64_t m_idle;
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_sessions;  // by a digest of the id
  TokenBuckets<ClientKey, ClientKeyHash> m_attempts;
  FailureBackoff<ClientKey, ClientKeyHash> m_addressFailures;
  FailureBackoff<std::string> m_nameFailures;
};

}  // namespace web
}  // namespace vsrv
