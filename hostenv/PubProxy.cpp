/*
 * Reads the proxy keys from the PubInfo section of the file whose path PubAssist builds. The file
 * is read again on each call, so a change to it shows on the next read.
 */
#include "hostenv/PubProxy.h"

#include <windows.h>

#include <cwchar>

#include "vomsa/HostEnv.h"

namespace hostenv {
namespace {

int ReadKey(const wchar_t* key, wchar_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  std::wmemset(buffer, L'\0', static_cast<size_t>(size));
  const DWORD n = GetPrivateProfileStringW(L"PubInfo", key, L"", buffer, static_cast<DWORD>(size),
                                           PubAssist::GetInst()->GetIniPath());
  // The buffer is terminated again in its last slot, so it always holds a terminated string even
  // when the value fills it.
  buffer[size - 1] = L'\0';
  return static_cast<int>(n);
}

}  // namespace

int ReadPubProxy(wchar_t* buffer, int size) { return ReadKey(L"proxy", buffer, size); }

int ReadPubProxyBypass(wchar_t* buffer, int size) { return ReadKey(L"proxybypass", buffer, size); }

}  // namespace hostenv
