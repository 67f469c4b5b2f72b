/*
 * Line-level parsing for package sources. ReadSourceLines turns a file into numbered, trimmed,
 * UTF-8-checked lines with blanks and '#' comments removed, and SplitAssignment, ParseId and
 * UnquoteValue then take those lines apart. ParseId and UnquoteValue write their output only on
 * success.
 */
#include "respack/SourceLines.h"

#include <fstream>

#include "respack/Utf.h"

namespace respack {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  // A string of only whitespace becomes empty.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool ReadSourceLines(const std::string& path, std::vector<SourceLine>* lines, std::vector<int>* badLines) {
  // Binary mode keeps a '\r' at the end of each CRLF line, and Trim removes it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Every physical line is counted, skipped ones too, so numbers match an editor's.
    ++number;
    // A byte order mark is removed only from the first line.
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    std::u16string check;
    if (!Utf8ToUtf16(raw, &check)) {
      badLines->push_back(number);
      continue;
    }
    const std::string text = Trim(raw);
    // A comment needs '#' as the first non-blank character; a '#' later in a line stays part of
    // it.
    if (text.empty() || text[0] == '#') continue;
    lines->push_back({number, text});
  }
  return true;
}

bool SplitAssignment(const std::string& line, std::string* key, std::string* value) {
  // Only the first '=' splits, so "a = b = c" gives key "a" and value "b = c". "= x" fails on its
  // empty key.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return !key->empty();
}

bool ParseId(const std::string& text, int32_t* id) {
  uint64_t v = 0;
  // "0x" needs at least one digit after it. "0x" alone falls to the decimal branch and fails on
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 10) return false;
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0x7FFFFFFF) return false;
  }
  *id = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool UnquoteValue(const std::string& value, std::string* out, std::string* error) {
  std::string body = value;
  if (!body.empty() && body[0] == '"') {
    // A lone '"' has size 1 and counts as unclosed.
    if (body.size() < 2 || body.back() != '"') return *error = "missing closing quote", false;
    body = body.substr(1, body.size() - 2);
  }
  std::string result;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      result.push_back(body[i]);
      continue;
    }
    if (++i >= body.size()) return *error = "a backslash ends the value", false;
    switch (body[i]) {
      case 'n':
        result.push_back('\n');
        break;
      case 't':
        result.push_back('\t');
        break;
      case '\\':
        result.push_back('\\');
        break;
      case '"':
        result.push_back('"');
        break;
      default:
        return *error = std::string("unknown escape \\") + body[i], false;
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace respack
