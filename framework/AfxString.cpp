/*
 * Formatting into a growing buffer, plus raw buffer access for APIs that write text.
 */
#include "framework/AfxString.h"

#include <cwchar>
#include <vector>

void CString::Format(const wchar_t* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  FormatV(pszFormat, args);
  va_end(args);
}

void CString::FormatV(const wchar_t* pszFormat, va_list args) {
  // Cleared first so a null format or a failed format leaves the string empty.
  m_str.clear();
  if (!pszFormat) return;
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int n = vswprintf(buf.data(), buf.size(), pszFormat, copy);
    va_end(copy);
    // Example: a 300-character result fails in 256 slots and fits once the buffer is 1024. Sizes
    // go 256, 1024, 4096 up to 1048576; if that also fails, the string stays empty.
    if (n >= 0 && size_t(n) < buf.size()) {
      m_str.assign(buf.data(), size_t(n));
      return;
    }
    // vswprintf reports truncation as -1; grow until it fits, bounded.
    if (buf.size() >= (1u << 20)) return;
    buf.resize(buf.size() * 4);
  }
}

wchar_t* CString::GetBuffer(int nMinLength) {
  if (nMinLength < 0) nMinLength = 0;
  // GetBuffer grows the string but never shrinks it; std::wstring keeps room for the terminator
  // past the size.
  if (m_str.size() < size_t(nMinLength)) m_str.resize(size_t(nMinLength));
  return &m_str[0];
}

void CString::ReleaseBuffer(int nNewLength) {
  // A length larger than the current size is ignored and leaves the text as it is.
  if (nNewLength < 0) nNewLength = int(wcsnlen(m_str.c_str(), m_str.size()));
  if (size_t(nNewLength) <= m_str.size()) m_str.resize(size_t(nNewLength));
}
