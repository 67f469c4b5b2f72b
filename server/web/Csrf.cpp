/*
 * A token is "seconds.hex", where hex is the HMAC-SHA256 of browser id, purpose and time under a
 * random per-process key. Check parses the time, bounds its age, recomputes the MAC and compares
 * the two in constant time.
 */
#include "server/web/Csrf.h"

#include <sodium.h>

#include <cstdlib>

#include "server/Secrets.h"
#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

namespace {
constexpr size_t kBrowserIdLength = 22;
}  // namespace

CsrfGuard::CsrfGuard(int64_t lifetimeSeconds) : m_lifetime(lifetimeSeconds), m_key(crypto_auth_hmacsha256_KEYBYTES) {
  crypto_auth_hmacsha256_keygen(m_key.data());
}

std::string CsrfGuard::NewBrowserId() { return RandomText(kBrowserIdLength); }

std::string CsrfGuard::BrowserIdOf(const std::string& header) { return CookieToken(header, kCookie, kBrowserIdLength); }

std::string CsrfGuard::Mac(const std::string& browserId, const std::string& purpose, int64_t made) const {
  std::string message = browserId + "|" + purpose + "|" + std::to_string(made);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(), m_key.data());
  char hex[crypto_auth_hmacsha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

std::string CsrfGuard::Token(const std::string& browserId, const std::string& purpose, int64_t now) const {
  return std::to_string(now) + "." + Mac(browserId, purpose, now);
}

bool CsrfGuard::Check(const std::string& browserId, const std::string& purpose, const std::string& token,
                      int64_t now) const {
  if (browserId.empty()) return false;
  size_t dot = token.find('.');
  // An empty time or one over twelve digits is refused; twelve digits stay below 10^12, so strtoll
  // cannot overflow.
  if (dot == std::string::npos || dot == 0 || dot > 12) return false;
  std::string madeText = token.substr(0, dot);
  for (char c : madeText) {
    if (c < '0' || c > '9') return false;
  }
  int64_t made = std::strtoll(madeText.c_str(), nullptr, 10);
  // Allows up to 60 s of clock skew into the future. Example: with a lifetime of 3600, made 1000
  // and now 4601 gives 3601, which is refused.
  if (made > now + 60 || now - made > m_lifetime) return false;
  std::string expected = Mac(browserId, purpose, made);
  std::string given = token.substr(dot + 1);
  // Lengths are compared first because sodium_memcmp compares a fixed count of bytes.
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace web
}  // namespace vsrv
