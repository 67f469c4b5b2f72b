#pragma once
// Tokens that tie a form to the browser it was given to: the browser holds a
// random id in an HttpOnly, SameSite=Strict cookie, and each form carries a
// keyed MAC of that id, the form's purpose and the time it was made. Another
// site can neither read the cookie nor make the MAC. The key is made at start:
// forms given out before a restart are refused after it.

#include <cstdint>
#include <string>
#include <vector>

namespace vsrv {
namespace web {

class CsrfGuard {
public:
  explicit CsrfGuard(int64_t lifetimeSeconds);

  static constexpr const char* kCookie = "vomsa_browser";
  // A fresh browser id for the cookie.
  static std::string NewBrowserId();
  // The browser id in a Cookie header; empty when there is none fit for use.
  static std::string BrowserIdOf(const std::string& cookieHeader);

  std::string Token(const std::string& browserId, const std::string& purpose, int64_t now) const;
  bool Check(const std::string& browserId, const std::string& purpose, const std::string& token, int64_t now) const;

private:
  std::string Mac(const std::string& browserId, const std::string& purpose, int64_t made) const;

  int64_t m_lifetime;
  std::vector<uint8_t> m_key;
};

}  // namespace web
}  // namespace vsrv
