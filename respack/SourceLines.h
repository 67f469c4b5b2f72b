#pragma once
// Line-level syntax of package source files: comments, ids, "key = value"
// lines, quoted values with escapes.

#include <cstdint>
#include <string>
#include <vector>

namespace respack {

struct SourceLine {
  int number;        // from 1
  std::string text;  // trimmed, UTF-8 checked
};

// Reads a file into its meaningful lines (blank lines and '#' comments
// dropped, a leading UTF-8 byte order mark ignored). Returns false when the
// file cannot be opened; lines that are not UTF-8 go to *badLines.
bool ReadSourceLines(const std::string& path, std::vector<SourceLine>* lines, std::vector<int>* badLines);

// Splits "key = value" at the first '='; both sides trimmed.
bool SplitAssignment(const std::string& line, std::string* key, std::string* value);

// "0x1000100A" (1 to 8 hex digits) or a decimal number below 2^31.
bool ParseId(const std::string& text, int32_t* id);

// A value as written: bare (escapes \n \t \\ \" allowed) or in double quotes
// (which keep spaces at either end and allow an empty text).
bool UnquoteValue(const std::string& value, std::string* out, std::string* error);

std::string Trim(const std::string& s);

}  // namespace respack
