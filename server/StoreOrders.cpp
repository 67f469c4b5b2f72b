#include <algorithm>
#include <limits>

#include "server/Calendar.h"
#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

namespace {
Prices ReadPrices(Connection& c) {
  Prices p;
  SqlRows rows = c.Query("SELECT monthly, yearly FROM prices WHERE id = 1");
  if (!rows.empty()) {
    p.monthly = static_cast<int32_t>(rows[0].Int(0));
    p.yearly = static_cast<int32_t>(rows[0].Int(1));
  }
  return p;
}
}  // namespace

Prices Store::GetPrices() {
  auto c = m_db->Acquire();
  return ReadPrices(*c);
}

void Store::SetPrices(const Prices& prices) {
  auto c = m_db->Acquire();
  c->Exec(
      "INSERT INTO prices(id, monthly, yearly) VALUES(1, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET monthly = excluded.monthly, yearly = excluded.yearly",
      {prices.monthly, prices.yearly});
}

Offer Store::OfferFor(int64_t userId) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Offer offer;
  offer.prices = ReadPrices(*c);
  Transaction tx(*c);
  // Locking the user's row makes concurrent offers for one user (from any
  // instance) take turns, so the second finds the first one's order.
  if (c->Query(std::string("SELECT 1 FROM users WHERE id = ?") + c->ForUpdate(), {userId}).empty()) return offer;
  // The same open order is offered again for a while, so that asking
  // repeatedly (the request carries no token) cannot pile up orders.
  SqlRows open = c->Query(
      "SELECT serial, value FROM orders WHERE user_id = ? AND paid_at IS NULL AND created_at > ? "
      "ORDER BY serial DESC LIMIT 1",
      {userId, now - m_settings.orderReuse});
  if (!open.empty()) {
    offer.serial = open[0].Int(0);
    offer.value = open[0].Int(1);
    return offer;
  }
  int64_t value = RandomValue(40) | (int64_t{1} << 40);  // always 11 hexadecimal digits
  int64_t serial =
      c->Query("INSERT INTO orders(user_id, value, created_at) VALUES(?, ?, ?) RETURNING serial", {userId, value, now})
          .at(0)
          .Int(0);
  if (serial > kMaxOrderSerial) throw DbError("order serial numbers exhausted");  // rolls the insert back
  tx.Commit();
  offer.serial = serial;
  offer.value = value;
  return offer;
}

OrderState Store::OrderStateOf(int64_t serial) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT paid_at FROM orders WHERE serial = ?", {serial});
  if (rows.empty()) return OrderState::Unknown;
  return rows[0].IsNull(0) ? OrderState::Open : OrderState::Paid;
}

PayResult Store::PayOrder(int64_t serial, int plan, std::optional<int64_t> expectedValue) {
  auto c = m_db->Acquire();
  Transaction tx(*c);
  PayResult result = PayLocked(*c, serial, plan, expectedValue, std::nullopt, false);
  if (result == PayResult::Paid) tx.Commit();
  return result;
}

NoticeResult Store::PayByNotice(const PaymentNotice& n) {
  auto c = m_db->Acquire();
  NoticeResult result = NoticeResult::NoOrder;
  std::optional<int64_t> userId;
  AuditEntry e;
  {
    Transaction tx(*c);
    SqlRows owner = c->Query("SELECT user_id FROM orders WHERE serial = ?", {n.serial});
    if (!owner.empty()) userId = owner[0].Int(0);
    // The id goes in first: a second delivery of the same notification, from
    // any instance, waits on the key and then finds it taken.
    if (c->Exec("INSERT INTO payment_notices(provider, notice_id, serial, txn, amount, currency, sandbox, received_at) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                {n.provider, n.noticeId, n.serial, n.txn, n.amount, n.currency, int64_t{n.sandbox ? 1 : 0},
                 m_clock()}) != 1) {
      // The same id for another order or amount is no repeat of the first.
      SqlRows first = c->Query("SELECT serial, amount FROM payment_notices WHERE provider = ? AND notice_id = ?",
                               {n.provider, n.noticeId});
      bool same = !first.empty() && first[0].Int(0) == n.serial && first[0].Int(1) == n.amount;
      result = same ? NoticeResult::Duplicate : NoticeResult::Conflict;
    } else {
      switch (PayLocked(*c, n.serial, n.plan, n.value, n.amount, n.sandbox)) {
        case PayResult::Paid:
          result = NoticeResult::Paid;
          break;
        case PayResult::AlreadyPaid:
          result = NoticeResult::AlreadyPaid;  // the id stays known; the order is not paid twice
          break;
        case PayResult::NoOrder:
          result = NoticeResult::NoOrder;
          break;
        case PayResult::ValueMismatch:
          result = NoticeResult::ValueMismatch;
          break;
        case PayResult::AmountMismatch:
          result = NoticeResult::AmountMismatch;
          break;
      }
    }
    bool keep = result == NoticeResult::Paid || result == NoticeResult::AlreadyPaid;
    e.at = m_clock();
    e.actor = n.provider;
    e.action = "payment_notice";
    e.userId = userId;
    e.orderSerial = n.serial;
    e.before = "notice=" + n.noticeId + " txn=" + n.txn + " amount=" + std::to_string(n.amount) + " " + n.currency +
               (n.sandbox ? " sandbox" : "");
    e.after = NoticeResultName(result);
    // A notification taken in is recorded with it; a refused one changes
    // nothing, so its record is written on its own once that is undone.
    if (keep) {
      AuditIn(*c, e);
      tx.Commit();
      return result;
    }
  }  // rolled back
  // A refused sandbox payment is a test anyone may run with the checkout's
  // link: its log line (filtered) tells of it, an audit row would let
  // anyone fill the audit log.
  if (!n.sandbox) AuditIn(*c, e);
  return result;
}

