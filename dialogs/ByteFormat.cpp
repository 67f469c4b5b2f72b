/*
 * Copies the format byte by byte, putting in one argument for each "%s" and a single '%' for each
 * "%%".
 */
#include "dialogs/ByteFormat.h"

std::string FormatStrings(const char* format, size_t formatLen, std::initializer_list<const char*> args,
                          size_t maxBytes) {
  std::string out;
  if (!format) return out;
  const char* const* next = args.begin();
  for (size_t i = 0; i < formatLen && format[i] && out.size() < maxBytes; ++i) {
    const char c = format[i];
    const char after = i + 1 < formatLen ? format[i + 1] : '\0';
    if (c == '%' && after == '%') {
      out += '%';
      ++i;
    } else if (c == '%' && after == 's' && next != args.end()) {
      out += *next ? *next : "";
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  // The loop stops once out reaches maxBytes, but one "%s" can add a whole argument past that
  // point, so the result is cut back here.
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}
