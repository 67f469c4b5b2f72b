#pragma once
// What goes over the wire to a proxy before the tunnel carries the engine's
// own bytes: HTTP CONNECT (with Basic authentication) and SOCKS5 (no
// authentication or user/password), plus the proxy texts hosts and the system
// give (a proxy URL, WinHTTP's proxy and bypass lists). Pure C++ on byte
// buffers: builds in every tree, so the native tree tests and fuzzes it.
// Every parser reads only the bytes it is given and says how many more it
// needs; every builder writes at most its capacity and returns 0 instead of
// writing a request it cannot form.

#include <cstdint>

namespace proxywire {

enum class Kind { kHttp, kSocks5 };

// One proxy: where it is and how to sign in to it (empty user: no sign-in).
// User and password are bytes as sent (UTF-8 by convention).
struct Endpoint {
  Kind kind;
  char host[128];
  uint16_t port;
  char user[256];
  char password[256];
};

// Overwrites the credentials, so that no copy outlives its use.
void Wipe(Endpoint* endpoint);

// ---- texts ------------------------------------------------------------------

enum class Setting { kDirect, kSystem, kProxy, kInvalid };

// Reads a setting: "direct", "system" (either case), or a proxy URL
// "http://[user[:password]@]host[:port][/]" or
// "socks5://[user[:password]@]host[:port][/]" (also "socks5h://", "socks://":
// the proxy resolves names either way). User and password may be
// percent-encoded. Default ports: 80 for http, 1080 for socks5. Only kProxy
// fills *out.
Setting ParseSetting(const char* text, Endpoint* out);

// Picks the proxy for a TCP tunnel from a WinHTTP proxy list
// ("host:port", or entries "scheme=host:port" separated by ';' or blanks):
// a socks= entry first, then https=, then one without a scheme, then http=.
// False when the list names no usable proxy.
bool PickFromList(const char* list, Endpoint* out);

// True when host matches the bypass list (entries separated by ';', ',' or
// blanks; '*' matches any run of characters, case does not matter;
// "<local>" matches names without a dot).
bool Bypassed(const char* list, const char* host);

// ---- HTTP CONNECT -------------------------------------------------------------

// Longest reply head accepted from an HTTP proxy.
constexpr int kMaxHttpHead = 8192;

// "CONNECT host:port HTTP/1.1" with Host and, when endpoint has a user,
// Proxy-Authorization: Basic. Returns the length, 0 when it does not fit or
// the host holds characters that do not belong in a request line.
int BuildHttpConnect(const char* host, uint16_t port, const Endpoint& proxy, char* out, int capacity);

enum class Parse { kNeedMore, kDone, kMalformed };

// Reads the head of the proxy's reply from data[0..len): kDone with the
// status code and the head's length once the blank line is in; kMalformed
// for a status line that is not HTTP's or a head longer than kMaxHttpHead.
Parse ParseHttpReply(const char* data, int len, int* status, int* headLen);

// Standard base64 of in[0..len) into out (NUL-terminated); false when
// capacity is too small.
bool Base64(const uint8_t* in, int len, char* out, int capacity);

// ---- SOCKS5 ---------------------------------------------------------------------

// Longest reply to a CONNECT: 4 bytes, a name of 255 bytes with its length, a port.
constexpr int kMaxSocksReply = 4 + 1 + 255 + 2;

// Method selection: "no authentication", and user/password when asked for.
int BuildSocksGreeting(bool withPassword, uint8_t* out, int capacity);

enum class Method { kNone, kPassword, kRejected, kMalformed };
// The proxy's choice (2 bytes).
Method ParseSocksMethod(const uint8_t* data, int len);

// User/password request; 0 when the user is empty or either is longer than 255.
int BuildSocksPassword(const char* user, const char* password, uint8_t* out, int capacity);

// True when the 2-byte answer grants access.
bool SocksPasswordAccepted(const uint8_t* data, int len);

// CONNECT to a dotted IPv4 address or, for anything else, to a name the proxy
// resolves. 0 when the name is empty or longer than 255.
int BuildSocksConnect(const char* host, uint16_t port, uint8_t* out, int capacity);

// Reads the reply to CONNECT. kNeedMore with *needed the length to read (5
// bytes tell the whole length); kDone with *reply the reply field (0:
// succeeded) once all *needed bytes are in; kMalformed for a wrong version,
// reserved byte or address type, or an empty name.
Parse ParseSocksReply(const uint8_t* data, int len, int* needed, int* reply);

// What a SOCKS5 reply code means, for the log.
const char* SocksReplyText(int reply);

}  // namespace proxywire
