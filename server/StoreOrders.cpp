#include <algorithm>
#include <limits>

#include "server/Calendar.h"
#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

Prices Store::GetPrices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT monthly, yearly FROM prices WHERE id = 1");
  Prices p;
  if (s.Step()) {
    p.monthly = static_cast<int32_t>(s.Int(0));
    p.yearly = static_cast<int32_t>(s.Int(1));
  }
  return p;
}

void Store::SetPrices(const Prices& prices) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db.Prepare(
         "INSERT INTO prices(id, monthly, yearly) VALUES(1, ?, ?) "
         "ON CONFLICT(id) DO UPDATE SET monthly = excluded.monthly, yearly = excluded.yearly")
      .Bind(1, prices.monthly)
      .Bind(2, prices.yearly)
      .Run();
}

Offer Store::OfferFor(int64_t userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  Offer offer;
  {
    Stmt s = m_db.Prepare("SELECT monthly, yearly FROM prices WHERE id = 1");
    if (s.Step()) {
      offer.prices.monthly = static_cast<int32_t>(s.Int(0));
      offer.prices.yearly = static_cast<int32_t>(s.Int(1));
    }
  }
  Transaction tx(m_db);
  {
    Stmt s = m_db.Prepare("SELECT 1 FROM users WHERE id = ?");
    s.Bind(1, userId);
    if (!s.Step()) return offer;
  }
  // The same open order is offered again for a while, so that asking
  // repeatedly (the request carries no token) cannot pile up orders.
  {
    Stmt s = m_db.Prepare(
        "SELECT serial, value FROM orders WHERE user_id = ? AND paid_at IS NULL AND created_at > ? "
        "ORDER BY serial DESC LIMIT 1");
    s.Bind(1, userId).Bind(2, now - m_settings.orderReuse);
    if (s.Step()) {
      offer.serial = s.Int(0);
      offer.value = s.Int(1);
      return offer;
    }
  }
  int64_t value = RandomValue(40) | (int64_t{1} << 40);  // always 11 hexadecimal digits
  m_db.Prepare("INSERT INTO orders(user_id, value, created_at) VALUES(?, ?, ?)")
      .Bind(1, userId)
      .Bind(2, value)
      .Bind(3, now)
      .Run();
  int64_t serial = m_db.LastInsertId();
  if (serial > kMaxOrderSerial) {
    throw DbError("order serial numbers exhausted", SQLITE_FULL);  // rolls the insert back
  }
  tx.Commit();
  offer.serial = serial;
  offer.value = value;
  return offer;
}

OrderState Store::OrderStateOf(int64_t serial) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT paid_at FROM orders WHERE serial = ?");
  s.Bind(1, serial);
  if (!s.Step()) return OrderState::Unknown;
  return s.IsNull(0) ? OrderState::Open : OrderState::Paid;
}

PayResult Store::PayOrder(int64_t serial, int plan, std::optional<int64_t> expectedValue) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  Transaction tx(m_db);
  int64_t userId = 0;
  {
    Stmt s = m_db.Prepare("SELECT user_id, value, paid_at FROM orders WHERE serial = ?");
    s.Bind(1, serial);
    if (!s.Step()) return PayResult::NoOrder;
    if (expectedValue && *expectedValue != s.Int(1)) return PayResult::ValueMismatch;
    if (!s.IsNull(2)) return PayResult::AlreadyPaid;
    userId = s.Int(0);
  }
  int64_t amount = 0;
  {
    Stmt s = m_db.Prepare("SELECT monthly, yearly FROM prices WHERE id = 1");
    if (s.Step()) amount = s.Int(plan == 1 ? 1 : 0);
  }
  m_db.Prepare("UPDATE orders SET paid_at = ?, plan = ?, amount = ? WHERE serial = ? AND paid_at IS NULL")
      .Bind(1, now)
      .Bind(2, plan)
      .Bind(3, amount)
      .Bind(4, serial)
      .Run();
  Membership m = MembershipOf(userId).value_or(Membership{});
  // A running membership is extended from its end; a lapsed one starts anew.
  bool running = m.end > now;
  int64_t from = running ? m.end : now;
  int64_t end = AddMonths(from, plan == 1 ? 12 : 1);
  int64_t start = running && m.start ? *m.start : now;
  m_db.Prepare("UPDATE users SET vip_start = ?, vip_end = ? WHERE id = ?")
      .Bind(1, start)
      .Bind(2, end)
      .Bind(3, userId)
      .Run();
  tx.Commit();
  return PayResult::Paid;
}

std::vector<int64_t> Store::OpenOrdersOlderThan(int64_t seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<int64_t> serials;
  Stmt s = m_db.Prepare("SELECT serial FROM orders WHERE paid_at IS NULL AND created_at <= ? ORDER BY serial");
  s.Bind(1, m_clock() - seconds);
  while (s.Step()) serials.push_back(s.Int(0));
  return serials;
}

}  // namespace vsrv
