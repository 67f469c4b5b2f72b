// The console's side of the store: operators, the audit log, and the
// changes an operator (or the command line) makes, each recorded in the
// transaction that makes it.

#include <algorithm>
#include <map>

#include "server/Store.h"

namespace vsrv {

namespace {

// Seconds in one day. Used both for whole-day membership extensions and for bucketing timestamps
// into UTC days.
constexpr int64_t kDay = 86400;

// A membership without a start prints as "none" even when an end is stored. Otherwise both ends
// are printed as raw seconds.
std::string MembershipText(const Membership& m) {
  if (!m.start) return "none";
  return "start=" + std::to_string(*m.start) + " end=" + std::to_string(m.end);
}

std::string PricesText(const Prices& p) {
  return "monthly=" + std::to_string(p.monthly) + " yearly=" + std::to_string(p.yearly);
}

std::string VersionText(const VersionPair& v) {
  return "minimum=" + std::to_string(v.minimum) + " latest=" + std::to_string(v.latest);
}

// Fills only actor, action and reason from the acting operator. Each caller sets the time, user,
// order serial and the before/after texts itself.
AuditEntry Entry(const Actor& actor, const char* action) {
  AuditEntry e;
  e.actor = actor.name;
  e.action = action;
  e.reason = actor.reason;
  return e;
}

}  // namespace

// Any role other than Admin is named "viewer".
const char* RoleName(OperatorRole role) { return role == OperatorRole::Admin ? "admin" : "viewer"; }

// Matching is exact and case-sensitive, so "Admin" or an empty string yields no role.
std::optional<OperatorRole> ParseRole(const std::string& text) {
  if (text == "admin") return OperatorRole::Admin;
  if (text == "viewer") return OperatorRole::Viewer;
  return std::nullopt;
}

// Writes on the caller's connection, so inside a transaction the audit row commits or rolls back
// together with the change it records. `at` is stored as given.
void Store::AuditIn(Connection& c, const AuditEntry& e) {
  c.Exec(
      "INSERT INTO audit_log(at, actor, action, user_id, order_serial, value_before, value_after, reason) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
      {e.at, e.actor, e.action, e.userId, e.orderSerial, e.before, e.after, e.reason});
}

// Runs on its own connection outside any transaction. An entry whose `at` is 0 is stamped with the
// store's clock.
void Store::Audit(const AuditEntry& entry) {
  auto c = m_db->Acquire();
  AuditEntry e = entry;
  if (e.at == 0) e.at = m_clock();
  AuditIn(*c, e);
}

std::vector<AuditEntry> Store::SearchAudit(std::optional<int64_t> userId, std::optional<int64_t> orderSerial,
                                           size_t limit) {
  auto c = m_db->Acquire();
  // "1 = 1" lets each optional filter be appended with a plain AND. With neither filter set, the
  // newest `limit` entries of the whole log are returned.
  std::string sql =
      "SELECT id, at, actor, action, user_id, order_serial, value_before, value_after, reason FROM audit_log WHERE 1 = "
      "1";
  SqlParams params;
  if (userId) {
    sql += " AND user_id = ?";
    params.push_back(*userId);
  }
  if (orderSerial) {
    sql += " AND order_serial = ?";
    params.push_back(*orderSerial);
  }
  sql += " ORDER BY id DESC LIMIT ?";
  params.push_back(static_cast<int64_t>(limit));
  std::vector<AuditEntry> out;
  for (const SqlRow& r : c->Query(sql, params)) {
    AuditEntry e;
    e.id = r.Int(0);
    e.at = r.Int(1);
    e.actor = r.Text(2);
    e.action = r.Text(3);
    e.userId = r.OptInt(4);
    e.orderSerial = r.OptInt(5);
    e.before = r.Text(6);
    e.after = r.Text(7);
    e.reason = r.Text(8);
    out.push_back(std::move(e));
  }
  return out;
}

// Exec returns the affected row count. A conflict leaves it at 0, so the method returns false
// before committing, and no audit row is kept.
bool Store::AddOperator(const std::string& name, const std::string& pwhash, OperatorRole role, const Actor& actor) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Transaction tx(*c);
  if (c->Exec("INSERT INTO operators(name, pwhash, role, created_at) VALUES(?, ?, ?, ?) ON CONFLICT DO NOTHING",
              {name, pwhash, RoleName(role), now}) != 1) {
    return false;
  }
  AuditEntry e = Entry(actor, "add_operator");
  e.at = now;
  e.after = name + " role=" + RoleName(role);
  AuditIn(*c, e);
  tx.Commit();
  return true;
}

