/*
 * Builds one JSON object as text, field by field, and writes it as a single line to stdout. Key
 * opens the object on the first field and puts a comma before each later one. Every key and string
 * value is escaped, and wide or code-page text is turned into UTF-8 first. Print closes the brace
 * and flushes, so a reader sees each event at once.
 */
#include "hosts/vomsactl/Json.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Escape(std::string& out, const char* utf8) {
  out += '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
    switch (*p) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (*p < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", *p);
          out += esc;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  out += '"';
}

}  // namespace

// n includes the terminator, which the resize to n - 1 drops. Null, empty and failed conversions
// give an empty string.
std::string WideToUtf8(const wchar_t* text) {
  if (!text || !text[0]) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

void JsonLine::Key(const char* key) {
  m_text += m_text.empty() ? "{" : ",";
  Escape(m_text, key);
  m_text += ':';
}

JsonLine& JsonLine::Add(const char* key, long long value) {
  Key(key);
  m_text += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Add(const char* key, const char* utf8) {
  Key(key);
  Escape(m_text, utf8 ? utf8 : "");
  return *this;
}

JsonLine& JsonLine::AddWide(const char* key, const wchar_t* text) { return Add(key, WideToUtf8(text)); }

// Reads at most maxBytes, even without a terminator, then converts from the system code page
// through UTF-16 to UTF-8. A failed conversion gives an empty value.
JsonLine& JsonLine::AddAnsi(const char* key, const char* text, size_t maxBytes) {
  std::string bytes(text, strnlen(text, maxBytes));
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, wide.data(), n);
  return AddWide(key, wide.data());
}

JsonLine& JsonLine::AddBool(const char* key, bool value) {
  Key(key);
  m_text += value ? "true" : "false";
  return *this;
}

// The closing brace is appended to m_text, so each JsonLine should be printed once.
void JsonLine::Print() {
  m_text += "}\n";
  std::fwrite(m_text.data(), 1, m_text.size(), stdout);
  std::fflush(stdout);
}
