#pragma once
// What the views send in place of a password: the MD5 hex digest of the
// password in the system's ANSI code page. The converted copy is wiped.
#include <windows.h>

// digest receives 32 lower-case hexadecimal characters and a NUL.
void DigestPassword(const wchar_t* password, char digest[33]);

// The text in the ANSI code page, in a zeroed buffer of 260 bytes (empty
// when it does not fit).
void ToAnsi260(const wchar_t* text, char out[260]);
