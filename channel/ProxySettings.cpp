#include "channel/ProxySettings.h"

#include <cstdio>
#include <cstring>

#include "channel/DottedAddress.h"
#include "channel/ProxyConnect.h"
#include "channel/SystemProxy.h"
#include "hostenv/PubProxy.h"

namespace channel {
namespace {

using proxywire::Endpoint;
using proxywire::Setting;

// The host's explicit setting. The sender threads read it while the host may
// change it, so every access holds the lock and copies.
SRWLOCK g_lock = SRWLOCK_INIT;
Setting g_mode = Setting::kInvalid;  // kInvalid: no explicit setting
Endpoint g_proxy;

struct Shared {
  Shared() { AcquireSRWLockShared(&g_lock); }
  ~Shared() { ReleaseSRWLockShared(&g_lock); }
};
struct Exclusive {
  Exclusive() { AcquireSRWLockExclusive(&g_lock); }
  ~Exclusive() { ReleaseSRWLockExclusive(&g_lock); }
};

bool CopyField(const char* from, char* to, size_t size) {
  size_t len = strnlen(from, size);
  if (len >= size) return false;
  std::memcpy(to, from, len + 1);
  return true;
}

// A pub.ini key as UTF-8; empty when absent or not convertible.
template <size_t N>
void ReadUtf8(int (*read)(wchar_t*, int), char (&out)[N]) {
  wchar_t wide[N];
  out[0] = '\0';
  if (read(wide, static_cast<int>(N)) <= 0) return;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(N), nullptr, nullptr) == 0) out[0] = '\0';
}

// The explicit setting from pub.ini, without credentials.
Setting PubSetting(Endpoint* out) {
  char text[512];
  ReadUtf8(hostenv::ReadPubProxy, text);
  if (!text[0]) return Setting::kInvalid;
  Setting mode = proxywire::ParseSetting(text, out);
  if (mode == Setting::kInvalid) Log("vomsa: the proxy key of pub.ini is not understood; using the system's settings");
  if (mode == Setting::kProxy && out->user[0]) {
    Log("vomsa: credentials in the proxy key of pub.ini are ignored");
    SecureZeroMemory(out->user, sizeof out->user);
    SecureZeroMemory(out->password, sizeof out->password);
  }
  SecureZeroMemory(text, sizeof text);
  return mode;
}

}  // namespace

bool SetProxySetting(const char* text, const char* user, const char* password) {
  if (!text || !*text) {
    ClearProxySetting();
    return true;
  }
  Endpoint parsed;
  std::memset(&parsed, 0, sizeof parsed);
  Setting mode = proxywire::ParseSetting(text, &parsed);
  bool ok = mode != Setting::kInvalid;
  if (ok && mode == Setting::kProxy) {
    if (user) ok = CopyField(user, parsed.user, sizeof parsed.user);
    if (ok && password) ok = CopyField(password, parsed.password, sizeof parsed.password);
  }
  if (ok) {
    Exclusive lock;
    proxywire::Wipe(&g_proxy);
    g_proxy = parsed;
    g_mode = mode;
  }
  proxywire::Wipe(&parsed);
  return ok;
}

void ClearProxySetting() {
  Exclusive lock;
  proxywire::Wipe(&g_proxy);
  g_mode = Setting::kInvalid;
}

bool TargetHost(const stSvrItem& server, char (&out)[sizeof(stSvrItem::szHost)]) {
  char host[sizeof server.szHost];
  std::memcpy(host, server.szHost, sizeof host);
  host[sizeof host - 1] = '\0';
  if (server.nAddrKind == 1) {
    uint32_t a = 0;
    if (!ParseDottedAddress(host, &a)) return false;
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
    return true;
  }
  if (server.nAddrKind != 0 || !host[0]) return false;
  std::memcpy(out, host, sizeof host);
  return true;
}

bool ProxyFor(const stSvrItem& server, Endpoint* out) {
  char host[sizeof server.szHost];
  if (!TargetHost(server, host)) return false;  // the direct way fails it as before
  Setting mode;
  {
    Shared lock;
    mode = g_mode;
    if (mode == Setting::kProxy) *out = g_proxy;
  }
  if (mode == Setting::kInvalid) mode = PubSetting(out);
  if (mode == Setting::kDirect) return false;
  if (mode == Setting::kProxy) {
    char bypass[1024];
    ReadUtf8(hostenv::ReadPubProxyBypass, bypass);
    if (!proxywire::Bypassed(bypass, host)) return true;
    proxywire::Wipe(out);
    return false;
  }
  return SystemProxyFor(host, server.wPort, out);
}

}  // namespace channel
