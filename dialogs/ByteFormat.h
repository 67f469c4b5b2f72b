#pragma once
// Fills a format that came from outside (the server's QR-login format) with
// byte strings. Only "%s" takes an argument and "%%" is a percent sign;
// every other conversion, and a "%s" beyond the arguments given, is copied
// as it stands, so the format can never make the code read an argument that
// is not there.
#include <cstddef>
#include <initializer_list>
#include <string>

// Reads the format up to its first NUL or formatLen bytes, whichever comes
// first; the result holds at most maxBytes bytes.
std::string FormatStrings(const char* format, size_t formatLen, std::initializer_list<const char*> args,
                          size_t maxBytes);
