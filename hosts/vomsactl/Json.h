#pragma once
// One JSON object per output line.

#include <windows.h>

#include <string>

class JsonLine {
public:
  explicit JsonLine(const char* event) { Add("event", event); }
  JsonLine& Add(const char* key, long long value);
  JsonLine& Add(const char* key, const char* utf8);
  JsonLine& Add(const char* key, const std::string& utf8) { return Add(key, utf8.c_str()); }
  JsonLine& AddWide(const char* key, const wchar_t* text);
  // Bytes of the system code page, as the wire carries them.
  JsonLine& AddAnsi(const char* key, const char* text, size_t maxBytes);
  JsonLine& AddBool(const char* key, bool value);
  // Writes the line to stdout and flushes it.
  void Print();

private:
  void Key(const char* key);
  std::string m_text;
};

std::string WideToUtf8(const wchar_t* text);
