#include "channel/WireFormat.h"
#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

std::optional<int64_t> Store::CreateUser(const std::string& name, const std::string& inviter,
                                         const std::string& pwhash) {
  auto c = m_db->Acquire();
  // The unique name decides between instances registering the same name at
  // once: the second insert does nothing and returns no row.
  SqlRows rows = c->Query(
      "INSERT INTO users(name, pwhash, inviter, created_at) VALUES(?, ?, ?, ?) ON CONFLICT(name) DO NOTHING "
      "RETURNING id",
      {SqlValue::Blob(name), pwhash, SqlValue::Blob(inviter), m_clock()});
  if (rows.empty()) return std::nullopt;
  return rows[0].Int(0);
}

int64_t Store::CreateNamelessUser() {
  auto c = m_db->Acquire();
  return c->Query("INSERT INTO users(created_at) VALUES(?) RETURNING id", {m_clock()}).at(0).Int(0);
}

std::optional<Store::Credentials> Store::FindCredentials(const std::string& name) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT id, pwhash FROM users WHERE name = ? AND pwhash IS NOT NULL", {SqlValue::Blob(name)});
  if (rows.empty()) return std::nullopt;
  return Credentials{rows[0].Int(0), rows[0].Text(1)};
}

std::optional<int64_t> Store::FindUserByName(const std::string& name) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT id FROM users WHERE name = ?", {SqlValue::Blob(name)});
  if (rows.empty()) return std::nullopt;
  return rows[0].Int(0);
}

bool Store::UserExists(int64_t userId) {
  auto c = m_db->Acquire();
  return !c->Query("SELECT 1 FROM users WHERE id = ?", {userId}).empty();
}

void Store::ReplacePasswordHash(int64_t userId, const std::string& pwhash) {
  auto c = m_db->Acquire();
  c->Exec("UPDATE users SET pwhash = ? WHERE id = ?", {pwhash, userId});
}

bool Store::KnownSignIn(int64_t userId, const std::string& addressKey) {
  auto c = m_db->Acquire();
  return !c->Query("SELECT 1 FROM known_signins WHERE user_id = ? AND address = ? AND last_at >= ?",
                   {userId, SqlValue::Blob(addressKey), m_clock() - kKnownSignInSeconds})
              .empty();
}

void Store::RememberSignIn(int64_t userId, const std::string& addressKey) {
  auto c = m_db->Acquire();
  c->Exec(
      "INSERT INTO known_signins(user_id, address, last_at) VALUES(?, ?, ?) "
      "ON CONFLICT(user_id, address) DO UPDATE SET last_at = excluded.last_at",
      {userId, SqlValue::Blob(addressKey), m_clock()});
}

NewSession Store::OpenSession(int64_t userId) {
  auto c = m_db->Acquire();
  // The new session and the cap on the user's sessions together, or neither.
  Transaction tx(*c);
  NewSession session = InsertSession(*c, userId);
  tx.Commit();
  return session;
}

NewSession Store::InsertSession(Connection& c, int64_t userId) {
  NewSession session;
  session.userId = userId;
  session.token = RandomText(sizeof(wire::LoginUPOkReply::token));  // fills the field, no terminator
  int64_t now = m_clock();
  int64_t id = c.Query(
                    "INSERT INTO sessions(user_id, token_hash, created_at, expires_at) VALUES(?, ?, ?, ?) "
                    "RETURNING id",
                    {userId, SecretDigest(session.token), now, now + m_settings.tokenLifetime})
                   .at(0)
                   .Int(0);
  if (m_settings.maxSessionsPerUser > 0) {
    // Sessions are 30-day rows that each right password adds: a user keeps
    // the newest few.
    c.Exec(
        "DELETE FROM sessions WHERE user_id = ? AND id NOT IN "
        "(SELECT id FROM sessions WHERE user_id = ? ORDER BY id DESC LIMIT ?)",
        {userId, userId, m_settings.maxSessionsPerUser});
  }
  session.mark = static_cast<int32_t>(id & 0x7FFFFFFF);
  session.userNumber = static_cast<int32_t>(kUserNumberBase + userId);
  return session;
}

std::optional<Membership> Store::MembershipOf(Connection& c, int64_t userId, bool forUpdate) {
  std::string sql = "SELECT vip_start, vip_end FROM users WHERE id = ?";
  if (forUpdate) sql += c.ForUpdate();
  SqlRows rows = c.Query(sql, {userId});
  if (rows.empty()) return std::nullopt;
  Membership m;
  m.start = rows[0].OptInt(0);
  m.end = rows[0].Int(1);
  return m;
}

std::optional<Membership> Store::MembershipByToken(int64_t userId, const std::string& token) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  // Sessions live only in the database, so a sign-in on one instance is
  // valid on every other at once, and a sign-out ends it everywhere.
  SqlRows rows = c->Query("SELECT id, expires_at FROM sessions WHERE token_hash = ? AND user_id = ?",
                          {SecretDigest(token), userId});
  if (rows.empty()) return std::nullopt;
  int64_t sessionId = rows[0].Int(0), expiresAt = rows[0].Int(1);
  if (expiresAt <= now) return std::nullopt;
  // A token in use stays valid; extend it only when half its lifetime has
  // passed, so that membership queries rarely write.
  if (expiresAt - now < m_settings.tokenLifetime / 2) {
    c->Exec("UPDATE sessions SET expires_at = ? WHERE id = ?", {now + m_settings.tokenLifetime, sessionId});
  }
  return MembershipOf(*c, userId);
}

void Store::CloseSession(int64_t userId, const std::string& token) {
  auto c = m_db->Acquire();
  c->Exec("DELETE FROM sessions WHERE token_hash = ? AND user_id = ?", {SecretDigest(token), userId});
}

}  // namespace vsrv
