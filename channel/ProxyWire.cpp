#include "channel/ProxyWire.h"

#include <cstdio>
#include <cstring>

#include "channel/DottedAddress.h"

namespace proxywire {
namespace {

// Folds ASCII only, with no locale, so SameWord's word argument must already be lowercase ASCII.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Case-insensitive comparison of text[0..len) with a lowercase word.
bool SameWord(const char* text, int len, const char* word) {
  int n = static_cast<int>(std::strlen(word));
  if (len != n) return false;
  for (int i = 0; i < n; ++i) {
    if (Lower(text[i]) != word[i]) return false;
  }
  return true;
}

bool StartsWith(const char* text, int len, const char* prefix) {
  int n = static_cast<int>(std::strlen(prefix));
  // The len >= n check keeps SameWord from reading past text when the text is shorter than the
  // prefix.
  return len >= n && SameWord(text, n, prefix);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decodes text[0..len) into out (capacity bytes, NUL-terminated).
bool Unescape(const char* text, int len, char* out, int capacity) {
  int w = 0;
  for (int i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters inside len: "%4" at the end fails, while "%41" with len 3
      // passes (i + 2 = 2 < 3).
      if (i + 2 >= len) return false;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A decoded NUL ("%00") is refused because the result is a C string; w + 1 < capacity keeps
    // room for the terminator, so a 256-byte field holds at most 255 bytes.
    if (c == '\0' || w + 1 >= capacity) return false;
    out[w++] = c;
  }
  out[w] = '\0';
  return true;
}

// "host[:port]" from text[0..len): a name or dotted address of name
// characters only, and a decimal port of 1..65535 (default when absent).
bool ParseHostPort(const char* text, int len, uint16_t defaultPort, Endpoint* out) {
  int colon = -1;
  for (int i = 0; i < len; ++i) {
    if (text[i] == ':') {
      if (colon >= 0) return false;  // no IPv6 literals: the engine speaks IPv4
      colon = i;
    }
  }
  int hostLen = colon >= 0 ? colon : len;
  // The host needs room for its NUL, so a 128-byte field allows at most 127 characters.
  if (hostLen <= 0 || hostLen >= static_cast<int>(sizeof out->host)) return false;
  for (int i = 0; i < hostLen; ++i) {
    char c = text[i];
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  std::memcpy(out->host, text, static_cast<size_t>(hostLen));
  out->host[hostLen] = '\0';
  if (colon < 0) {
    out->port = defaultPort;
    return true;
  }
  long port = 0;
  // "host:" with nothing after the colon is refused rather than falling back to the default port.
  if (colon + 1 >= len) return false;
  for (int i = colon + 1; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + (text[i] - '0');
    // The bound is checked after each digit, so the long never grows large: "65536" fails on its
    // last digit.
    if (port > 65535) return false;
  }
  // A port of zero, also written "0000", is refused.
  if (port == 0) return false;
  out->port = static_cast<uint16_t>(port);
  return true;
}

void Clear(Endpoint* out) { std::memset(out, 0, sizeof *out); }

// A proxy URL or a list entry "[scheme://]host[:port]" of the given kind.
bool ParseAuthority(const char* text, int len, Kind kind, bool allowUser, Endpoint* out) {
  // Zeroing first means fields that are never written, such as an absent password, read as empty
  // strings.
  Clear(out);
  out->kind = kind;
  uint16_t defaultPort = kind == Kind::kHttp ? 80 : 1080;
  if (len > 0 && text[len - 1] == '/') --len;  // "http://proxy:8080/"
  int at = -1;
  for (int i = 0; i < len; ++i) {
    if (text[i] == '/' || text[i] == '?' || text[i] == '#') return false;
    // The last '@' ends the credentials and the first ':' before it splits them, so a password may
    // itself contain ':' or '@'.
    if (text[i] == '@') at = i;
  }
  if (at >= 0) {
    if (!allowUser) return false;
    int colon = -1;
    for (int i = 0; i < at; ++i) {
      if (text[i] == ':') {
        colon = i;
        break;
      }
    }
    int userLen = colon >= 0 ? colon : at;
    // An empty user, as in "@host" or ":pw@host", is refused.
    bool ok = userLen > 0 && Unescape(text, userLen, out->user, sizeof out->user) &&
              (colon < 0 || Unescape(text + colon + 1, at - colon - 1, out->password, sizeof out->password));
    if (!ok) {
      // Wipes on failure so partly decoded credentials do not stay in *out.
      Wipe(out);
      return false;
    }
    text += at + 1;
    len -= at + 1;
  }
  if (!ParseHostPort(text, len, defaultPort, out)) {
    Wipe(out);
    return false;
  }
  return true;
}

// Strips "scheme://" and tells the kind it names; false for another scheme.
bool TakeScheme(const char*& text, int& len, Kind* kind, bool* had) {
  *had = false;
  // Finds "://" only before any '/' or '@'. A text without one returns true with *had false and
  // *kind unchanged.
  for (int i = 0; i + 2 < len; ++i) {
    if (text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/') {
      *had = true;
      if (SameWord(text, i, "http")) {
        *kind = Kind::kHttp;
      } else if (SameWord(text, i, "socks5") || SameWord(text, i, "socks5h") || SameWord(text, i, "socks")) {
        *kind = Kind::kSocks5;
      } else {
        return false;
      }
      text += i + 3;
      len -= i + 3;
      return true;
    }
    if (text[i] == '/' || text[i] == '@') break;
  }
  return true;
}

// Simple glob: '*' matches any run, every other character itself (any case).
bool Glob(const char* pattern, int plen, const char* text) {
  // Backtracking glob: star is the last '*' seen and mark the text position it has absorbed up to;
  // each mismatch widens the star by one character. For "*.corp" against "db.corp", '.' fails on
  // 'd' and 'b' before the star covers "db".
  int p = 0, t = 0, star = -1, mark = 0;
  int tlen = static_cast<int>(std::strlen(text));
  while (t < tlen) {
    if (p < plen && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < plen && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (star >= 0) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < plen && pattern[p] == '*') ++p;
  return p == plen;
}

}  // namespace

void Wipe(Endpoint* endpoint) {
  // The writes are volatile so they cannot be dropped as dead stores; the host and port are zeroed
  // along with the credentials.
  volatile char* p = reinterpret_cast<volatile char*>(endpoint);
  for (size_t i = 0; i < sizeof *endpoint; ++i) p[i] = 0;
}

Setting ParseSetting(const char* text, Endpoint* out) {
  if (!text) return Setting::kInvalid;
  while (IsBlank(*text)) ++text;
  int len = static_cast<int>(std::strlen(text));
  while (len > 0 && IsBlank(text[len - 1])) --len;
  // Blanks around the text are trimmed first, so " Direct " is kDirect.
  if (SameWord(text, len, "direct")) return Setting::kDirect;
  if (SameWord(text, len, "system")) return Setting::kSystem;
  Kind kind = Kind::kHttp;
  bool had = false;
  // A proxy URL must carry a scheme: a bare "proxy:8080" is kInvalid.
  if (!TakeScheme(text, len, &kind, &had) || !had) return Setting::kInvalid;
  // Parsing into a local leaves *out untouched on failure; the local is wiped after the copy.
  Endpoint parsed;
  if (!ParseAuthority(text, len, kind, true, &parsed)) return Setting::kInvalid;
  *out = parsed;
  Wipe(&parsed);
  return Setting::kProxy;
}

bool PickFromList(const char* list, Endpoint* out) {
  if (!list) return false;
  // Rank: socks= 4, https= 3, no scheme 2, http= 1.
  int bestRank = 0;
  // best is only filled from entries that parse, and it is copied out only when bestRank rose
  // above 0.
  Endpoint best;
  Clear(&best);
  const char* p = list;
  while (*p) {
    while (*p == ';' || IsBlank(*p)) ++p;
    const char* start = p;
    while (*p && *p != ';' && !IsBlank(*p)) ++p;
    int len = static_cast<int>(p - start);
    // An empty token can only occur at the end of the list, where the loop condition then stops.
    if (len == 0) continue;
    const char* entry = start;
    int rank = 2;
    Kind kind = Kind::kHttp;
    // Only the first '=' splits the prefix from the address.
    for (int i = 0; i < len; ++i) {
      if (entry[i] != '=') continue;
      if (SameWord(entry, i, "socks")) {
        rank = 4;
        kind = Kind::kSocks5;
      } else if (SameWord(entry, i, "https")) {
        rank = 3;
      } else if (SameWord(entry, i, "http")) {
        rank = 1;
      } else {
        rank = 0;  // ftp= and the like carry nothing for us
      }
      entry += i + 1;
      len -= i + 1;
      break;
    }
    // Equal ranks keep the earlier entry, and rank 0 never beats the initial 0. For
    // "http=a:80;socks=b", b is chosen as kSocks5 on port 1080.
    if (rank <= bestRank) continue;
    bool had = false;
    Kind named = kind;
    // A scheme inside the entry overrides the prefix's kind, and an unknown scheme skips the
    // entry.
    if (!TakeScheme(entry, len, &named, &had)) continue;
    if (had) kind = named;
    Endpoint candidate;
    // allowUser is false, so an entry containing '@' is skipped.
    if (!ParseAuthority(entry, len, kind, false, &candidate)) continue;
    best = candidate;
    bestRank = rank;
  }
  if (bestRank == 0) return false;
  *out = best;
  return true;
}

bool Bypassed(const char* list, const char* host) {
  // A null or empty host is never bypassed.
  if (!list || !host || !*host) return false;
  const char* p = list;
  while (*p) {
    while (*p == ';' || *p == ',' || IsBlank(*p)) ++p;
    const char* start = p;
    while (*p && *p != ';' && *p != ',' && !IsBlank(*p)) ++p;
    int len = static_cast<int>(p - start);
    if (len == 0) continue;
    if (SameWord(start, len, "<local>")) {
      // "<local>", in any case, matches only hosts without a dot.
      if (!std::strchr(host, '.')) return true;
      continue;
    }
    if (StartsWith(start, len, "http://")) {
      start += 7;
      len -= 7;
    } else if (StartsWith(start, len, "https://")) {
      start += 8;
      len -= 8;
    }
    if (Glob(start, len, host)) return true;
  }
  return false;
}

// ---- HTTP CONNECT ----------------------------------------------------------------

bool Base64(const uint8_t* in, int len, char* out, int capacity) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The output needs 4 characters per started group of 3 bytes plus the NUL: len 5 needs 9.
  if (len < 0 || capacity < 1 || (len + 2) / 3 * 4 + 1 > capacity) return false;
  int w = 0;
  for (int i = 0; i < len; i += 3) {
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < len) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < len) v |= in[i + 2];
    out[w++] = kDigits[(v >> 18) & 63];
    out[w++] = kDigits[(v >> 12) & 63];
    // '=' pads the last group when it has only one or two input bytes.
    out[w++] = i + 1 < len ? kDigits[(v >> 6) & 63] : '=';
    out[w++] = i + 2 < len ? kDigits[v & 63] : '=';
  }
  out[w] = '\0';
  return true;
}

int BuildHttpConnect(const char* host, uint16_t port, const Endpoint& proxy, char* out, int capacity) {
  if (!host || !*host || capacity <= 0) return 0;
  for (const char* c = host; *c; ++c) {
    // Refusing control bytes, space, DEL, ':', '/' and '@' keeps the host from ending the request
    // line or adding lines to the request.
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f || *c == ':' || *c == '/' || *c == '@') return 0;
  }
  // auth stays an empty string when there is no user, so the format below inserts nothing there.
  char auth[768] = {};
  if (proxy.user[0]) {
    // user ":" password, then base64; both fields are at most 255 bytes.
    uint8_t pair[sizeof proxy.user + sizeof proxy.password];
    size_t ulen = strnlen(proxy.user, sizeof proxy.user - 1);
    size_t plen = strnlen(proxy.password, sizeof proxy.password - 1);
    std::memcpy(pair, proxy.user, ulen);
    pair[ulen] = ':';
    std::memcpy(pair + ulen + 1, proxy.password, plen);
    char encoded[700];
    bool ok = Base64(pair, static_cast<int>(ulen + 1 + plen), encoded, sizeof encoded);
    volatile uint8_t* wipe = pair;
    for (size_t i = 0; i < sizeof pair; ++i) wipe[i] = 0;
    if (!ok) return 0;
    std::snprintf(auth, sizeof auth, "Proxy-Authorization: Basic %s\r\n", encoded);
    volatile char* wipe2 = encoded;
    for (size_t i = 0; i < sizeof encoded; ++i) wipe2[i] = 0;
  }
  int n = std::snprintf(out, static_cast<size_t>(capacity), "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n%s\r\n", host,
                        static_cast<unsigned>(port), host, static_cast<unsigned>(port), auth);
  volatile char* wipe3 = auth;
  for (size_t i = 0; i < sizeof auth; ++i) wipe3[i] = 0;
  // On truncation the output is zeroed, so no partial request carrying the Basic credentials
  // remains in it.
  if (n <= 0 || n >= capacity) {
    std::memset(out, 0, static_cast<size_t>(capacity));
    return 0;
  }
  return n;
}

