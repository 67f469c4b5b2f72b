#include "channel/ProxySettings.h"

#include <cstdio>
#include <cstring>

#include "channel/DottedAddress.h"
#include "channel/ProxyConnect.h"
#include "channel/SystemProxy.h"
#include "hostenv/PubProxy.h"
#include "vomsa/HostEnv.h"

namespace channel {
namespace {

using proxywire::Endpoint;
using proxywire::Setting;

// The host's explicit setting. The sender threads read it while the host may
// change it, so every access holds the lock and copies.
SRWLOCK g_lock = SRWLOCK_INIT;
Setting g_mode = Setting::kInvalid;  // kInvalid: no explicit setting
Endpoint g_proxy;

class SharedOn {
public:
  explicit SharedOn(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockShared(&m_lock); }
  ~SharedOn() { ReleaseSRWLockShared(&m_lock); }
  SharedOn(const SharedOn&) = delete;
  SharedOn& operator=(const SharedOn&) = delete;

private:
  SRWLOCK& m_lock;
};
class ExclusiveOn {
public:
  explicit ExclusiveOn(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
  ~ExclusiveOn() { ReleaseSRWLockExclusive(&m_lock); }
  ExclusiveOn(const ExclusiveOn&) = delete;
  ExclusiveOn& operator=(const ExclusiveOn&) = delete;

private:
  SRWLOCK& m_lock;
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

// The proxy keys of pub.ini as last read, with the file's stamp when they
// were read. The keys are read again only when the stamp changes: a look at
// the file's attributes costs far less than reading and parsing the file on
// every connection, and an edit still counts from the next connection on.
struct PubStamp {
  bool exists;
  FILETIME written;
  DWORD sizeHigh, sizeLow;
};

bool SameStamp(const PubStamp& a, const PubStamp& b) {
  return a.exists == b.exists && (!a.exists || (CompareFileTime(&a.written, &b.written) == 0 &&
                                                a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow));
}

PubStamp StampOfPub() {
  PubStamp stamp{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  const wchar_t* path = PubAssist::GetInst()->GetIniPath();
  if (path && *path && GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    stamp.exists = true;
    stamp.written = data.ftLastWriteTime;
    stamp.sizeHigh = data.nFileSizeHigh;
    stamp.sizeLow = data.nFileSizeLow;
  }
  return stamp;
}

struct PubKeys {
  bool valid;  // read at least once
  PubStamp stamp;
  Setting mode;
  Endpoint proxy;  // never with credentials
  char bypass[1024];
};

SRWLOCK g_pubLock = SRWLOCK_INIT;
PubKeys g_pub;

// The explicit setting from pub.ini, without credentials.
Setting ReadPubSetting(Endpoint* out) {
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

// The pub.ini setting (and, for a proxy, its bypass list), from the copy
// unless the file changed since it was read.
Setting PubSetting(Endpoint* out, char (&bypass)[sizeof PubKeys::bypass]) {
  const PubStamp stamp = StampOfPub();
  {
    SharedOn lock(g_pubLock);
    if (g_pub.valid && SameStamp(g_pub.stamp, stamp)) {
      *out = g_pub.proxy;
      std::memcpy(bypass, g_pub.bypass, sizeof bypass);
      return g_pub.mode;
    }
  }
  Endpoint proxy;
  std::memset(&proxy, 0, sizeof proxy);
  const Setting mode = ReadPubSetting(&proxy);
  char list[sizeof PubKeys::bypass];
  list[0] = '\0';
  if (mode == Setting::kProxy) ReadUtf8(hostenv::ReadPubProxyBypass, list);
  {
    ExclusiveOn lock(g_pubLock);
    g_pub.valid = true;
    g_pub.stamp = stamp;
    g_pub.mode = mode;
    g_pub.proxy = proxy;
    std::memcpy(g_pub.bypass, list, sizeof list);
  }
  *out = proxy;
  std::memcpy(bypass, list, sizeof bypass);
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
    ExclusiveOn lock(g_lock);
    proxywire::Wipe(&g_proxy);
    g_proxy = parsed;
    g_mode = mode;
  }
  proxywire::Wipe(&parsed);
  return ok;
}

void ClearProxySetting() {
  ExclusiveOn lock(g_lock);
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
    SharedOn lock(g_lock);
    mode = g_mode;
    if (mode == Setting::kProxy) *out = g_proxy;
  }
  char bypass[sizeof PubKeys::bypass];
  bypass[0] = '\0';
  if (mode == Setting::kInvalid) mode = PubSetting(out, bypass);
  if (mode == Setting::kDirect) return false;
  if (mode == Setting::kProxy) {
    if (!proxywire::Bypassed(bypass, host)) return true;
    proxywire::Wipe(out);
    return false;
  }
  return SystemProxyFor(host, server.wPort, out);
}

}  // namespace channel
