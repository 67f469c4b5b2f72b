/*
 * Implements the signed-notification scheme the providers share. A notification carries a
 * timestamp and an HMAC-SHA256 of "timestamp.body" in two headers, and its form body has exactly
 * five fields. SignNotice and NoticeBody build one, as the sandbox checkout does.
 * VerifySignedNotice checks one in a fixed order and fills a NoticeFact. SignedProvider binds one
 * secret and one checkout base to these, and the two factories differ only in name and sandbox
 * flag.
 */
#include "server/web/PaymentProviders.h"

#include <sodium.h>

#include <cctype>

#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

namespace {

bool IdText(const std::string& text, size_t max) {
  // Accepts one to max characters, each a letter, digit, '-', '_' or '.'; empty text is refused.
  if (text.empty() || text.size() > max) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

std::optional<int64_t> Decimal(const std::string& text, size_t maxDigits) {
  // Digits only, with no sign. The length limit keeps the value in range: 12 digits reach at most
  // 999,999,999,999.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  // One extra byte for the terminating NUL that sodium_bin2hex writes, removed afterwards, so 32
  // MAC bytes become 64 hex characters.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(&out[0], out.size(), bytes, size);
  out.pop_back();
  return out;
}

// Appends name=value, the value percent-encoded as a form wants it.
void Field(std::string* out, const char* name, const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  // A '&' goes only between fields, so the first field starts the string.
  if (!out->empty()) *out += '&';
  *out += name;
  *out += '=';
  // Unreserved characters pass as they are; every other byte becomes %XX in capitals, so a space
  // becomes "%20" and '/' becomes "%2F".
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      *out += static_cast<char>(c);
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
}

class SignedProvider : public PaymentProvider {
public:
  SignedProvider(std::string name, bool sandbox, std::string secret, std::string checkoutBase)
      : m_name(std::move(name)), m_sandbox(sandbox), m_secret(std::move(secret)), m_base(std::move(checkoutBase)) {}
  std::string Name() const override { return m_name; }
  bool Sandbox() const override { return m_sandbox; }
  std::string CheckoutAddress(const CheckoutOrder& order) const override {
    std::string query;
    Field(&query, "order", order.orderNumber);
    Field(&query, "amount", std::to_string(order.amount));
    Field(&query, "currency", order.currency);
    // Joins with '&' when the base already has a query, and with '?' otherwise.
    return m_base + (m_base.find('?') == std::string::npos ? "?" : "&") + query;
  }
  NoticeRefusal Verify(const NoticeRequest& request, int64_t now, NoticeFact* fact) const override {
    return VerifySignedNotice(m_secret, request, now, fact);
  }

private:
  std::string m_name;
  bool m_sandbox;
  std::string m_secret;
  std::string m_base;
};

}  // namespace

const std::string* NoticeRequest::Header(const std::string& lowerName) const {
  for (const auto& h : headers) {
    // The first header with exactly this name wins; the name is compared as given, with no case
    // folding.
    if (h.first == lowerName) return &h.second;
  }
  return nullptr;
}

const char* RefusalName(NoticeRefusal refusal) {
  switch (refusal) {
    case NoticeRefusal::None:
      return "none";
    case NoticeRefusal::TooLarge:
      return "too_large";
    case NoticeRefusal::Malformed:
      return "malformed";
    case NoticeRefusal::BadSignature:
      return "bad_signature";
    case NoticeRefusal::TooOld:
      return "too_old";
    case NoticeRefusal::InFuture:
      return "in_future";
  }
  // Reached only by a value outside the listed enumerators.
  return "unknown";
}

std::string SignNotice(const std::string& secret, const std::string& timestamp, const std::string& body) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(timestamp.data()), timestamp.size());
  // The "." separates the timestamp from the body, so moving digits between them changes the MAC.
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>("."), 1);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&state, mac);
  // The state is wiped because it holds key material derived from the secret.
  sodium_memzero(&state, sizeof(state));
  return Hex(mac, sizeof(mac));
}

NoticeRefusal VerifySignedNotice(const std::string& secret, const NoticeRequest& request, int64_t now,
                                 NoticeFact* fact) {
  if (request.body.size() > kMaxNoticeBody) return NoticeRefusal::TooLarge;
  const std::string* timestamp = request.Header("x-vomsa-timestamp");
  const std::string* signature = request.Header("x-vomsa-signature");
  // A missing header counts as a bad signature, not as a malformed notice.
  if (!timestamp || !signature) return NoticeRefusal::BadSignature;
  // The signature first: nothing of an unsigned body is looked at.
  std::string expected = SignNotice(secret, *timestamp, request.body);
  // Lengths are compared first because sodium_memcmp needs equal sizes, and the compare itself
  // takes constant time. The signature must be exactly the hex text that SignNotice writes.
  if (signature->size() != expected.size() || sodium_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return NoticeRefusal::BadSignature;
  }
  // The timestamp is parsed only after it has been authenticated.
  auto when = Decimal(*timestamp, 12);
  if (!when) return NoticeRefusal::Malformed;
  // The comparisons are strict, so a stamp exactly one window away on either side still passes.
  if (*when < now - kNoticeWindowSeconds) return NoticeRefusal::TooOld;
  if (*when > now + kNoticeWindowSeconds) return NoticeRefusal::InFuture;
  auto form = ParseForm(request.body);
  // Exactly five fields are allowed; an extra field, even a signed one, is refused.
  if (!form || form->size() != 5) return NoticeRefusal::Malformed;
  auto get = [&](const char* name) -> const std::string* {
    auto it = form->find(name);
    return it == form->end() ? nullptr : &it->second;
  };
  const std::string *id = get("notice"), *order = get("order"), *amount = get("amount"), *currency = get("currency"),
                    *txn = get("txn");
  if (!id || !order || !amount || !currency || !txn) return NoticeRefusal::Malformed;
  auto cents = Decimal(*amount, 9);
  if (!IdText(*id, 64) || !IdText(*order, 64) || !cents || !IdText(*txn, 64) || currency->size() != 3)
    return NoticeRefusal::Malformed;
  for (char c : *currency) {
    // Three capital ASCII letters are required, so "eur" is refused.
    if (c < 'A' || c > 'Z') return NoticeRefusal::Malformed;
  }
  // The fact is written only on success; on any refusal it keeps what the caller passed in.
  fact->noticeId = *id;
  fact->orderNumber = *order;
  fact->amount = *cents;
  fact->currency = *currency;
  fact->txn = *txn;
  return NoticeRefusal::None;
}

// Writes the five names Verify requires, so a body built here passes the form checks whenever its
// values do.
std::string NoticeBody(const NoticeFact& fact) {
  std::string body;
  Field(&body, "notice", fact.noticeId);
  Field(&body, "order", fact.orderNumber);
  Field(&body, "amount", std::to_string(fact.amount));
  Field(&body, "currency", fact.currency);
  Field(&body, "txn", fact.txn);
  return body;
}

std::unique_ptr<PaymentProvider> MakeSandboxProvider(const std::string& secret, const std::string& checkoutBase) {
  // The name is the route segment and the key PayPages looks up ("sandbox" here, "relay" below). A
  // true sandbox flag means Unmatched stores no row.
  return std::make_unique<SignedProvider>("sandbox", true, secret, checkoutBase);
}

std::unique_ptr<PaymentProvider> MakeRelayProvider(const std::string& secret, const std::string& checkoutBase) {
  return std::make_unique<SignedProvider>("relay", false, secret, checkoutBase);
}

}  // namespace web
}  // namespace vsrv