bool Store::RemoveOperator(const std::string& name, const Actor& actor) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Transaction tx(*c);
  // RETURNING gives the removed operator's role for the audit text. No row means no operator had
  // that name.
  SqlRows gone = c->Query("DELETE FROM operators WHERE name = ? RETURNING role", {name});
  if (gone.empty()) return false;
  AuditEntry e = Entry(actor, "remove_operator");
  e.at = now;
  e.before = name + " role=" + gone[0].Text(0);
  AuditIn(*c, e);
  tx.Commit();
  return true;
}

std::optional<OperatorRow> Store::FindOperator(const std::string& name) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT name, pwhash, role FROM operators WHERE name = ?", {name});
  if (rows.empty()) return std::nullopt;
  // A stored role that ParseRole does not recognise makes the operator unfindable, exactly as if
  // the row were missing.
  auto role = ParseRole(rows[0].Text(2));
  if (!role) return std::nullopt;
  return OperatorRow{rows[0].Text(0), rows[0].Text(1), *role};
}

std::optional<UserRow> Store::FindUser(int64_t userId) {
  auto c = m_db->Acquire();
  SqlRows rows = c->Query("SELECT id, name, inviter, created_at, vip_start, vip_end FROM users WHERE id = ?", {userId});
  if (rows.empty()) return std::nullopt;
  const SqlRow& r = rows[0];
  // The name column may be null for users created without one. It is read only when present and
  // otherwise stays nullopt.
  UserRow u{r.Int(0), std::nullopt, r.Text(2), r.Int(3), Membership{r.OptInt(4), r.Int(5)}};
  if (!r.IsNull(1)) u.name = r.Text(1);
  return u;
}

std::vector<OrderRow> Store::OrdersOf(int64_t userId) {
  auto c = m_db->Acquire();
  std::vector<OrderRow> rows;
  for (const SqlRow& r : c->Query("SELECT serial, user_id, value, created_at, paid_at, plan, amount FROM orders "
                                  "WHERE user_id = ? ORDER BY serial DESC",
                                  {userId})) {
    // paid_at, plan and amount stay null until the order is paid, hence OptInt.
    rows.push_back({r.Int(0), r.Int(1), r.Int(2), r.Int(3), r.OptInt(4), r.OptInt(5), r.OptInt(6)});
  }
  return rows;
}

std::vector<SessionRow> Store::SessionsOf(int64_t userId) {
  auto c = m_db->Acquire();
  std::vector<SessionRow> rows;
  // Only sessions whose expiry is still in the future are listed, newest first.
  for (const SqlRow& r :
       c->Query("SELECT id, created_at, expires_at FROM sessions WHERE user_id = ? AND expires_at > ? "
                "ORDER BY id DESC",
                {userId, m_clock()})) {
    rows.push_back({r.Int(0), r.Int(1), r.Int(2)});
  }
  return rows;
}

