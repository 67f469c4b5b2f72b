#pragma once
// The one way a password becomes what the wire carries, for the dialogs and
// the C interface alike: its bytes in the system's ANSI code page, 6 to 16 of
// them, sent as the lower-case hex MD5 digest of those bytes. A password
// with a character the code page cannot represent is refused, never sent
// with the code page's stand-in ('?'): that would be another password, and
// one the user never typed. Every converted copy is wiped.

#include <cstddef>

#include "channel/WireFormat.h"

namespace account {

// The digest as the wire carries it (hex, no terminator) and a terminator.
constexpr size_t kDigestBuffer = sizeof(wire::LoginUPRequest::digest) + 1;
static_assert(sizeof(wire::RegUPRequest::digest) == sizeof(wire::LoginUPRequest::digest), "one digest");

enum class PasswordCheck {
  kOk,
  kLength,   // not 6 to 16 bytes in the code page
  kForeign,  // a character the code page cannot represent
};

PasswordCheck CheckPassword(const wchar_t* password);
// digest receives the hex characters and a NUL when the password passes its
// checks, only NULs otherwise.
PasswordCheck DigestPassword(const wchar_t* password, char (&digest)[kDigestBuffer]);

}  // namespace account
