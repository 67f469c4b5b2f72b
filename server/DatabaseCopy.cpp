#include "server/DatabaseCopy.h"

#include <algorithm>
#include <climits>

namespace vsrv {

namespace {

struct Table {
  const char* name;
  const char* key;      // ascending, unique: the order rows are read in
  const char* columns;  // key first
  int placeholders;
  bool identity;  // the key is handed out by the database
  int64_t CopyCounts::*count;
  bool textKey = false;
};

// Parents before children, so that every reference finds its row.
const Table kTables[] = {
    {"users", "id", "id, name, pwhash, inviter, created_at, vip_start, vip_end", 7, true, &CopyCounts::users},
    {"sessions", "id", "id, user_id, token_hash, created_at, expires_at", 5, true, &CopyCounts::sessions},
    {"listens", "id", "id, code_hash, tag, app_id, source, created_at, polled_at, state, user_id", 9, true,
     &CopyCounts::listens},
    {"orders", "serial", "serial, user_id, value, created_at, paid_at, plan, amount, sandbox, pay_until", 9, true,
     &CopyCounts::orders},
    {"versions", "app_id", "app_id, min_version, latest_version", 3, false, &CopyCounts::versions},
    {"prices", "id", "id, monthly, yearly", 3, false, nullptr},
    {"operators", "name", "name, pwhash, role, created_at", 4, false, nullptr, true},
    {"audit_log", "id", "id, at, actor, action, user_id, order_serial, value_before, value_after, reason", 9, true,
     nullptr},
    {"unmatched_payments", "id",
     "id, provider, notice_id, txn, order_number, amount, currency, why, received_at, credited_at, credited_user, "
     "credited_serial, credited_by",
     13, true, nullptr},
};

constexpr int64_t kBatch = 1000;

// The id the table would hand out next: past the largest ever handed out,
// not only past the largest still present (sessions and listens are purged,
// and their ids must not come back).
int64_t NextId(Connection& c, const Table& t) {
  int64_t next = c.Query(std::string("SELECT COALESCE(MAX(") + t.key + "), 0) + 1 FROM " + t.name).at(0).Int(0);
  if (c.dialect() == Dialect::Sqlite) {
    SqlRows rows = c.Query("SELECT seq FROM sqlite_sequence WHERE name = ?", {t.name});
    if (!rows.empty()) next = std::max(next, rows[0].Int(0) + 1);
  } else {
    std::string sequence =
        c.Query("SELECT pg_get_serial_sequence(?, ?)", {std::string(t.name), std::string(t.key)}).at(0).Text(0);
    SqlRows rows = c.Query("SELECT last_value, is_called FROM " + sequence);
    if (!rows.empty()) next = std::max(next, rows[0].Int(0) + (rows[0].Int(1) ? 1 : 0));
  }
  return next;
}

void SetNextId(Connection& c, const Table& t, int64_t next) {
  if (c.dialect() == Dialect::Sqlite) {
    if (c.Exec("UPDATE sqlite_sequence SET seq = ? WHERE name = ?", {next - 1, t.name}) == 0) {
      c.Exec("INSERT INTO sqlite_sequence(name, seq) VALUES(?, ?)", {t.name, next - 1});
    }
  } else {
    c.Query("SELECT setval(pg_get_serial_sequence(?, ?), ?, false)", {std::string(t.name), std::string(t.key), next});
  }
}

int64_t CopyTable(Connection& from, Connection& to, const Table& t) {
  std::string select = std::string("SELECT ") + t.columns + " FROM " + t.name + " WHERE " + t.key + " > ? ORDER BY " +
                       t.key + " LIMIT " + std::to_string(kBatch);
  std::string insert = std::string("INSERT INTO ") + t.name + "(" + t.columns + ") VALUES(?";
  for (int i = 1; i < t.placeholders; ++i) insert += ", ?";
  insert += ")";
  int64_t copied = 0;
  SqlValue after = t.textKey ? SqlValue("") : SqlValue(INT64_MIN);
  for (;;) {
    SqlRows rows = from.Query(select, {after});
    for (const SqlRow& row : rows) to.Exec(insert, row.values);
    copied += static_cast<int64_t>(rows.size());
    if (static_cast<int64_t>(rows.size()) < kBatch) break;
    after = rows.back().values.at(0);
  }
  return copied;
}

bool HoldsData(Connection& c) {
  for (const Table& t : kTables) {
    if (t.count && !c.Query(std::string("SELECT 1 FROM ") + t.name + " LIMIT 1").empty()) return true;
  }
  return false;
}

}  // namespace

CopyResult CopyDatabase(Database& source, Database& target, CopyCounts* counts) {
  auto from = source.Acquire();
  auto to = target.Acquire();
  // One snapshot of the source, however long the copy takes.
  Transaction read(*from);
  if (from->dialect() == Dialect::Postgres) from->Script("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
  Transaction write(*to);
  if (HoldsData(*to)) return CopyResult::TargetNotEmpty;
  to->Exec("DELETE FROM prices");  // the seed of a new database gives way to the source's
  CopyCounts copied;
  for (const Table& t : kTables) {
    int64_t n = CopyTable(*from, *to, t);
    if (t.count) copied.*(t.count) = n;
    if (t.identity) SetNextId(*to, t, NextId(*from, t));
  }
  write.Commit();
  read.Commit();
  if (counts) *counts = copied;
  return CopyResult::Copied;
}

}  // namespace vsrv
