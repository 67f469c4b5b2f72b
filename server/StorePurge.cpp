#include "server/Store.h"

namespace vsrv {

// Every purge below deletes by the calendar's time; none runs while the wall
// clock stands off it (ClockJump): a clock that jumped ahead would take
// live sessions and orders that may still be paid with it.

int Store::PurgeEndedListens(int64_t keepSeconds) {
  if (ClockJump() != 0) return 0;
  auto c = m_db->Acquire();
  int64_t before = m_clock() - keepSeconds;
  // A listen ends when it hands out its login (state 2, at polled_at), when
  // nobody polled it for listenIdle, or listenMax after it was opened.
  return static_cast<int>(
      c->Exec("DELETE FROM listens WHERE (state = 2 AND polled_at < ?) OR polled_at < ? OR created_at < ?",
              {before, before - m_settings.listenIdle, before - m_settings.listenMax}));
}

int Store::PurgeStaleOrders(int64_t keepSeconds) {
  if (ClockJump() != 0) return 0;
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  // An unpaid order is offered again for orderReuse; after that only a late
  // payment could still name it, which `keepSeconds` leaves room for. One
  // whose buyer went to a checkout stays while that provider may still
  // report the payment, however long that is.
  return static_cast<int>(
      c->Exec("DELETE FROM orders WHERE paid_at IS NULL AND created_at < ? AND (pay_until IS NULL OR pay_until < ?)",
              {now - m_settings.orderReuse - keepSeconds, now}));
}

void Store::NoteCheckout(int64_t serial, int64_t windowSeconds) {
  auto c = m_db->Acquire();
  int64_t until = m_clock() + windowSeconds;
  c->Exec(
      "UPDATE orders SET pay_until = ? WHERE serial = ? AND paid_at IS NULL AND (pay_until IS NULL OR pay_until < ?)",
      {until, serial, until});
}

int Store::EvictUnpolledListens(int count) {
  auto c = m_db->Acquire();
  return static_cast<int>(
      c->Exec("DELETE FROM listens WHERE id IN (SELECT id FROM listens WHERE state = 0 AND polled_at = created_at "
              "ORDER BY created_at, id LIMIT ?)",
              {int64_t{count}}));
}

int64_t Store::CountListens() {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT COUNT(*) FROM listens");
  return rows.empty() ? 0 : rows[0].Int(0);
}

}  // namespace vsrv
