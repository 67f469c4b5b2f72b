#include "channel/WireFormat.h"
#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

namespace {
constexpr int64_t kListenWaiting = 0, kListenConfirmed = 1, kListenDelivered = 2;
// Polls refresh the idle clock, but only this often, so that a polling client
// does not cost a disk write every few seconds.
constexpr int64_t kPollRefresh = 15;
}  // namespace

bool Store::ListenAlive(int64_t createdAt, int64_t polledAt, int64_t now) const {
  return now - createdAt < m_settings.listenMax && now - polledAt < m_settings.listenIdle;
}

ListenTicket Store::OpenListen(int32_t appId, int32_t source) {
  auto c = m_db->Acquire();
  ListenTicket ticket;
  ticket.code = RandomText(sizeof(wire::QRSLsnReply::listenCode));  // raw: the code fills its field
  int64_t now = m_clock();
  // Tags are unique; a collision of 18 random characters is practically
  // impossible, but retrying costs nothing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ticket.tag = RandomText(sizeof(wire::QRSLsnReply::listenTag));
    SqlRows rows = c->Query(
        "INSERT INTO listens(code_hash, tag, app_id, source, created_at, polled_at) VALUES(?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(tag) DO NOTHING RETURNING id",
        {SecretDigest(ticket.code), ticket.tag, appId, source, now, now});
    if (!rows.empty()) {
      ticket.id = rows[0].Int(0);
      return ticket;
    }
  }
  throw DbError("no free listen tag");
}

ListenPoll Store::PollListen(int64_t listenId, const std::string& code) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  SqlRows rows = c->Query("SELECT code_hash, created_at, polled_at, state FROM listens WHERE id = ?", {listenId});
  if (rows.empty()) return {ListenState::Unknown, {}};
  const SqlRow& r = rows[0];
  // A wrong code looks exactly like a listen that does not exist.
  if (!SameBytes(r.Blob(0), SecretDigest(code))) return {ListenState::Unknown, {}};
  int64_t createdAt = r.Int(1), polledAt = r.Int(2), state = r.Int(3);
  if (state == kListenDelivered || !ListenAlive(createdAt, polledAt, now)) return {ListenState::Expired, {}};
  if (state == kListenWaiting) {
    // The first poll is always recorded: a listen never polled is the first
    // to go when the table is full.
    bool first = polledAt == createdAt && now > createdAt;
    if (first || now - polledAt >= kPollRefresh)
      c->Exec("UPDATE listens SET polled_at = ? WHERE id = ?", {now, listenId});
    return {ListenState::Waiting, {}};
  }
  // Confirmed: hand out a login exactly once. Only the poll whose update
  // moves the listen on gets it; a concurrent poll (this or another
  // instance) waits for that transaction and then changes nothing.
  Transaction tx(*c);
  SqlRows won = c->Query("UPDATE listens SET state = ?, polled_at = ? WHERE id = ? AND state = ? RETURNING user_id",
                         {kListenDelivered, now, listenId, kListenConfirmed});
  if (won.empty() || won[0].IsNull(0)) return {ListenState::Expired, {}};
  ListenPoll poll{ListenState::Confirmed, InsertSession(*c, won[0].Int(0))};
  tx.Commit();
  return poll;
}

ConfirmResult Store::ConfirmListen(int64_t listenId, std::optional<int64_t> userId, int64_t* confirmedUser) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Transaction tx(*c);
  // Locked, so that two confirmations (the operator and a demo instance,
  // or two instances) take turns and the second finds it confirmed.
  SqlRows listen = c->Query(
      std::string("SELECT created_at, polled_at, state FROM listens WHERE id = ?") + c->ForUpdate(), {listenId});
  if (listen.empty()) return ConfirmResult::NoListen;
  if (listen[0].Int(2) != kListenWaiting || !ListenAlive(listen[0].Int(0), listen[0].Int(1), now)) {
    return ConfirmResult::NotWaiting;
  }
  if (userId) {
    if (c->Query("SELECT 1 FROM users WHERE id = ?", {*userId}).empty()) return ConfirmResult::NoUser;
  } else {
    userId = c->Query("INSERT INTO users(created_at) VALUES(?) RETURNING id", {now}).at(0).Int(0);
  }
  c->Exec("UPDATE listens SET state = ?, user_id = ? WHERE id = ?", {kListenConfirmed, *userId, listenId});
  tx.Commit();
  if (confirmedUser) *confirmedUser = *userId;
  return ConfirmResult::Confirmed;
}

std::optional<int64_t> Store::FindListenByTag(const std::string& tag) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT id FROM listens WHERE tag = ?", {tag});
  if (rows.empty()) return std::nullopt;
  return rows[0].Int(0);
}

ListenState Store::InspectListen(const std::string& tag, int64_t listenId, const std::string& code, int64_t* appId) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  SqlRows rows =
      c->Query("SELECT code_hash, tag, app_id, created_at, polled_at, state FROM listens WHERE id = ?", {listenId});
  if (rows.empty()) return ListenState::Unknown;
  const SqlRow& r = rows[0];
  bool codeRight = SameBytes(r.Blob(0), SecretDigest(code));
  if (!codeRight || r.Text(1) != tag) return ListenState::Unknown;
  *appId = r.Int(2);
  if (r.Int(5) != kListenWaiting || !ListenAlive(r.Int(3), r.Int(4), now)) return ListenState::Expired;
  return ListenState::Waiting;
}

std::vector<int64_t> Store::WaitingListensOlderThan(int64_t seconds) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  std::vector<int64_t> ids;
  for (const SqlRow& r : c->Query("SELECT id, created_at, polled_at FROM listens WHERE state = ? AND created_at <= ?",
                                  {kListenWaiting, now - seconds})) {
    if (ListenAlive(r.Int(1), r.Int(2), now)) ids.push_back(r.Int(0));
  }
  return ids;
}

}  // namespace vsrv
