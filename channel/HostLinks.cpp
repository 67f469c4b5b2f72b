#include "channel/HostLinks.h"

#if __has_include("vomsa/HostEnv.h")
#include "vomsa/HostEnv.h"

namespace hostlink {

int MTextCount(long id) { return ResAssist::GetInst()->GetMTxtItems(id); }

int MTextItem(long id, long index, wchar_t* buffer, long bytes) {
  return ResAssist::GetInst()->GetMTxtItem(id, index, buffer, bytes);
}

const wchar_t* Text(long id) {
  const wchar_t* text = ResAssist::GetInst()->GetTxt(id);
  return text ? text : L"";
}

int AppId() { return KerAssist::GetInst()->GetAppId(); }

int AppSource() { return PubAssist::GetInst()->GetAppSrc(); }

int AppVersion(int* minor) {
  int second = 0;
  int first = KerAssist::GetInst()->GetAppVer(second);
  if (minor) *minor = second;
  return first;
}

}  // namespace hostlink
#else
// Until the host environment is part of the build the library runs without a
// package: no texts, no servers, no identity; the source still comes from
// pub.ini beside the executable.
namespace hostlink {

int MTextCount(long) { return 0; }
int MTextItem(long, long, wchar_t*, long) { return 0; }
const wchar_t* Text(long) { return L""; }
int AppId() { return 0; }

int AppSource() {
  wchar_t path[MAX_PATH + 16] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) return 0;
  lstrcpyW(slash + 1, L"pub.ini");
  return static_cast<int>(GetPrivateProfileIntW(L"PubInfo", L"src", 0, path));
}

int AppVersion(int* minor) {
  if (minor) *minor = 0;
  return 0;
}

}  // namespace hostlink
#endif
