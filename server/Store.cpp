/*
 * Implements the Store's constructor, version lookups, the operator's listing queries and the
 * periodic purge, each borrowing a pooled connection for the duration of the call. The constructor
 * opens the database from the settings, migrates its schema using the clock's current time, then
 * seeds the price row once. The listing methods read query columns by position into the row
 * structs, so each SELECT's column order must match the struct's field order. Purge deletes in one
 * transaction, and does nothing while the wall clock stands off the calendar's time.
 */
#include "server/Store.h"

#include <chrono>

#include "server/CalendarClock.h"
#include "server/Migrations.h"

namespace vsrv {

int64_t SystemClock() { return SystemCalendar().Now(); }

int64_t SystemClockJump() { return SystemCalendar().Jump(); }

namespace {
// Copies only the database fields of StoreSettings; the token, listen and order lifetimes stay
// with the Store.
std::unique_ptr<Database> OpenFor(const StoreSettings& settings) {
  DatabaseSettings db;
  db.db = settings.db;
  db.fullSync = settings.fullSync;
  db.poolSize = settings.poolSize;
  db.statementTimeoutMs = settings.statementTimeoutMs;
  db.lockTimeoutMs = settings.lockTimeoutMs;
  return OpenDatabase(db);
}
}  // namespace

Store::Store(const StoreSettings& settings, Clock clock, Clock jump)
    : m_settings(settings), m_clock(std::move(clock)), m_jump(std::move(jump)), m_db(OpenFor(settings)) {
  // Migration must run before the seed insert so that the prices table exists.
  auto c = m_db->Acquire();
  Migrate(*c, m_clock());
  // ON CONFLICT DO NOTHING keeps prices an operator already set, so the defaults (1990 and 19900
  // unless configured) land only in a new database.
  c->Exec("INSERT INTO prices(id, monthly, yearly) VALUES(1, ?, ?) ON CONFLICT(id) DO NOTHING",
          {settings.defaultMonthly, settings.defaultYearly});
}

VersionPair Store::VersionFor(int32_t appId) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT min_version, latest_version FROM versions WHERE app_id = ?", {appId});
  VersionPair v;
  // An app without a versions row gets 0 for both minimum and latest.
  if (!rows.empty()) {
    v.minimum = static_cast<int32_t>(rows[0].Int(0));
    v.latest = static_cast<int32_t>(rows[0].Int(1));
  }
  return v;
}

void Store::SetVersion(int32_t appId, const VersionPair& versions) {
  auto c = m_db->Acquire();
  c->Exec(
      "INSERT INTO versions(app_id, min_version, latest_version) VALUES(?, ?, ?) "
      "ON CONFLICT(app_id) DO UPDATE SET min_version = excluded.min_version, "
      "latest_version = excluded.latest_version",
      {appId, versions.minimum, versions.latest});
}

std::vector<UserRow> Store::ListUsers() {
  auto c = m_db->Acquire();
  std::vector<UserRow> rows;
  for (const SqlRow& r : c->Query("SELECT id, name, inviter, created_at, vip_start, vip_end FROM users ORDER BY id")) {
    UserRow u;
    u.id = r.Int(0);
    if (!r.IsNull(1)) u.name = r.Text(1);
    u.inviter = r.Text(2);
    u.createdAt = r.Int(3);
    u.membership.start = r.OptInt(4);
    u.membership.end = r.Int(5);
    rows.push_back(std::move(u));
  }
  return rows;
}

std::vector<OrderRow> Store::ListOrders(bool openOnly) {
  auto c = m_db->Acquire();
  std::vector<OrderRow> rows;
  const char* sql = openOnly ? "SELECT serial, user_id, value, created_at, paid_at, plan, amount FROM orders "
                               "WHERE paid_at IS NULL ORDER BY serial"
                             : "SELECT serial, user_id, value, created_at, paid_at, plan, amount FROM orders "
                               "ORDER BY serial";
  for (const SqlRow& r : c->Query(sql)) {
    // Braces fill OrderRow in field order; paid_at is NULL for open orders, so it, plan and amount
    // go through OptInt.
    rows.push_back({r.Int(0), r.Int(1), r.Int(2), r.Int(3), r.OptInt(4), r.OptInt(5), r.OptInt(6)});
  }
  return rows;
}

std::vector<ListenRow> Store::ListListens() {
  auto c = m_db->Acquire();
  std::vector<ListenRow> rows;
  for (const SqlRow& r :
       c->Query("SELECT id, tag, app_id, source, created_at, polled_at, state, user_id FROM listens ORDER BY id")) {
    rows.push_back({r.Int(0), r.Text(1), r.Int(2), r.Int(3), r.Int(4), r.Int(5), r.Int(6), r.OptInt(7)});
  }
  return rows;
}

std::vector<VersionRow> Store::ListVersions() {
  auto c = m_db->Acquire();
  std::vector<VersionRow> rows;
  for (const SqlRow& r : c->Query("SELECT app_id, min_version, latest_version FROM versions ORDER BY app_id")) {
    rows.push_back({r.Int(0), {static_cast<int32_t>(r.Int(1)), static_cast<int32_t>(r.Int(2))}});
  }
  return rows;
}

int Store::Purge() {
  // While the clock jumped, comparing rows against now could delete them early, so the method
  // returns 0.
  if (ClockJump() != 0) return 0;
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  // All three deletes commit together, or roll back together when one throws.
  Transaction tx(*c);
  int64_t removed = c->Exec("DELETE FROM sessions WHERE expires_at <= ?", {now});
  // A listen is dead at the latest listenMax after it was opened; keep it a
  // day longer so that the operator can still see what happened to it.
  removed += c->Exec("DELETE FROM listens WHERE created_at < ?", {now - m_settings.listenMax - 86400});
  removed += c->Exec("DELETE FROM known_signins WHERE last_at < ?", {now - kKnownSignInSeconds});
  tx.Commit();
  // Sums the changed-row counts of the three deletes, narrowed to int.
  return static_cast<int>(removed);
}

}  // namespace vsrv
