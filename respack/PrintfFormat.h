#pragma once
// What a printf-style format asks of its caller: one letter per conversion,
// in order: 'i' an int, 'f' a double, 's' a string, 'p' a pointer.

#include <string>

namespace respack {

// Returns false and says why in *error for a format the library could not
// safely pass its arguments to: %n, '*' widths, length modifiers, unknown or
// unfinished conversions. "%%" asks for nothing.
bool FormatSignature(const std::u16string& format, std::string* signature, std::string* error);

// "one integer", "two integers", "one floating-point value", ...
std::string DescribeSignature(const std::string& signature);

}  // namespace respack
