#pragma once
// Texts between the user interface (UTF-16) and the wire (ANSI text in the
// system code page).

#include <windows.h>

#include "channel/WireFormat.h"

namespace account {

enum { kAnsiBuffer = 260 };

// Converts text into a zeroed buffer of size bytes. Returns the length in
// bytes; a text that does not fit leaves the buffer empty and returns -1.
int ToAnsi(const wchar_t* text, char* out, int size);

// Converts text for a text field of the wire: its bytes in the ANSI code
// page, into a zeroed buffer of size bytes. Returns the length in bytes, or
// (the buffer wiped) kTextTooLong when it does not fit, kTextForeign when it
// holds a character the code page has not: sent as the code page's
// stand-in it would be another name (or password).
enum { kTextTooLong = -1, kTextForeign = -2 };
int ToWireText(const wchar_t* text, char* out, int size);

// Whether text fits a name field of the wire (its bytes and a terminator)
// as ToWireText converts it.
enum { kWireNameBytes = sizeof(wire::LoginUPRequest::name) - 1 };
bool FitsWireName(const wchar_t* text);

// Copies at most max characters of text and a terminator into out (max + 1
// characters); returns false when text was longer.
bool CopyBounded(wchar_t* out, int max, const wchar_t* text);
bool CopyBounded(char* out, int max, const char* text);

}  // namespace account
