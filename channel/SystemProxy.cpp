// Winsock before the Windows header (the log declarations bring it).
#include <winsock2.h>

#include "channel/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstring>

#include "channel/ProxyConnect.h"

namespace channel {
namespace {

// WinHTTP is loaded on first use, not linked: a host on a system without it
// simply connects directly.
struct WinHttpApi {
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) getIeConfig;
  decltype(&WinHttpOpen) open;
  decltype(&WinHttpSetTimeouts) setTimeouts;
  decltype(&WinHttpGetProxyForUrl) getProxyForUrl;
  decltype(&WinHttpCloseHandle) closeHandle;
};

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
WinHttpApi g_api;
bool g_loaded = false;

template <typename T>
bool Resolve(HMODULE module, const char* name, T* out) {
  *out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

BOOL CALLBACK LoadApi(PINIT_ONCE, PVOID, PVOID*) {
  // Stays loaded for the process: WinHTTP's resolver may keep threads of its own.
  HMODULE module = LoadLibraryW(L"winhttp.dll");
  if (!module) return TRUE;
  g_loaded = Resolve(module, "WinHttpGetIEProxyConfigForCurrentUser", &g_api.getIeConfig) &&
             Resolve(module, "WinHttpOpen", &g_api.open) && Resolve(module, "WinHttpSetTimeouts", &g_api.setTimeouts) &&
             Resolve(module, "WinHttpGetProxyForUrl", &g_api.getProxyForUrl) &&
             Resolve(module, "WinHttpCloseHandle", &g_api.closeHandle);
  return TRUE;
}

const WinHttpApi* Api() {
  InitOnceExecuteOnce(&g_once, LoadApi, nullptr, nullptr);
  return g_loaded ? &g_api : nullptr;
}

// The strings WinHTTP hands out, given back when the holder goes.
class GlobalText {
public:
  GlobalText() = default;
  ~GlobalText() {
    if (m_text) GlobalFree(m_text);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  LPWSTR* Slot() { return &m_text; }
  const wchar_t* Get() const { return m_text; }

private:
  LPWSTR m_text = nullptr;
};

class Session {
public:
  explicit Session(const WinHttpApi& api)
      : m_api(api),
        m_handle(api.open(L"vomsa", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {}
  ~Session() {
    if (m_handle) m_api.closeHandle(m_handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  HINTERNET Get() const { return m_handle; }

private:
  const WinHttpApi& m_api;
  HINTERNET m_handle;
};

template <size_t N>
void Narrow(const wchar_t* wide, char (&out)[N]) {
  out[0] = '\0';
  if (wide && WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(N), nullptr, nullptr) == 0) {
    out[0] = '\0';
  }
}

// A proxy list and its bypass list, WinHTTP's way, applied to host.
bool FromLists(const wchar_t* proxyList, const wchar_t* bypassList, const char* host, proxywire::Endpoint* out) {
  char proxies[2048];
  char bypass[2048];
  Narrow(proxyList, proxies);
  Narrow(bypassList, bypass);
  if (proxywire::Bypassed(bypass, host)) return false;
  return proxywire::PickFromList(proxies, out);
}

// 1: a proxy, 0: direct, -1: the automatic lookup failed.
int AutoProxy(const WinHttpApi& api, bool autoDetect, const wchar_t* autoConfigUrl, const char* host,
              unsigned short port, proxywire::Endpoint* out) {
  Session session(api);
  if (!session.Get()) return -1;
  // A script that is slow to come must not hold a connection for long.
  api.setTimeouts(session.Get(), 5000, 5000, 5000, 5000);
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (autoConfigUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = autoConfigUrl;
  }
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  // The script is asked about the server as if it were a web address.
  char narrow[200];
  std::snprintf(narrow, sizeof narrow, "http://%s:%u/", host, static_cast<unsigned>(port));
  wchar_t url[200];
  if (MultiByteToWideChar(CP_UTF8, 0, narrow, -1, url, sizeof url / sizeof url[0]) == 0) return -1;
  WINHTTP_PROXY_INFO info = {};
  if (!api.getProxyForUrl(session.Get(), url, &options, &info)) return -1;
  GlobalText proxyList, bypassList;
  *proxyList.Slot() = info.lpszProxy;
  *bypassList.Slot() = info.lpszProxyBypass;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxyList.Get()) return 0;
  return FromLists(proxyList.Get(), bypassList.Get(), host, out) ? 1 : 0;
}

// The user's settings are read at most once per this long: reading them
// means several registry reads, on every connection otherwise. A change
// counts from the next connection after the copy has aged out.
constexpr DWORD kSettingsLifetimeMs = 10000;

// The current user's settings as last read; the lists in UTF-8.
struct Settings {
  bool valid;  // read at least once
  DWORD readAt;
  bool readOk;  // false: WinHTTP could not tell, direct
  bool autoDetect;
  bool hasAutoUrl;
  wchar_t autoUrl[2048];
  bool hasProxy;
  char proxies[2048];
  char bypass[2048];
};

// Answers of the automatic lookup, per server, read within the same lifetime.
struct AutoAnswer {
  DWORD at;
  unsigned short port;
  char host[200];
  int found;  // 1 a proxy, 0 direct, -1 the lookup failed
  proxywire::Endpoint proxy;
};
constexpr int kAutoAnswers = 8;

SRWLOCK g_lock = SRWLOCK_INIT;
Settings g_settings;
AutoAnswer g_answers[kAutoAnswers];
int g_nextAnswer = 0;

bool Fresh(DWORD at, DWORD now) { return now - at < kSettingsLifetimeMs; }

// Reads the settings anew into *out.
void ReadSettings(const WinHttpApi& api, Settings* out) {
  std::memset(out, 0, sizeof *out);
  out->valid = true;
  out->readAt = GetTickCount();
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  if (!api.getIeConfig(&ie)) return;
  GlobalText autoUrl, proxyList, bypassList;
  *autoUrl.Slot() = ie.lpszAutoConfigUrl;
  *proxyList.Slot() = ie.lpszProxy;
  *bypassList.Slot() = ie.lpszProxyBypass;
  out->readOk = true;
  out->autoDetect = ie.fAutoDetect != FALSE;
  if (autoUrl.Get() && lstrlenW(autoUrl.Get()) < int(sizeof out->autoUrl / sizeof out->autoUrl[0])) {
    lstrcpynW(out->autoUrl, autoUrl.Get(), sizeof out->autoUrl / sizeof out->autoUrl[0]);
    out->hasAutoUrl = true;
  }
  out->hasProxy = proxyList.Get() != nullptr;
  Narrow(proxyList.Get(), out->proxies);
  Narrow(bypassList.Get(), out->bypass);
}

// A fresh copy of the settings, read again when the old one has aged out.
void CurrentSettings(const WinHttpApi& api, Settings* out) {
  const DWORD now = GetTickCount();
  {
    AcquireSRWLockShared(&g_lock);
    const bool fresh = g_settings.valid && Fresh(g_settings.readAt, now);
    if (fresh) *out = g_settings;
    ReleaseSRWLockShared(&g_lock);
    if (fresh) return;
  }
  ReadSettings(api, out);
  AcquireSRWLockExclusive(&g_lock);
  g_settings = *out;
  for (AutoAnswer& answer : g_answers) answer.at = now - kSettingsLifetimeMs;  // with the settings, forget the answers
  ReleaseSRWLockExclusive(&g_lock);
}

// False when no fresh answer for host:port is kept; else *found as
// AutoProxy gave it (a failed lookup is kept too: each one may take seconds).
bool KeptAnswer(const char* host, unsigned short port, int* found, proxywire::Endpoint* out) {
  const DWORD now = GetTickCount();
  bool kept = false;
  AcquireSRWLockShared(&g_lock);
  for (const AutoAnswer& answer : g_answers) {
    if (answer.host[0] && answer.port == port && Fresh(answer.at, now) && std::strcmp(answer.host, host) == 0) {
      kept = true;
      *found = answer.found;
      if (answer.found == 1) *out = answer.proxy;
      break;
    }
  }
  ReleaseSRWLockShared(&g_lock);
  return kept;
}

void KeepAnswer(const char* host, unsigned short port, int found, const proxywire::Endpoint& proxy) {
  if (std::strlen(host) >= sizeof AutoAnswer::host) return;
  AcquireSRWLockExclusive(&g_lock);
  AutoAnswer& answer = g_answers[g_nextAnswer];
  g_nextAnswer = (g_nextAnswer + 1) % kAutoAnswers;
  answer.at = GetTickCount();
  answer.port = port;
  std::strcpy(answer.host, host);
  answer.found = found;
  answer.proxy = proxy;
  ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace

bool SystemProxyFor(const char* host, unsigned short port, proxywire::Endpoint* out) {
  const WinHttpApi* api = Api();
  if (!api) return false;
  Settings settings;
  CurrentSettings(*api, &settings);
  if (!settings.readOk) return false;
  if (settings.autoDetect || settings.hasAutoUrl) {
    int found = -1;
    if (!KeptAnswer(host, port, &found, out)) {
      proxywire::Endpoint proxy;
      std::memset(&proxy, 0, sizeof proxy);
      found =
          AutoProxy(*api, settings.autoDetect, settings.hasAutoUrl ? settings.autoUrl : nullptr, host, port, &proxy);
      KeepAnswer(host, port, found, proxy);
      if (found == 1) *out = proxy;
      if (found < 0) Log("vomsa: the automatic proxy lookup failed; trying the fixed proxy setting");
    }
    if (found >= 0) return found == 1;
  }
  if (!settings.hasProxy) return false;
  if (proxywire::Bypassed(settings.bypass, host)) return false;
  return proxywire::PickFromList(settings.proxies, out);
}

}  // namespace channel