Parse ParseHttpReply(const char* data, int len, int* status, int* headLen) {
  if (len < 0) return Parse::kMalformed;
  // "HTTP/1.x SSS" as far as it has arrived.
  static const char kPrefix[] = "HTTP/1.";
  // Only the bytes that have arrived are checked, so "HTT" passes and a later call sees the rest.
  for (int i = 0; i < len && i < 7; ++i) {
    if (data[i] != kPrefix[i]) return Parse::kMalformed;
  }
  if (len > 7 && (data[7] < '0' || data[7] > '9')) return Parse::kMalformed;
  if (len > 8 && data[8] != ' ') return Parse::kMalformed;
  for (int i = 9; i < 12 && i < len; ++i) {
    if (data[i] < '0' || data[i] > '9') return Parse::kMalformed;
  }
  // Byte 12, after the three-digit status, must be a space or a line end.
  if (len > 12 && data[12] != ' ' && data[12] != '\r' && data[12] != '\n') return Parse::kMalformed;
  int limit = len < kMaxHttpHead ? len : kMaxHttpHead;
  for (int i = 0; i < limit; ++i) {
    if (data[i] != '\n') continue;
    // The head ends at "\n\n" or "\r\n\r\n"; the test on data[i - 2] also accepts "\n\r\n".
    bool blank = (i >= 1 && data[i - 1] == '\n') || (i >= 3 && data[i - 1] == '\r' && data[i - 2] == '\n');
    if (!blank) continue;
    if (i < 12) return Parse::kMalformed;  // the head ended inside the status line
    *status = (data[9] - '0') * 100 + (data[10] - '0') * 10 + (data[11] - '0');
    *headLen = i + 1;
    return Parse::kDone;
  }
  // Without a blank line in the first kMaxHttpHead bytes the reply is malformed; with fewer bytes
  // the caller is asked to read more.
  return len >= kMaxHttpHead ? Parse::kMalformed : Parse::kNeedMore;
}

