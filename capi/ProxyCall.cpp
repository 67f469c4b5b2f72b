// The proxy setting of the C interface. Winsock before the Windows header.
#include <winsock2.h>

#include "capi/Entry.h"

#include "channel/ProxySettings.h"

namespace {

// A wide text as UTF-8 into out; false when it does not fit.
template <size_t N>
bool ToUtf8(const wchar_t* text, char (&out)[N]) {
  out[0] = '\0';
  if (!text) return true;
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(N), nullptr, nullptr) != 0;
}

}  // namespace

extern "C" int VOMSA_CALL VomsaSetProxy(const wchar_t* proxy, const wchar_t* user, const wchar_t* password) {
  return capi::Shielded([&] {
    if (capi::Session::Active()) return static_cast<int>(VOMSA_E_ALREADY_STARTED);
    char text[512], name[256], secret[256];
    bool ok = ToUtf8(proxy, text) && ToUtf8(user, name) && ToUtf8(password, secret) &&
              channel::SetProxySetting(proxy ? text : nullptr, user ? name : nullptr, password ? secret : nullptr);
    SecureZeroMemory(text, sizeof text);
    SecureZeroMemory(secret, sizeof secret);
    return static_cast<int>(ok ? VOMSA_OK : VOMSA_E_ARGUMENT);
  });
}
