#pragma once
// Percent decoding of URL text (application/x-www-form-urlencoded style).
#include <cstddef>
#include <string>

// Decodes input[0, length): "%XY" becomes the byte 0xXY and '+' a space;
// every other byte, NUL included, is kept. Never fails: a malformed escape
// counts a non-hex digit as 15 in the high position and gives 0xFF in the
// low position (so "%zz" is 0xFF, "%z4" 0xF4, "%4z" 0xFF). A '%' with fewer
// than two bytes after it at the end of the input is kept as a plain '%'
// (the bytes after it decode as usual), so nothing past the input is read.
std::string UrlDecode(const char* input, size_t length);
