#pragma once
// Joins a directory and a file name into a fixed buffer of wide characters.

#include <cwchar>
#include <initializer_list>

namespace hostenv {

// dest := dir + name, cut to capacity - 1 characters and terminated.
inline void JoinPath(wchar_t* dest, size_t capacity, const wchar_t* dir, const wchar_t* name) {
  if (capacity == 0) return;
  size_t n = 0;
  for (const wchar_t* part : {dir, name})
    for (const wchar_t* p = part; p && *p && n + 1 < capacity; ++p) dest[n++] = *p;
  dest[n] = L'\0';
}

}  // namespace hostenv
