#include "server/Store.h"

namespace vsrv {

int Store::PurgeEndedListens(int64_t keepSeconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t before = m_clock() - keepSeconds;
  // A listen ends when it hands out its login (state 2, at polled_at), when
  // nobody polled it for listenIdle, or listenMax after it was opened.
  m_db.Prepare("DELETE FROM listens WHERE (state = 2 AND polled_at < ?) OR polled_at < ? OR created_at < ?")
      .Bind(1, before)
      .Bind(2, before - m_settings.listenIdle)
      .Bind(3, before - m_settings.listenMax)
      .Run();
  return m_db.Changes();
}

int Store::PurgeStaleOrders(int64_t keepSeconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An unpaid order is offered again for orderReuse; after that only a late
  // payment could still name it, which `keepSeconds` leaves room for.
  m_db.Prepare("DELETE FROM orders WHERE paid_at IS NULL AND created_at < ?")
      .Bind(1, m_clock() - m_settings.orderReuse - keepSeconds)
      .Run();
  return m_db.Changes();
}

int64_t Store::CountListens() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT COUNT(*) FROM listens");
  return s.Step() ? s.Int(0) : 0;
}

}  // namespace vsrv
