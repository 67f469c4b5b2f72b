/*
 * Keeps payments that arrived without a matching order and lets an operator credit one to a user.
 * RecordUnmatched stores a payment once and audits it, ListUnmatched reads the newest rows back,
 * and CreditUnmatched turns a stored payment into a new paid order for a chosen user. In each
 * write, the row change and its audit entry are committed together in one transaction.
 * ReadUnmatched and kColumns must agree on column order, because every query here selects through
 * them.
 */
#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

namespace {
// The order matters: ReadUnmatched reads these columns by position 0 to 12, so a column added here
// must be added there at the same index.
constexpr const char* kColumns =
    "id, provider, notice_id, txn, order_number, amount, currency, why, received_at, credited_at, credited_user, "
    "credited_serial, credited_by";

// The credited_* columns are NULL until a payment is credited, so they are read as optional
// values, and credited_by only when it is not NULL.
UnmatchedPayment ReadUnmatched(const SqlRow& r) {
  UnmatchedPayment p;
  p.id = r.Int(0);
  p.provider = r.Text(1);
  p.noticeId = r.Text(2);
  p.txn = r.Text(3);
  p.orderNumber = r.Text(4);
  p.amount = r.Int(5);
  p.currency = r.Text(6);
  p.why = r.Text(7);
  p.receivedAt = r.Int(8);
  p.creditedAt = r.OptInt(9);
  p.creditedUser = r.OptInt(10);
  p.creditedSerial = r.OptInt(11);
  if (!r.IsNull(12)) p.creditedBy = r.Text(12);
  return p;
}

// One line that identifies a payment in audit entries, such as "notice=N1 txn=T9 order=X
// amount=1500 EUR".
std::string Describe(const UnmatchedPayment& p) {
  return "notice=" + p.noticeId + " txn=" + p.txn + " order=" + p.orderNumber + " amount=" + std::to_string(p.amount) +
         " " + p.currency;
}
}  // namespace

// Any value outside the four known results gives "?".
const char* CreditResultName(CreditResult result) {
  switch (result) {
    case CreditResult::Credited:
      return "credited";
    case CreditResult::AlreadyCredited:
      return "already_credited";
    case CreditResult::NoPayment:
      return "no_payment";
    case CreditResult::NoUser:
      return "no_user";
  }
  return "?";
}

// Returns false when the insert changes no row, which includes a duplicate that ON CONFLICT skips;
// in that case no audit entry is written and nothing is committed.
bool Store::RecordUnmatched(const UnmatchedPayment& p) {
  auto c = m_db->Acquire();
  Transaction tx(*c);
  // A receivedAt of 0 means the caller gave no time, so the store's clock is used; the audit entry
  // gets the same time.
  int64_t now = p.receivedAt ? p.receivedAt : m_clock();
  if (c->Exec("INSERT INTO unmatched_payments(provider, notice_id, txn, order_number, amount, currency, why, "
              "received_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
              {p.provider, p.noticeId, p.txn, p.orderNumber, p.amount, p.currency, p.why, now}) != 1) {
    return false;
  }
  AuditEntry e;
  e.at = now;
  e.actor = p.provider;
  e.action = "payment_unmatched";
  e.before = Describe(p);
  e.after = p.why;
  // The audit goes through the same connection and transaction, so the payment row and its audit
  // entry become visible together or not at all.
  AuditIn(*c, e);
  tx.Commit();
  return true;
}

// Newest first by id, at most `limit` rows; a limit of 0 gives an empty list.
std::vector<UnmatchedPayment> Store::ListUnmatched(size_t limit) {
  auto c = m_db->Acquire();
  std::vector<UnmatchedPayment> list;
  for (const SqlRow& r :
       c->Query(std::string("SELECT ") + kColumns + " FROM unmatched_payments ORDER BY id DESC LIMIT ?",
                {static_cast<int64_t>(limit)})) {
    list.push_back(ReadUnmatched(r));
  }
  return list;
}

// The steps run in a fixed order: lock the payment, check it, lock the user, create and pay an
// order, mark the payment, audit, commit. `creditedSerial` is optional and is written only after
// the commit.
CreditResult Store::CreditUnmatched(int64_t id, int64_t userId, int plan, const Actor& actor, int64_t* creditedSerial) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Transaction tx(*c);
  // The payment's row is locked first: a second credit, from any instance,
  // waits here and then finds it credited.
  SqlRows rows =
      c->Query(std::string("SELECT ") + kColumns + " FROM unmatched_payments WHERE id = ?" + c->ForUpdate(), {id});
  if (rows.empty()) return CreditResult::NoPayment;
  UnmatchedPayment p = ReadUnmatched(rows[0]);
  if (p.creditedAt) return CreditResult::AlreadyCredited;
  // The user row is locked as well, so the user exists for the rest of the transaction.
  if (c->Query(std::string("SELECT 1 FROM users WHERE id = ?") + c->ForUpdate(), {userId}).empty()) {
    return CreditResult::NoUser;
  }
  // An order of the user's own, paid at once under the pay-once rule: the
  // membership, revenue and audit views see it as any other payment.
  int64_t value = RandomValue(40) | (int64_t{1} << 40);
  int64_t serial =
      c->Query("INSERT INTO orders(user_id, value, created_at) VALUES(?, ?, ?) RETURNING serial", {userId, value, now})
          .at(0)
          .Int(0);
  if (serial > kMaxOrderSerial) throw DbError("order serial numbers exhausted");  // rolls the insert back
  if (PayLocked(*c, serial, plan, value, std::nullopt, false) != PayResult::Paid) {
    throw DbError("a new order could not be paid");  // rolls back: nothing is credited
  }
  // The credited_at IS NULL condition guards the update on its own; one changed row is the only
  // case that counts as a credit.
  if (c->Exec("UPDATE unmatched_payments SET credited_at = ?, credited_user = ?, credited_serial = ?, credited_by = ? "
              "WHERE id = ? AND credited_at IS NULL",
              {now, userId, serial, actor.name, id}) != 1) {
    return CreditResult::AlreadyCredited;  // rolled back
  }
  AuditEntry e;
  e.at = now;
  e.actor = actor.name;
  e.action = "credit_unmatched";
  e.userId = userId;
  e.orderSerial = serial;
  e.before = "unmatched=" + std::to_string(id) + " " + Describe(p);
  // Only plan 1 is audited as "1"; every other plan is written as "0".
  e.after = std::string("plan=") + (plan == 1 ? "1" : "0");
  e.reason = actor.reason;
  AuditIn(*c, e);
  tx.Commit();
  if (creditedSerial) *creditedSerial = serial;
  return CreditResult::Credited;
}

}  // namespace vsrv
