/*
 * Writes Set-Cookie values from the settings, always HttpOnly and SameSite=Strict.
 */
#include "server/web/Cookies.h"

namespace vsrv {
namespace web {

bool CookiesSecure(const ServerConfig& config) {
  return !config.webTlsCert.empty() || config.webUrl.rfind("https://", 0) == 0;
}

std::string SetCookie(const Cookie& cookie) {
  std::string header = cookie.name + "=" + cookie.value + "; Path=" + cookie.path + "; HttpOnly; SameSite=Strict";
  if (cookie.secure) header += "; Secure";
  if (cookie.clear)
    header += "; Max-Age=0";
  else if (cookie.maxAgeSeconds > 0)
    header += "; Max-Age=" + std::to_string(cookie.maxAgeSeconds);
  return header;
}

}  // namespace web
}  // namespace vsrv