// ---- SOCKS5 -------------------------------------------------------------------------

int BuildSocksGreeting(bool withPassword, uint8_t* out, int capacity) {
  int n = withPassword ? 4 : 3;
  if (capacity < n) return 0;
  out[0] = 5;
  // The second byte is the method count: 1 without a password, 2 with one.
  out[1] = static_cast<uint8_t>(n - 2);
  out[2] = 0x00;
  if (withPassword) out[3] = 0x02;
  return n;
}

Method ParseSocksMethod(const uint8_t* data, int len) {
  // The answer must be exactly two bytes with version 5.
  if (len != 2 || data[0] != 5) return Method::kMalformed;
  if (data[1] == 0x00) return Method::kNone;
  if (data[1] == 0x02) return Method::kPassword;
  return Method::kRejected;  // 0xFF, or a method that was not offered
}

int BuildSocksPassword(const char* user, const char* password, uint8_t* out, int capacity) {
  // Limiting strnlen to 256 lets a 256th byte show that a field exceeds 255.
  size_t ulen = user ? strnlen(user, 256) : 0;
  size_t plen = password ? strnlen(password, 256) : 0;
  if (ulen == 0 || ulen > 255 || plen > 255) return 0;
  // Version 1, user length, user, password length, password: at most 513 bytes.
  int n = static_cast<int>(3 + ulen + plen);
  if (capacity < n) return 0;
  out[0] = 1;
  out[1] = static_cast<uint8_t>(ulen);
  std::memcpy(out + 2, user, ulen);
  out[2 + ulen] = static_cast<uint8_t>(plen);
  if (plen) std::memcpy(out + 3 + ulen, password, plen);
  return n;
}

