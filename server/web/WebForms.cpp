/*
 * Implements the web front's byte-level readers as free functions without shared state. Small
 * private helpers (hex digit values, ASCII letter checks, int32 parsing, trimming, lower-casing,
 * address extraction) serve the public parsers. Each public parser walks its input once by index
 * and returns nothing, false or an empty string at the first part it cannot read instead of
 * skipping it. The forwarded-chain readers keep unreadable entries as empty strings, so a chain
 * keeps one entry per hop.
 */
#include "server/web/WebForms.h"

#include <cstdlib>

#include "channel/WireFormat.h"
#include "server/TextRules.h"

namespace vsrv {
namespace web {

namespace {

// Returns -1 for any non-hex character; callers test for a negative value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A decimal int32 with an optional minus sign, no leading '+', no spaces.
bool ParseInt32(const std::string& text, int32_t* out) {
  // i skips one leading '-'; an empty text or a lone "-" is refused by the next check.
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  // More than ten digits cannot fit an int32, and the limit also keeps the int64 accumulator from
  // overflowing.
  if (i == text.size() || text.size() - i > 10) return false;
  int64_t value = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    value = value * 10 + (text[k] - '0');
  }
  if (i) value = -value;
  // Example: "-2147483648" accumulates 2147483648, negates to INT32_MIN and is kept; "2147483648"
  // is refused.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

std::string Trim(const std::string& s) {
  // Only spaces and tabs are trimmed, and an all-blank text gives "".
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "1.2.3.4", "1.2.3.4:80", "[v6]", "[v6]:80", "v6" to the bare address; ""
// for anything else.
std::string BareAddress(const std::string& entry) {
  std::string a = entry;
  // Example: "[::1]:80" gives "::1"; "[::1]x" and "[::1]:" give "".
  if (!a.empty() && a[0] == '[') {
    size_t close = a.find(']');
    if (close == std::string::npos) return std::string();
    std::string rest = a.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return std::string();
    a = a.substr(1, close - 1);
  } else if (a.find(':') != std::string::npos && a.find(':') == a.rfind(':')) {
    a = a.substr(0, a.find(':'));  // IPv4 with a port
  }
  if (a.empty() || a.size() > 45) return std::string();
  for (char c : a) {
    // Only a character check: "unknown" or a name with other letters gives "", and the caller
    // still has to parse the result as an address.
    if (HexValue(c) < 0 && c != '.' && c != ':') return std::string();
  }
  return a;
}

}  // namespace

bool PlainUtf8(const std::string& s) { return ValidUtf8(s, true); }

std::string CookieToken(const std::string& header, const std::string& cookie, size_t length) {
  std::string name = cookie + "=";
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    // Leading spaces, tabs and commas are skipped, and the name is matched together with its '=',
    // so "sid" does not match "sidx=".
    size_t b = header.find_first_not_of(" \t,", pos);
    if (b != std::string::npos && b < end && header.compare(b, name.size(), name) == 0) {
      std::string value = header.substr(b + name.size(), end - b - name.size());
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      bool plain = value.size() == length;
      for (char c : value)
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
      // A value of the wrong length or with other characters is skipped and the search goes on, so
      // a later well-formed copy can still be returned.
      if (plain) return value;
    }
    pos = end + 1;
  }
  return std::string();
}

std::optional<std::string> FormDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A '%' with fewer than two characters after it is refused; for example "%41" gives 'A'.
      if (text.size() - i < 3) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<FormFields> ParseForm(const std::string& text) {
  FormFields fields;
  // Only the whole text may be empty; once it is not, every '&' piece must hold something.
  if (text.empty()) return fields;
  size_t start = 0;
  // The <= lets a trailing '&' produce an empty last pair, which is then refused.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (pair.empty()) return std::nullopt;  // "&&", a leading or trailing '&'
    size_t eq = pair.find('=');
    auto name = FormDecode(pair.substr(0, eq));
    // A pair without '=' has an empty value, so "a" reads as a="".
    auto value = FormDecode(eq == std::string::npos ? std::string() : pair.substr(eq + 1));
    // The 64-byte name limit and kMaxFieldBytes are checked on the decoded text, not on the
    // escaped one.
    if (!name || !value || name->empty() || name->size() > 64 || value->size() > kMaxFieldBytes) return std::nullopt;
    if (!PlainUtf8(*name) || !PlainUtf8(*value)) return std::nullopt;
    // A repeated name or a 17th field refuses the whole form.
    if (fields.size() == kMaxFormFields || !fields.emplace(*name, *value).second) return std::nullopt;
    start = end + 1;
  }
  return fields;
}

bool ValidTag(const std::string& tag) {
  // The length comes from the wire reply's field, so link and wire stay the same size.
  if (tag.size() != sizeof(wire::QRSLsnReply::listenTag)) return false;
  for (char c : tag) {
    if (!Alnum(c)) return false;
  }
  return true;
}

std::optional<LoginState> ParseLoginState(const std::string& state) {
  static const char* const kMarks[] = {"*A*", "*B*", "*C*"};
  LoginState out;
  int32_t* numbers[] = {&out.appId, &out.source, &out.listenId};
  size_t pos = 0;
  // Example: "7*A*0*B*42*C*abcd1234" gives appId 7, source 0, listenId 42 and code "abcd1234";
  // each number must be non-empty, since ParseInt32 refuses "".
  for (int k = 0; k < 3; ++k) {
    size_t mark = state.find(kMarks[k], pos);
    if (mark == std::string::npos || !ParseInt32(state.substr(pos, mark - pos), numbers[k])) return std::nullopt;
    pos = mark + 3;
  }
  out.code = state.substr(pos);
  // The code's length comes from the wire reply's listenCode field.
  if (out.listenId <= 0 || out.code.size() != sizeof(wire::QRSLsnReply::listenCode)) return std::nullopt;
  for (char c : out.code) {
    if (!Alnum(c)) return std::nullopt;
  }
  return out;
}

Language PickLanguage(const std::string& header) {
  double zh = -1, en = -1, any = -1;
  int zhAt = -1, enAt = -1;
  int index = 0;
  size_t start = 0;
  // A header longer than 4096 bytes is not read at all, so it leads to Chinese.
  while (start <= header.size() && header.size() <= 4096) {
    size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string item = header.substr(start, end - start);
    start = end + 1;
    size_t semi = item.find(';');
    std::string range = Lower(Trim(item.substr(0, semi)));
    double q = 1.0;
    if (semi != std::string::npos) {
      std::string param = Trim(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::string value = param.substr(2);
        char* stop = nullptr;
        q = std::strtod(value.c_str(), &stop);
        // A q that is empty, has trailing text or lies outside 0..1 becomes 0, which drops the
        // range below.
        if (value.empty() || *stop != '\0' || q < 0 || q > 1) q = 0;
      }
    }
    // index counts every item, including those skipped, so positions follow the header's own
    // order.
    ++index;
    if (range.empty() || q <= 0) continue;
    // Only the primary subtag counts: "en-US" counts as "en".
    std::string primary = range.substr(0, range.find('-'));
    // A later range with an equal q does not replace the earlier position.
    if (primary == "zh" && q > zh) zh = q, zhAt = index;
    if (primary == "en" && q > en) en = q, enAt = index;
    if (primary == "*" && q > any) any = q;
  }
  // Examples: "zh;q=0.8, en" gives En (1.0 > 0.8); "en, zh" gives En by position; "zh, en" gives
  // Zh; with neither named both stay -1 and the answer is Zh.
  if (en > zh || (en == zh && en >= 0 && enAt < zhAt)) return Language::En;
  return Language::Zh;
}

std::optional<std::vector<std::string>> ParseXForwardedFor(const std::string& header) {
  std::vector<std::string> chain;
  if (header.size() > 4096) return std::nullopt;
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string entry = Trim(header.substr(start, end - start));
    // An empty entry, as in "a,,b" or a trailing comma, makes the whole header unreadable; a
    // non-address entry is kept as "".
    if (entry.empty()) return std::nullopt;
    chain.push_back(BareAddress(entry));
    start = end + 1;
  }
  return chain;
}

