/*
 * Forwards each hostlink call to a host environment singleton: package texts through ResAssist,
 * the application's id and version through KerAssist, and its source through PubAssist.
 */
#include "channel/HostLinks.h"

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
  // A null minor skips the store, and the major value is still returned.
  if (minor) *minor = second;
  return first;
}

}  // namespace hostlink
