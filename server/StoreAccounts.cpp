#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

namespace {
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

std::optional<int64_t> Store::CreateUser(const std::string& name, const std::string& inviter,
                                         const std::string& pwhash) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Transaction tx(m_db);
  Stmt s = m_db.Prepare(
      "INSERT INTO users(name, pwhash, inviter, created_at) VALUES(?, ?, ?, ?) ON CONFLICT(name) DO NOTHING");
  s.Bind(1, ToBytes(name)).Bind(2, pwhash).Bind(3, ToBytes(inviter)).Bind(4, m_clock()).Run();
  if (m_db.Changes() == 0) return std::nullopt;
  int64_t id = m_db.LastInsertId();
  tx.Commit();
  return id;
}

int64_t Store::CreateNamelessUser() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db.Prepare("INSERT INTO users(created_at) VALUES(?)").Bind(1, m_clock()).Run();
  return m_db.LastInsertId();
}

std::optional<Store::Credentials> Store::FindCredentials(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT id, pwhash FROM users WHERE name = ? AND pwhash IS NOT NULL");
  s.Bind(1, ToBytes(name));
  if (!s.Step()) return std::nullopt;
  return Credentials{s.Int(0), s.Text(1)};
}

std::optional<int64_t> Store::FindUserByName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT id FROM users WHERE name = ?");
  s.Bind(1, ToBytes(name));
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

bool Store::UserExists(int64_t userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT 1 FROM users WHERE id = ?");
  s.Bind(1, userId);
  return s.Step();
}

void Store::ReplacePasswordHash(int64_t userId, const std::string& pwhash) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db.Prepare("UPDATE users SET pwhash = ? WHERE id = ?").Bind(1, pwhash).Bind(2, userId).Run();
}

NewSession Store::OpenSession(int64_t userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return OpenSessionLocked(userId);
}

NewSession Store::OpenSessionLocked(int64_t userId) {
  NewSession session;
  session.userId = userId;
  session.token = RandomText(32);
  int64_t now = m_clock();
  m_db.Prepare("INSERT INTO sessions(user_id, token_hash, created_at, expires_at) VALUES(?, ?, ?, ?)")
      .Bind(1, userId)
      .Bind(2, SecretDigest(session.token))
      .Bind(3, now)
      .Bind(4, now + m_settings.tokenLifetime)
      .Run();
  session.mark = static_cast<int32_t>(m_db.LastInsertId() & 0x7FFFFFFF);
  session.userNumber = static_cast<int32_t>(kUserNumberBase + userId);
  return session;
}

std::optional<Membership> Store::MembershipOf(int64_t userId) {
  Stmt s = m_db.Prepare("SELECT vip_start, vip_end FROM users WHERE id = ?");
  s.Bind(1, userId);
  if (!s.Step()) return std::nullopt;
  Membership m;
  if (!s.IsNull(0)) m.start = s.Int(0);
  m.end = s.Int(1);
  return m;
}

std::optional<Membership> Store::MembershipByToken(int64_t userId, const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  int64_t sessionId = 0, expiresAt = 0;
  {
    Stmt s = m_db.Prepare("SELECT id, expires_at FROM sessions WHERE token_hash = ? AND user_id = ?");
    s.Bind(1, SecretDigest(token)).Bind(2, userId);
    if (!s.Step()) return std::nullopt;
    sessionId = s.Int(0);
    expiresAt = s.Int(1);
  }
  if (expiresAt <= now) return std::nullopt;
  // A token in use stays valid; extend it only when half its lifetime has
  // passed, so that membership queries rarely write.
  if (expiresAt - now < m_settings.tokenLifetime / 2) {
    m_db.Prepare("UPDATE sessions SET expires_at = ? WHERE id = ?")
        .Bind(1, now + m_settings.tokenLifetime)
        .Bind(2, sessionId)
        .Run();
  }
  return MembershipOf(userId);
}

void Store::CloseSession(int64_t userId, const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db.Prepare("DELETE FROM sessions WHERE token_hash = ? AND user_id = ?")
      .Bind(1, SecretDigest(token))
      .Bind(2, userId)
      .Run();
}

}  // namespace vsrv
