#pragma once
// Rules for text that clients send, shared by the binary ports, the web front
// and the configuration checks.

#include <string>

namespace vsrv {

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). With refuseControls, also no C0 controls but tab, no DEL and no
// C1 controls.
bool ValidUtf8(const std::string& text, bool refuseControls);

// A user name as the binary sign-in takes it: 3 to 15 bytes of the client's
// code page, no control characters, no space at either end.
bool ValidUserName(const std::string& name);

}  // namespace vsrv
