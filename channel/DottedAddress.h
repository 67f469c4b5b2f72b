#pragma once
// Dotted IPv4 addresses as the system's own conversion reads them: one to
// four parts (a, a.b, a.b.c, a.b.c.d; the last part fills the bytes that are
// left), each part decimal, octal (leading 0) or hexadecimal (0x), and blanks
// after the address. Pure C++: builds in every tree.

#include <cstdint>

namespace channel {

// Parses text (NUL-terminated) into an address in host byte order (the
// first part in the high byte). False, and *address untouched, for anything
// else: an empty text, a part out of range, a stray character.
bool ParseDottedAddress(const char* text, uint32_t* address);

}  // namespace channel
