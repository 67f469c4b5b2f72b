/*
 * Scans a printf-style UTF-16 format for its conversions and reduces them to a signature string,
 * which DescribeSignature turns into English for messages. A conversion may carry flags, a decimal
 * width and a precision; anything else is refused through *error, which therefore must not be
 * null.
 */
#include "respack/PrintfFormat.h"

namespace respack {

bool FormatSignature(const std::u16string& format, std::string* signature, std::string* error) {
  // Cleared first; on failure it keeps the letters found before the refused conversion.
  signature->clear();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') continue;
    // Sets *error and returns false through the comma operator.
    if (++i >= format.size()) return *error = "a '%' ends the text", false;
    // Example: "%-5.2f of %d%%" yields "fi". The flag, width and precision are skipped before f,
    // and %% adds nothing.
    if (format[i] == u'%') continue;
    while (i < format.size() && std::u16string(u"-+ #0").find(format[i]) != std::u16string::npos) ++i;
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') ++i;
    if (i < format.size() && format[i] == u'.') {
      ++i;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') ++i;
    }
    if (i >= format.size()) return *error = "unfinished conversion", false;
    const char16_t c = format[i];
    if (c == u'*') return *error = "'*' takes an argument nobody passes", false;
    if (std::u16string(u"hlLqjztI").find(c) != std::u16string::npos)
      return *error = "length modifiers are not allowed", false;
    if (std::u16string(u"diuxXoc").find(c) != std::u16string::npos) {
      signature->push_back('i');
    } else if (std::u16string(u"fFeEgGaA").find(c) != std::u16string::npos) {
      signature->push_back('f');
    } else if (c == u's' || c == u'S') {
      signature->push_back('s');
    } else if (c == u'p') {
      signature->push_back('p');
    } else if (c == u'n') {
      return *error = "%n is not allowed", false;
    } else {
      return *error = "unknown conversion", false;
    }
  }
  return true;
}

std::string DescribeSignature(const std::string& signature) {
  if (signature.empty()) return "no conversion";
  static const char* const kCounts[] = {"", "one", "two", "three", "four"};
  std::string out;
  size_t i = 0;
  // Groups runs of the same letter: "iif" becomes "two integers, then one floating-point value";
  // counts above four are written as digits.
  while (i < signature.size()) {
    size_t j = i;
    while (j < signature.size() && signature[j] == signature[i]) ++j;
    const size_t n = j - i;
    if (!out.empty()) out += ", then ";
    out += n < 5 ? kCounts[n] : std::to_string(n);
    switch (signature[i]) {
      case 'i':
        out += n == 1 ? " integer" : " integers";
        break;
      case 'f':
        out += n == 1 ? " floating-point value" : " floating-point values";
        break;
      case 's':
        out += n == 1 ? " string" : " strings";
        break;
      // Any letter other than i, f or s is described as a pointer.
      default:
        out += n == 1 ? " pointer" : " pointers";
        break;
    }
    i = j;
  }
  return out;
}

}  // namespace respack
