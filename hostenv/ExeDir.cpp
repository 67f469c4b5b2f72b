// Directory of the host executable.
#include <windows.h>

#include <cwchar>

#include "vomsa/HostEnv.h"

namespace {
constexpr int kDirCapacity = 130;  // what every caller's buffer holds
constexpr DWORD kPathCapacity = 512;
}  // namespace

int GetExeDir(wchar_t* dir) {
  wchar_t module[kPathCapacity];
  const DWORD n = GetModuleFileNameW(nullptr, module, kPathCapacity);
  if (n == 0 || n >= kPathCapacity) return 0;  // failed or cut short
  wchar_t full[kPathCapacity];
  const DWORD m = GetFullPathNameW(module, kPathCapacity, full, nullptr);
  if (m == 0 || m >= kPathCapacity) return 0;
  // The directory ends at the last separator of the full path; a folder that
  // carries the executable's name cannot cut it short.
  int length = 0;
  for (DWORD i = 0; i < m; ++i)
    if (full[i] == L'\\' || full[i] == L'/') length = static_cast<int>(i) + 1;
  if (length == 0 || dir == nullptr) return length;
  if (length >= kDirCapacity) return length;
  std::wmemset(dir, L'\0', kDirCapacity);
  std::wmemcpy(dir, full, static_cast<size_t>(length));
  return length;
}
