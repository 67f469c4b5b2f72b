#include "server/Store.h"

#include <chrono>

namespace vsrv {

int64_t SystemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Store::Store(const StoreSettings& settings, Clock clock)
    : m_settings(settings), m_clock(std::move(clock)), m_db(settings.path, settings.fullSync) {
  CreateSchema(settings);
}

void Store::CreateSchema(const StoreSettings& settings) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Transaction tx(m_db);
  m_db.Exec(R"sql(
    CREATE TABLE IF NOT EXISTS users(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      name BLOB UNIQUE,                 -- bytes as the client sent them; NULL for QR-only users
      pwhash TEXT,                      -- argon2id of the received digest; NULL for QR-only users
      inviter BLOB NOT NULL DEFAULT x'',
      created_at INTEGER NOT NULL,
      vip_start INTEGER,                -- NULL: never a member
      vip_end INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS sessions(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      user_id INTEGER NOT NULL REFERENCES users(id),
      token_hash BLOB NOT NULL UNIQUE,
      created_at INTEGER NOT NULL,
      expires_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS listens(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      code_hash BLOB NOT NULL,
      tag TEXT NOT NULL UNIQUE,
      app_id INTEGER NOT NULL,
      source INTEGER NOT NULL,
      created_at INTEGER NOT NULL,
      polled_at INTEGER NOT NULL,
      state INTEGER NOT NULL DEFAULT 0, -- 0 waiting, 1 confirmed, 2 login handed out
      user_id INTEGER REFERENCES users(id));
    CREATE TABLE IF NOT EXISTS orders(
      serial INTEGER PRIMARY KEY AUTOINCREMENT,
      user_id INTEGER NOT NULL REFERENCES users(id),
      value INTEGER NOT NULL,
      created_at INTEGER NOT NULL,
      paid_at INTEGER,
      plan INTEGER,
      amount INTEGER);
    CREATE INDEX IF NOT EXISTS orders_by_user ON orders(user_id, paid_at);
    CREATE TABLE IF NOT EXISTS prices(
      id INTEGER PRIMARY KEY CHECK (id = 1),
      monthly INTEGER NOT NULL,
      yearly INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS versions(
      app_id INTEGER PRIMARY KEY,
      min_version INTEGER NOT NULL,
      latest_version INTEGER NOT NULL);
  )sql");
  m_db.Prepare("INSERT OR IGNORE INTO prices(id, monthly, yearly) VALUES(1, ?, ?)")
      .Bind(1, settings.defaultMonthly)
      .Bind(2, settings.defaultYearly)
      .Run();
  tx.Commit();
}

VersionPair Store::VersionFor(int32_t appId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stmt s = m_db.Prepare("SELECT min_version, latest_version FROM versions WHERE app_id = ?");
  s.Bind(1, appId);
  VersionPair v;
  if (s.Step()) {
    v.minimum = static_cast<int32_t>(s.Int(0));
    v.latest = static_cast<int32_t>(s.Int(1));
  }
  return v;
}

void Store::SetVersion(int32_t appId, const VersionPair& versions) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db.Prepare(
         "INSERT INTO versions(app_id, min_version, latest_version) VALUES(?, ?, ?) "
         "ON CONFLICT(app_id) DO UPDATE SET min_version = excluded.min_version, "
         "latest_version = excluded.latest_version")
      .Bind(1, appId)
      .Bind(2, versions.minimum)
      .Bind(3, versions.latest)
      .Run();
}

std::vector<UserRow> Store::ListUsers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<UserRow> rows;
  Stmt s = m_db.Prepare("SELECT id, name, inviter, created_at, vip_start, vip_end FROM users ORDER BY id");
  while (s.Step()) {
    UserRow r;
    r.id = s.Int(0);
    if (!s.IsNull(1)) {
      Bytes b = s.Blob(1);
      r.name = std::string(b.begin(), b.end());
    }
    Bytes inviter = s.Blob(2);
    r.inviter.assign(inviter.begin(), inviter.end());
    r.createdAt = s.Int(3);
    if (!s.IsNull(4)) r.membership.start = s.Int(4);
    r.membership.end = s.Int(5);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<OrderRow> Store::ListOrders(bool openOnly) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<OrderRow> rows;
  Stmt s = m_db.Prepare(openOnly ? "SELECT serial, user_id, value, created_at, paid_at, plan, amount FROM orders "
                                  "WHERE paid_at IS NULL ORDER BY serial"
                                : "SELECT serial, user_id, value, created_at, paid_at, plan, amount FROM orders "
                                  "ORDER BY serial");
  while (s.Step()) {
    OrderRow r{s.Int(0), s.Int(1), s.Int(2), s.Int(3), {}, {}, {}};
    if (!s.IsNull(4)) r.paidAt = s.Int(4);
    if (!s.IsNull(5)) r.plan = s.Int(5);
    if (!s.IsNull(6)) r.amount = s.Int(6);
    rows.push_back(r);
  }
  return rows;
}

std::vector<ListenRow> Store::ListListens() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<ListenRow> rows;
  Stmt s =
      m_db.Prepare("SELECT id, tag, app_id, source, created_at, polled_at, state, user_id FROM listens ORDER BY id");
  while (s.Step()) {
    ListenRow r{s.Int(0), s.Text(1), s.Int(2), s.Int(3), s.Int(4), s.Int(5), s.Int(6), {}};
    if (!s.IsNull(7)) r.userId = s.Int(7);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<VersionRow> Store::ListVersions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<VersionRow> rows;
  Stmt s = m_db.Prepare("SELECT app_id, min_version, latest_version FROM versions ORDER BY app_id");
  while (s.Step()) {
    rows.push_back({s.Int(0), {static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2))}});
  }
  return rows;
}

int Store::Purge() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t now = m_clock();
  Transaction tx(m_db);
  m_db.Prepare("DELETE FROM sessions WHERE expires_at <= ?").Bind(1, now).Run();
  int removed = m_db.Changes();
  // A listen is dead at the latest listenMax after it was opened; keep it a
  // day longer so that the operator can still see what happened to it.
  m_db.Prepare("DELETE FROM listens WHERE created_at < ?").Bind(1, now - m_settings.listenMax - 86400).Run();
  removed += m_db.Changes();
  tx.Commit();
  return removed;
}

}  // namespace vsrv
