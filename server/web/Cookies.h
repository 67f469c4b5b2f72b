#pragma once
// Every cookie the web fronts set is written here, with one rule for
// `Secure`: set whenever the pages are reached over HTTPS, whether the
// front speaks TLS itself or a proxy in front of it does (the public
// address is https://). Each cookie is also HttpOnly and SameSite=Strict:
// no script reads it and no other site's form sends it.

#include <cstdint>
#include <string>

#include "server/Config.h"

namespace vsrv {
namespace web {

// The one Secure rule, from the server's settings.
bool CookiesSecure(const ServerConfig& config);

struct Cookie {
  std::string name;
  std::string value;  // characters a cookie value may hold; the callers' ids are alphanumeric
  std::string path = "/";
  bool secure = false;
  bool clear = false;         // tells the browser to drop it
  int64_t maxAgeSeconds = 0;  // kept this long across browser restarts; 0: until the browser closes
};

// The value of a Set-Cookie header.
std::string SetCookie(const Cookie& cookie);

}  // namespace web
}  // namespace vsrv