std::optional<std::vector<std::string>> ParseForwarded(const std::string& header) {
  std::vector<std::string> chain;
  if (header.size() > 4096) return std::nullopt;
  size_t i = 0;
  const size_t n = header.size();
  std::optional<std::string> forValue;
  bool sawPair = false;
  // Closes one element, recording "" when it had no "for"; an element without any pair makes the
  // header unreadable.
  auto endElement = [&]() -> bool {
    if (!sawPair) return false;  // an empty element
    chain.push_back(forValue ? BareAddress(*forValue) : std::string());
    forValue.reset();
    sawPair = false;
    return true;
  };
  while (true) {
    while (i < n && (header[i] == ' ' || header[i] == '\t')) ++i;
    size_t nameStart = i;
    while (i < n && header[i] != '=' && header[i] != ';' && header[i] != ',' && header[i] != ' ') ++i;
    // A name must be non-empty and followed directly by '=', so "for" alone or "=x" is refused.
    if (i == n || header[i] != '=' || i == nameStart) return std::nullopt;
    std::string name = Lower(header.substr(nameStart, i - nameStart));
    ++i;
    std::string value;
    // Quoted strings take backslash escapes literally: for="[2001:db8::1]:80" gives
    // "[2001:db8::1]:80", which BareAddress then reduces.
    if (i < n && header[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = header[i++];
        if (c == '\\') {
          if (i == n) return std::nullopt;
          value += header[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      size_t valueStart = i;
      while (i < n && header[i] != ';' && header[i] != ',' && header[i] != ' ' && header[i] != '\t') ++i;
      value = header.substr(valueStart, i - valueStart);
      // An unquoted value must not be empty.
      if (value.empty()) return std::nullopt;
    }
    // Names are compared lower-cased; other parameters are read for syntax only and not kept.
    if (name == "for") {
      if (forValue) return std::nullopt;  // twice in one element
      forValue = value;
    }
    sawPair = true;
    while (i < n && (header[i] == ' ' || header[i] == '\t')) ++i;
    // The header's end closes the last element, so a trailing ',' or ';' leaves an empty pair and
    // is refused.
    if (i == n) {
      if (!endElement()) return std::nullopt;
      return chain;
    }
    if (header[i] == ';') {
      ++i;
    } else if (header[i] == ',') {
      ++i;
      if (!endElement()) return std::nullopt;
    } else {
      // Anything else after a value, such as a second token after a space, makes the header
      // unreadable.
      return std::nullopt;
    }
  }
}

}  // namespace web
}  // namespace vsrv
