#pragma once
// CString: a wide text value with the operations the library needs.
#include <windows.h>
#include <cstdarg>
#include <string>

class CString {
public:
  CString() = default;
  CString(const wchar_t* psz) : m_str(psz ? psz : L"") {}
  CString(const wchar_t* pch, int nLength) : m_str(pch ? pch : L"", pch && nLength > 0 ? size_t(nLength) : 0) {}

  int GetLength() const { return int(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  const wchar_t* GetString() const { return m_str.c_str(); }
  operator const wchar_t*() const { return m_str.c_str(); }
  wchar_t GetAt(int i) const { return m_str[size_t(i)]; }

  CString& operator=(const wchar_t* psz) {
    m_str = psz ? psz : L"";
    return *this;
  }
  CString& operator+=(const wchar_t* psz) {
    if (psz) m_str += psz;
    return *this;
  }
  CString& operator+=(wchar_t ch) {
    m_str += ch;
    return *this;
  }
  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
  }
  friend CString operator+(const CString& a, const wchar_t* b) {
    CString r(a);
    r += b;
    return r;
  }

  int Compare(const wchar_t* psz) const { return m_str.compare(psz ? psz : L""); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }

  // Formats with a format string written in code (never with a text that
  // comes from outside). Wide strings are passed as %ls.
  void Format(const wchar_t* pszFormat, ...);
  void FormatV(const wchar_t* pszFormat, va_list args);

  // Direct access for APIs that fill a buffer: GetBuffer(n) gives room for
  // n characters plus the terminator; ReleaseBuffer(-1) takes the length up
  // to the first NUL.
  wchar_t* GetBuffer(int nMinLength);
  void ReleaseBuffer(int nNewLength = -1);

  const std::wstring& str() const { return m_str; }

private:
  std::wstring m_str;
};
