#pragma once
// Strict conversions between UTF-8, UTF-16 and the platform's wide text.

#include <string>

namespace respack {

// False (out untouched) for malformed UTF-8: bad sequences, overlong forms,
// surrogate code points, values above U+10FFFF.
bool Utf8ToUtf16(const std::string& in, std::u16string* out);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& in);

// wchar_t is UTF-16 on Windows and UTF-32 elsewhere; false for text that has
// no UTF-16 form.
bool WideToUtf16(const std::wstring& in, std::u16string* out);

}  // namespace respack
