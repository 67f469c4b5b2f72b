#pragma once
// What the web front reads from a request before anything is looked up:
// query strings and form bodies (application/x-www-form-urlencoded), the
// QR sign-in link's tag and state, Accept-Language, and the client chain of
// X-Forwarded-For and Forwarded. Pure functions on bytes, so that a table
// test and a fuzzer reach every branch; each refuses rather than guesses.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vsrv {
namespace web {

// Most fields a form or query may have, and the longest decoded value.
constexpr size_t kMaxFormFields = 16;
constexpr size_t kMaxFieldBytes = 1024;

using FormFields = std::map<std::string, std::string>;

// Percent-decodes one value ('+' is a space); nothing on a broken escape.
std::optional<std::string> FormDecode(const std::string& text);
// "a=1&b=2": each name once, names and values decoded, values valid UTF-8
// without control characters; nothing when any of that fails or a limit
// is passed. An empty text is an empty form.
std::optional<FormFields> ParseForm(const std::string& text);

// The listen tag: 18 characters of A-Z a-z 0-9.
bool ValidTag(const std::string& tag);

// The QR content the client puts into the state parameter,
// "APP*A*SOURCE*B*LISTEN*C*CODE" (three decimal int32 values, the listen
// id positive, the code 8 characters of A-Z a-z 0-9).
struct LoginState {
  int32_t appId = 0;
  int32_t source = 0;
  int32_t listenId = 0;
  std::string code;
};
std::optional<LoginState> ParseLoginState(const std::string& state);

enum class Language { Zh, En };
// The language of the pages: the one of zh and en the header ranks highest
// (ties and "*" go to the first listed); Chinese when it names neither.
Language PickLanguage(const std::string& acceptLanguage);

// The addresses a request passed through, as the proxies wrote them, the
// nearest last: the "for" of every Forwarded element, or every entry of
// X-Forwarded-For. Addresses come without port or brackets; an entry that
// is not an address ("unknown", obfuscated names, junk) is kept as "".
// Nothing when the header itself cannot be read.
std::optional<std::vector<std::string>> ParseForwarded(const std::string& header);
std::optional<std::vector<std::string>> ParseXForwardedFor(const std::string& header);

// Valid UTF-8 without control characters (tab excepted).
bool PlainUtf8(const std::string& text);

// The first value of cookie `name` in a Cookie header that is exactly
// `length` ASCII letters and digits (the form of every id the pages hand
// out); "" when there is none.
std::string CookieToken(const std::string& cookieHeader, const std::string& name, size_t length);

}  // namespace web
}  // namespace vsrv