std::optional<Membership> Store::ExtendMembership(int64_t userId, int64_t days, const Actor& actor) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Transaction tx(*c);
  // Locks the user's row, so that a concurrent payment, which also locks it in PayLocked, waits
  // instead of overwriting this extension.
  auto before = MembershipOf(*c, userId, true);
  if (!before) return std::nullopt;
  // As a payment extends it: a running membership from its end, a lapsed one from now.
  bool running = before->end > now;
  Membership after;
  after.start = running && before->start ? *before->start : now;
  after.end = (running ? before->end : now) + days * kDay;
  c->Exec("UPDATE users SET vip_start = ?, vip_end = ? WHERE id = ?", {after.start, after.end, userId});
  AuditEntry e = Entry(actor, "extend_membership");
  e.at = now;
  e.userId = userId;
  e.before = MembershipText(*before);
  e.after = MembershipText(after) + " days=" + std::to_string(days);
  AuditIn(*c, e);
  tx.Commit();
  return after;
}

int64_t Store::EndSessions(int64_t userId, const Actor& actor) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  Transaction tx(*c);
  // The number of deleted sessions becomes the audit's before-value. The audit row is written even
  // when the user had none.
  int64_t ended = c->Exec("DELETE FROM sessions WHERE user_id = ?", {userId});
  AuditEntry e = Entry(actor, "end_sessions");
  e.at = now;
  e.userId = userId;
  e.before = "sessions=" + std::to_string(ended);
  e.after = "sessions=0";
  AuditIn(*c, e);
  tx.Commit();
  return ended;
}

PayResult Store::PayOrderAs(int64_t serial, int plan, std::optional<int64_t> expectedValue, const Actor& actor) {
  auto c = m_db->Acquire();
  Transaction tx(*c);
  // The owner and membership are read first so the audit can show the membership before payment. A
  // missing order makes PayLocked return NoOrder, and nothing is written.
  SqlRows owner = c->Query("SELECT user_id FROM orders WHERE serial = ?", {serial});
  std::optional<Membership> before;
  if (!owner.empty()) before = MembershipOf(*c, owner[0].Int(0));
  // No expected amount and no sandbox flag are passed, so an operator's payment is checked only
  // against the order's value.
  PayResult result = PayLocked(*c, serial, plan, expectedValue, std::nullopt, false);
  if (result != PayResult::Paid) return result;  // nothing changed, nothing to record
  AuditEntry e = Entry(actor, "pay_order");
  e.at = m_clock();
  // A Paid result means PayLocked found the order row, so owner holds that row here.
  e.userId = owner[0].Int(0);
  e.orderSerial = serial;
  e.before = "open; membership " + MembershipText(before.value_or(Membership{}));
  e.after = "paid plan=" + std::to_string(plan) + "; membership " +
            MembershipText(MembershipOf(*c, owner[0].Int(0)).value_or(Membership{}));
  AuditIn(*c, e);
  tx.Commit();
  return result;
}

void Store::SetPricesAs(const Prices& prices, const Actor& actor) {
  auto c = m_db->Acquire();
  Transaction tx(*c);
  // The price row is locked so that the recorded before-value is the one this call overwrites.
  // With no row yet, `before` keeps Prices' defaults.
  SqlRows old = c->Query(std::string("SELECT monthly, yearly FROM prices WHERE id = 1") + c->ForUpdate());
  Prices before;
  if (!old.empty()) before = {static_cast<int32_t>(old[0].Int(0)), static_cast<int32_t>(old[0].Int(1))};
  c->Exec(
      "INSERT INTO prices(id, monthly, yearly) VALUES(1, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET monthly = excluded.monthly, yearly = excluded.yearly",
      {prices.monthly, prices.yearly});
  AuditEntry e = Entry(actor, "set_prices");
  e.at = m_clock();
  e.before = PricesText(before);
  e.after = PricesText(prices);
  AuditIn(*c, e);
  tx.Commit();
}