bool SocksPasswordAccepted(const uint8_t* data, int len) { return len == 2 && data[0] == 1 && data[1] == 0; }

int BuildSocksConnect(const char* host, uint16_t port, uint8_t* out, int capacity) {
  if (!host) return 0;
  size_t hlen = strnlen(host, 256);
  if (hlen == 0 || hlen > 255) return 0;
  uint32_t address = 0;
  bool dotted = channel::ParseDottedAddress(host, &address);
  // 10 is the 4-byte header, a 4-byte address and a 2-byte port; a name takes 4 + 1 + hlen + 2.
  int n = dotted ? 10 : static_cast<int>(7 + hlen);
  if (capacity < n) return 0;
  out[0] = 5;
  out[1] = 1;  // CONNECT
  out[2] = 0;
  if (dotted) {
    out[3] = 1;
    // The address is written high byte first, as the wire order requires.
    out[4] = static_cast<uint8_t>(address >> 24);
    out[5] = static_cast<uint8_t>(address >> 16);
    out[6] = static_cast<uint8_t>(address >> 8);
    out[7] = static_cast<uint8_t>(address);
  } else {
    out[3] = 3;
    out[4] = static_cast<uint8_t>(hlen);
    std::memcpy(out + 5, host, hlen);
  }
  // The port always takes the last two bytes, high byte first.
  out[n - 2] = static_cast<uint8_t>(port >> 8);
  out[n - 1] = static_cast<uint8_t>(port);
  return n;
}