const char* NoticeResultName(NoticeResult result) {
  switch (result) {
    case NoticeResult::Paid:
      return "paid";
    case NoticeResult::AlreadyPaid:
      return "already_paid";
    case NoticeResult::Duplicate:
      return "duplicate";
    case NoticeResult::Conflict:
      return "conflict";
    case NoticeResult::NoOrder:
      return "no_order";
    case NoticeResult::ValueMismatch:
      return "value_mismatch";
    case NoticeResult::AmountMismatch:
      return "amount_mismatch";
  }
  return "?";
}

std::optional<Store::OrderView> Store::FindOrder(int64_t serial) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT value, paid_at, created_at FROM orders WHERE serial = ?", {serial});
  if (rows.empty()) return std::nullopt;
  OrderView view;
  view.value = rows[0].Int(0);
  view.paid = !rows[0].IsNull(1);
  // An order is shown as long as it may still be on a client's screen.
  view.offered = !view.paid && rows[0].Int(2) > m_clock() - std::max<int64_t>(m_settings.orderReuse, 3600);
  return view;
}

std::optional<bool> Store::OrderSandbox(int64_t serial) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT sandbox FROM orders WHERE serial = ?", {serial});
  if (rows.empty()) return std::nullopt;
  return rows[0].Int(0) != 0;
}

PayResult Store::PayLocked(Connection& c, int64_t serial, int plan, std::optional<int64_t> expectedValue,
                           std::optional<int64_t> expectedAmount, bool sandbox) {
  int64_t now = m_clock();
  // The order's row lock makes a second payment of the same order, from
  // any instance, wait for the first and then find it paid.
  SqlRows order =
      c.Query(std::string("SELECT user_id, value, paid_at FROM orders WHERE serial = ?") + c.ForUpdate(), {serial});
  if (order.empty()) return PayResult::NoOrder;
  if (expectedValue && *expectedValue != order[0].Int(1)) return PayResult::ValueMismatch;
  if (!order[0].IsNull(2)) return PayResult::AlreadyPaid;
  int64_t userId = order[0].Int(0);
  Prices prices = ReadPrices(c);
  int64_t amount = plan == 1 ? prices.yearly : prices.monthly;
  if (expectedAmount && *expectedAmount != amount) return PayResult::AmountMismatch;
  if (c.Exec("UPDATE orders SET paid_at = ?, plan = ?, amount = ?, sandbox = ? WHERE serial = ? AND paid_at IS NULL",
             {now, plan, amount, int64_t{sandbox ? 1 : 0}, serial}) != 1) {
    return PayResult::AlreadyPaid;
  }
  // The user's row is locked too: two different orders of one user paid at
  // once must both extend the membership, not overwrite each other.
  Membership m = MembershipOf(c, userId, true).value_or(Membership{});
  // A running membership is extended from its end; a lapsed one starts anew.
  bool running = m.end > now;
  int64_t from = running ? m.end : now;
  int64_t end = AddMonths(from, plan == 1 ? 12 : 1);
  int64_t start = running && m.start ? *m.start : now;
  c.Exec("UPDATE users SET vip_start = ?, vip_end = ? WHERE id = ?", {start, end, userId});
  return PayResult::Paid;
}

std::vector<int64_t> Store::OpenOrdersOlderThan(int64_t seconds) {
  auto c = m_db->Acquire();
  std::vector<int64_t> serials;
  for (const SqlRow& r : c->Query("SELECT serial FROM orders WHERE paid_at IS NULL AND created_at <= ? ORDER BY serial",
                                  {m_clock() - seconds})) {
    serials.push_back(r.Int(0));
  }
  return serials;
}

}  // namespace vsrv
