#pragma once
// Who is signed in to the console: sessions kept in this process's memory
// (a restart signs everyone out), each ending after an idle time or on
// sign-out; the browsers that signed in before; and the operators as the
// sign-in path sees them. The sign-in's limits are an Admission of the
// console's own (ConsoleSignInLimits): so many attempts a minute per
// address, then a doubling wait after failures of an address or at a name,
// except for a browser that signed in to that name before.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/Admission.h"
#include "server/ClientAddress.h"
#include "server/RateLimits.h"
#include "server/SignIn.h"
#include "server/Store.h"

namespace vsrv {
namespace web {

struct ConsoleSession {
  std::string id;  // the cookie's value
  std::string operatorName;
  OperatorRole role = OperatorRole::Viewer;
};

// Twenty attempts a minute from one address; after three failures in a row
// (of an address, or at one operator name from anywhere but a known
// browser) each further one waits 1 s, 2 s, 4 s ... up to five minutes.
AdmissionLimits ConsoleSignInLimits();

// The operators: ids made from their names (operators have none), and
// nothing kept of their sign-ins but the sessions' memory.
class OperatorAccounts : public SignInAccounts {
public:
  explicit OperatorAccounts(Store& store) : m_store(store) {}
  static int64_t IdOf(const std::string& name);
  std::optional<Account> Find(const std::string& name) override;
  bool SignedInBefore(int64_t, const ClientKey&) override { return false; }
  void Remember(int64_t, const ClientKey&) override {}
  // An operator's hash is renewed when an admin sets the password again.
  void ReplaceHash(int64_t, const std::string&) override {}

private:
  Store& m_store;
};

class ConsoleSessions {
public:
  explicit ConsoleSessions(int64_t idleSeconds);

  static constexpr const char* kCookie = "vomsa_console";
  // Before sign-in: a random id that the sign-in form's CSRF token is tied to.
  static constexpr const char* kBrowserCookie = "vomsa_console_browser";
  static constexpr size_t kIdLength = 32;
  // How long a browser that signed in stays known (as a known pair does).
  static constexpr int64_t kKnownBrowserSeconds = int64_t{30} * 24 * 3600;
  // The value of cookie `name` in a Cookie header when it is kIdLength
  // characters of A-Z a-z 0-9; empty otherwise.
  static std::string CookieOf(const std::string& cookieHeader, const std::string& name);

  ConsoleSession Open(const std::string& operatorName, OperatorRole role, int64_t now);
  // The live session, which this request keeps alive; nothing when it ended.
  std::optional<ConsoleSession> Touch(const std::string& id, int64_t now);
  void Close(const std::string& id);
  size_t Count();

  // A browser (its kBrowserCookie) that signed in to the operator's name:
  // its attempts are held only by their own back-off, not by the one that
  // others' guessing put on the name or their address.
  void NoteKnownBrowser(const std::string& browser, const std::string& operatorName, int64_t nowMs);
  bool KnownBrowser(const std::string& browser, const std::string& operatorName, int64_t nowMs);

private:
  struct Entry {
    ConsoleSession session;
    int64_t lastUse;
  };
  static std::string Key(const std::string& id);
  static std::string BrowserKey(const std::string& browser, const std::string& operatorName);

  int64_t m_idle;
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_sessions;                           // by a digest of the id
  BoundedTable<std::string, int64_t, std::hash<std::string>> m_knownBrowsers;  // when last signed in
};

}  // namespace web
}  // namespace vsrv
