#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

namespace {
enum : int64_t { kListenWaiting = 0, kListenConfirmed = 1, kListenDelivered = 2 };
// Polls refresh the idle clock, but only this often, so that a polling client
// does not cost a disk write every few seconds.
constexpr int64_t kPollRefresh = 15;
}  // namespace

bool Store::ListenAlive(int64_t createdAt, int64_t polledAt, int64_t now) const {
  return now - createdAt < m_settings.listenMax && now - polledAt < m_settings.listenIdle;
}

ListenTicket Store::OpenListen(int32_t appId, int32_t source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ListenTicket ticket;
  ticket.code = RandomText(8);
  int64_t now = m_clock();
  // Tags are unique; a collision of 18 random characters is practically
  // impossible, but retrying costs nothing.
  for (int attempt = 0;; ++attempt) {
    ticket.tag = RandomText(18);
    Stmt s = m_db.Prepare(
        "INSERT INTO listens(code_hash, tag, app_id, source, created_at, polled_at) VALUES(?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(tag) DO NOTHING");
    s.Bind(1, SecretDigest(ticket.code)).Bind(2, ticket.tag).Bind(3, appId).Bind(4, source).Bind(5, now).Bind(6, now);
    s.Run();
    if (m_db.Changes() == 1 || attempt >= 3) break;
  }
  ticket.id = m_db.LastInsertId();
  return ticket;
}

ListenPoll Store::PollListen(int64_t listenId, const std::string& code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  Bytes codeHash;
  int64_t createdAt = 0, polledAt = 0, state = 0, userId = 0;
  {
    Stmt s = m_db.Prepare("SELECT code_hash, created_at, polled_at, state, user_id FROM listens WHERE id = ?");
    s.Bind(1, listenId);
    if (!s.Step()) return {ListenState::Unknown, {}};
    codeHash = s.Blob(0);
    createdAt = s.Int(1);
    polledAt = s.Int(2);
    state = s.Int(3);
    userId = s.IsNull(4) ? 0 : s.Int(4);
  }
  // A wrong code looks exactly like a listen that does not exist.
  if (!SameBytes(codeHash, SecretDigest(code))) return {ListenState::Unknown, {}};
  if (state == kListenDelivered || !ListenAlive(createdAt, polledAt, now)) return {ListenState::Expired, {}};
  if (state == kListenWaiting) {
    if (now - polledAt >= kPollRefresh) {
      m_db.Prepare("UPDATE listens SET polled_at = ? WHERE id = ?").Bind(1, now).Bind(2, listenId).Run();
    }
    return {ListenState::Waiting, {}};
  }
  // Confirmed: hand out a login exactly once.
  Transaction tx(m_db);
  ListenPoll poll{ListenState::Confirmed, OpenSessionLocked(userId)};
  m_db.Prepare("UPDATE listens SET state = ?, polled_at = ? WHERE id = ?")
      .Bind(1, kListenDelivered)
      .Bind(2, now)
      .Bind(3, listenId)
      .Run();
  tx.Commit();
  return poll;
}

ConfirmResult Store::ConfirmListen(int64_t listenId, std::optional<int64_t> userId, int64_t* confirmedUser) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  Transaction tx(m_db);
  {
    Stmt s = m_db.Prepare("SELECT created_at, polled_at, state FROM listens WHERE id = ?");
    s.Bind(1, listenId);
    if (!s.Step()) return ConfirmResult::NoListen;
    if (s.Int(2) != kListenWaiting || !ListenAlive(s.Int(0), s.Int(1), now)) return ConfirmResult::NotWaiting;
  }
  if (userId) {
    Stmt s = m_db.Prepare("SELECT 1 FROM users WHERE id = ?");
    s.Bind(1, *userId);
    if (!s.Step()) return ConfirmResult::NoUser;
  } else {
    m_db.Prepare("INSERT INTO users(created_at) VALUES(?)").Bind(1, now).Run();
    userId = m_db.LastInsertId();
  }
  m_db.Prepare("UPDATE listens SET state = ?, user_id = ? WHERE id = ?")
      .Bind(1, kListenConfirmed)
      .Bind(2, *userId)
      .Bind(3, listenId)
      .Run();
  tx.Commit();
  if (confirmedUser) *confirmedUser = *userId;
  return ConfirmResult::Confirmed;
}

std::optional<int64_t> Store::FindListenByTag(const std::string& tag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT id FROM listens WHERE tag = ?");
  s.Bind(1, tag);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

std::vector<int64_t> Store::WaitingListensOlderThan(int64_t seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  std::vector<int64_t> ids;
  Stmt s = m_db.Prepare("SELECT id, created_at, polled_at FROM listens WHERE state = ? AND created_at <= ?");
  s.Bind(1, kListenWaiting).Bind(2, now - seconds);
  while (s.Step()) {
    if (ListenAlive(s.Int(1), s.Int(2), now)) ids.push_back(s.Int(0));
  }
  return ids;
}

}  // namespace vsrv