void Store::SetVersionAs(int32_t appId, const VersionPair& versions, const Actor& actor) {
  auto c = m_db->Acquire();
  Transaction tx(*c);
  // Versions are kept per app. An app without a row is audited as "none" before the insert.
  SqlRows old = c->Query(
      std::string("SELECT min_version, latest_version FROM versions WHERE app_id = ?") + c->ForUpdate(), {appId});
  c->Exec(
      "INSERT INTO versions(app_id, min_version, latest_version) VALUES(?, ?, ?) "
      "ON CONFLICT(app_id) DO UPDATE SET min_version = excluded.min_version, "
      "latest_version = excluded.latest_version",
      {appId, versions.minimum, versions.latest});
  AuditEntry e = Entry(actor, "set_version");
  e.at = m_clock();
  e.before = old.empty() ? "app=" + std::to_string(appId) + " none"
                         : "app=" + std::to_string(appId) + " " +
                               VersionText({static_cast<int32_t>(old[0].Int(0)), static_cast<int32_t>(old[0].Int(1))});
  e.after = "app=" + std::to_string(appId) + " " + VersionText(versions);
  AuditIn(*c, e);
  tx.Commit();
}

std::vector<DayFigures> Store::DailyFigures(int days) {
  auto c = m_db->Acquire();
  int64_t now = m_clock();
  // Start of the current UTC day. The double modulo keeps the remainder non-negative: now=90000
  // gives today=86400, and now=-3600 gives today=-86400.
  int64_t today = now - ((now % kDay) + kDay) % kDay;
  // The first of `days` consecutive days ending today. For example, days=7 gives from = today -
  // 6*kDay.
  int64_t from = today - static_cast<int64_t>(days - 1) * kDay;
  // Zero or negative `days` yields an empty result.
  std::vector<DayFigures> out(static_cast<size_t>(std::max(days, 0)));
  for (size_t i = 0; i < out.size(); ++i) out[i].day = from + static_cast<int64_t>(i) * kDay;
  // Maps a timestamp to its day's entry. It returns null for times before `from` or past the last
  // day.
  auto slot = [&](int64_t at) -> DayFigures* {
    if (at < from) return nullptr;
    size_t i = static_cast<size_t>((at - from) / kDay);
    return i < out.size() ? &out[i] : nullptr;
  };
  // Integer division by a constant groups by UTC day on both backends; a
  // sum is cast back, as PostgreSQL sums integers as numeric.
  for (const SqlRow& r : c->Query("SELECT created_at / 86400, COUNT(*) FROM users WHERE created_at >= ? "
                                  "GROUP BY created_at / 86400",
                                  {from})) {
    // The grouped day number times kDay is that day's start, which slot maps back to an entry.
    if (DayFigures* d = slot(r.Int(0) * kDay)) d->registrations = r.Int(1);
  }
  for (const SqlRow& r : c->Query("SELECT created_at / 86400, COUNT(*) FROM sessions WHERE created_at >= ? "
                                  "GROUP BY created_at / 86400",
                                  {from})) {
    if (DayFigures* d = slot(r.Int(0) * kDay)) d->signIns = r.Int(1);
  }
  for (const SqlRow& r :
       c->Query("SELECT paid_at / 86400, plan, CAST(SUM(amount) AS BIGINT) FROM orders WHERE paid_at >= ? "
                "GROUP BY paid_at / 86400, plan",
                {from})) {
    // Plan 1 counts as yearly revenue, any other plan as monthly. Rows are grouped by day and
    // plan, so a day may receive several and they add up.
    if (DayFigures* d = slot(r.Int(0) * kDay)) (r.Int(1) == 1 ? d->revenueYearly : d->revenueMonthly) += r.Int(2);
  }
  // A user's current membership is all the store keeps of it: a day counts
  // the memberships whose current run covered its end.
  for (const SqlRow& r :
       c->Query("SELECT vip_start, vip_end FROM users WHERE vip_start IS NOT NULL AND vip_end > ?", {from})) {
    for (auto& d : out) {
      // A day's end is its last second, or now for today. A member counts if their current run
      // started by then and ends after it.
      int64_t end = std::min(d.day + kDay - 1, now);
      if (r.Int(0) <= end && r.Int(1) > end) ++d.activeMembers;
    }
  }
  return out;
}

}  // namespace vsrv
