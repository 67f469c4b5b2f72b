#pragma once
// Rules for text that clients send, shared by the binary ports, the web front
// and the configuration checks.

#include <cstdint>
#include <optional>
#include <string>

namespace vsrv {

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). With refuseControls, also no C0 controls but tab, no DEL and no
// C1 controls.
bool ValidUtf8(const std::string& text, bool refuseControls);

// A user name as the binary sign-in takes it: 3 to 15 bytes of the client's
// code page, no control characters, no space at either end.
bool ValidUserName(const std::string& name);

// A whole number written as 1 to 18 decimal digits (no sign, no spaces), at
// most `max`.
std::optional<int64_t> ParseDigits(const std::string& text, int64_t max);

// `text` converted from one character set to another (iconv names); none
// when a character has no place in the target or the input is malformed.
std::optional<std::string> ConvertCharset(const std::string& text, const std::string& from, const std::string& to);

}  // namespace vsrv
