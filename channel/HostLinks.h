#pragma once
// The few facts the channel and the account model need from the host
// environment: texts and multi-texts of the resource package, and the host
// application's identity. Kept in one place so that the services do not
// depend on how the package is reached.

#include <windows.h>

namespace hostlink {

int MTextCount(long id);
// Copies item index into a zeroed buffer of bytes bytes; returns its length.
int MTextItem(long id, long index, wchar_t* buffer, long bytes);
// A text of the package, never null (empty when the package has none).
const wchar_t* Text(long id);

int AppId();      // from the kernel data block
int AppSource();  // "src" of section "PubInfo" of pub.ini, 0 by default
// Running version: returns the major value and stores the minor one.
int AppVersion(int* minor);

}  // namespace hostlink
