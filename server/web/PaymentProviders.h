#pragma once
// Payment providers. An adapter does two things: it turns an order into the
// address the buyer's phone goes to for paying, and it turns what the
// provider sends to POST /notify/NAME into a verified fact (notification
// id, order number, amount, currency, transaction id) or a refusal with its
// reason. Everything after that (matching the order, paying once, logging,
// the answer) is the same for every provider (NotifyEndpoint).
//
// Two adapters come with the server, both on the signed notification of
// server/README: `sandbox` (a test mode with its own checkout page on the
// web front) and `relay` (for a vendor's own bridge to a real provider).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vsrv {
namespace web {

// A notification body larger than this is refused unread.
constexpr size_t kMaxNoticeBody = 2048;
// A signed notification's timestamp may lie this far from the server's clock.
constexpr int64_t kNoticeWindowSeconds = 300;
// A provider's payment window unless it names its own.
constexpr int64_t kPaymentWindowSeconds = 35 * 86400;

struct NoticeRequest {
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // raw, as received
  const std::string* Header(const std::string& lowerName) const;
};

struct NoticeFact {
  std::string noticeId;
  std::string orderNumber;
  int64_t amount = 0;  // hundredths
  std::string currency;
  std::string txn;
};

// Why a notification is refused; the log names it.
enum class NoticeRefusal { None, TooLarge, Malformed, BadSignature, TooOld, InFuture };
const char* RefusalName(NoticeRefusal refusal);

struct CheckoutOrder {
  std::string orderNumber;
  int64_t amount = 0;
  std::string currency;
};

class PaymentProvider {
public:
  virtual ~PaymentProvider() = default;
  // The NAME of /notify/NAME and of the log lines.
  virtual std::string Name() const = 0;
  // Payments through it are tests: marked so in the store and the logs.
  virtual bool Sandbox() const = 0;
  // The address the pay page's button leads to (GET).
  virtual std::string CheckoutAddress(const CheckoutOrder& order) const = 0;
  // Checks a notification as received, at `now` (Unix seconds).
  virtual NoticeRefusal Verify(const NoticeRequest& request, int64_t now, NoticeFact* fact) const = 0;
  // How long after its checkout a payment may still be reported: delayed
  // methods and the provider's re-sending included. An order a buyer went
  // to this checkout for is kept at least this long.
  virtual int64_t PaymentWindowSeconds() const { return kPaymentWindowSeconds; }
  // What the provider expects to hear once a notification is taken in
  // (also for one it had sent before): status and body.
  virtual std::pair<int, std::string> Acknowledgement() const { return {200, "OK"}; }
};

// The signed notification: headers X-Vomsa-Timestamp (Unix seconds) and
// X-Vomsa-Signature (lower-case hex HMAC-SHA256 under the shared secret of
// TIMESTAMP "." BODY); the body a form with notice, order, amount, currency
// and txn.
std::string SignNotice(const std::string& secret, const std::string& timestamp, const std::string& body);
NoticeRefusal VerifySignedNotice(const std::string& secret, const NoticeRequest& request, int64_t now,
                                 NoticeFact* fact);
std::string NoticeBody(const NoticeFact& fact);

// `checkoutBase` is the web front's address (sandbox) or the vendor's
// relay (relay); the order goes into its query.
std::unique_ptr<PaymentProvider> MakeSandboxProvider(const std::string& secret, const std::string& checkoutBase);
std::unique_ptr<PaymentProvider> MakeRelayProvider(const std::string& secret, const std::string& checkoutBase);

}  // namespace web
}  // namespace vsrv