Parse ParseSocksReply(const uint8_t* data, int len, int* needed, int* reply) {
  if (len >= 1 && data[0] != 5) return Parse::kMalformed;
  if (len >= 3 && data[2] != 0) return Parse::kMalformed;
  // Until the address type is known the reply needs at least 5 bytes; for a name the fifth byte
  // gives its length, so "7 + data[4]" is 16 for a 9-byte name.
  int total = 5;
  if (len >= 4) {
    switch (data[3]) {
      case 1:
        total = 10;
        break;
      case 4:
        // Type 4 is IPv6: 4 header bytes, a 16-byte address and a 2-byte port.
        total = 22;
        break;
      case 3:
        if (len >= 5) {
          if (data[4] == 0) return Parse::kMalformed;
          total = 7 + data[4];
        }
        break;
      default:
        return Parse::kMalformed;
    }
  }
  *needed = total;
  if (len < total) return Parse::kNeedMore;
  // The caller must pass exactly the reply's bytes; anything beyond *needed makes it malformed.
  if (len > total) return Parse::kMalformed;
  *reply = data[1];
  return Parse::kDone;
}

const char* SocksReplyText(int reply) {
  switch (reply) {
    case 0:
      return "succeeded";
    case 1:
      return "general failure";
    case 2:
      return "not allowed by the rule set";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown reply";
  }
}

}  // namespace proxywire
