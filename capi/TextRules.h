#pragma once
// Texts at the C boundary: what the wire can carry of a UTF-16 name,
// password or inviter code, and copies into the host's sized buffers.

#include <windows.h>

#include "account/Password.h"

namespace capi {

// A text in the system code page, wiped when it goes (it may be a password).
struct AnsiText {
  char bytes[260] = {};
  ~AnsiText() { SecureZeroMemory(bytes, sizeof bytes); }
};

// Converts text, refusing any character the code page has no equivalent for
// (a stand-in would change a name or a password). Returns the length in
// bytes, VOMSA_E_TEXT for such a character, or fail for a text too long.
int ToAnsiStrict(const wchar_t* text, AnsiText& out, int fail);

// VOMSA_OK or VOMSA_E_NAME, VOMSA_E_TEXT, VOMSA_E_ARGUMENT.
int CheckName(const wchar_t* name);
// The password's digest by the one rule of the library (account/Password.h):
// VOMSA_OK, VOMSA_E_PASSWORD, VOMSA_E_TEXT or VOMSA_E_ARGUMENT.
int DigestPassword(const wchar_t* password, char (&digest)[account::kDigestBuffer]);
// The inviter code in the code page; null or empty stays empty (none).
int ConvertInviter(const wchar_t* inviter, AnsiText& out);

// Copies text into the host's buffer of chars units: VOMSA_OK, or
// VOMSA_E_BUFFER with the text cut (never inside a surrogate pair) and
// terminated. needed (may be null)
// receives the units the whole text needs with its terminator.
int CopyOut(const wchar_t* text, wchar_t* buffer, int chars, int* needed);

}  // namespace capi
