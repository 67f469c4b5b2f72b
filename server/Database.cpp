/*
 * Lends database connections to threads through a pool and turns database failures into log event
 * names. Acquire hands out a Lease from the idle list, opens a new connection through the factory
 * while the pool is below its size, or waits on m_freed. The Lease destructor returns the
 * connection through Release. m_idle and m_open change only under m_mutex. A Transaction begins on
 * construction and rolls back on destruction unless Commit ran. RedactDbName builds the name shown
 * in logs, and OpenDatabase chooses the backend from the setting.
 */
#include "server/Database.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstring>

#include "server/Deadline.h"
#include "server/PgConnection.h"
#include "server/SqliteConnection.h"

namespace vsrv {

const char* FailureEvent(const std::exception& e) {
  auto* db = dynamic_cast<const DbError*>(&e);
  // Checked first because CommitUnknown also sets connectionLost; an exception that is not a
  // DbError is logged as internal_error.
  if (db && db->commitUnknown()) return "commit_unknown";
  if (db && db->connectionLost()) return "database_unavailable";
  if (db && db->timedOut()) return "deadline_passed";
  return "internal_error";
}

SqlValue SqlValue::Blob(std::string bytes) {
  // Built as text, then relabelled, so the bytes are kept unchanged but bound as a blob.
  SqlValue v(std::move(bytes));
  v.m_kind = Kind::Blob;
  return v;
}

std::optional<int64_t> SqlRow::OptInt(size_t column) const {
  const SqlValue& v = values.at(column);
  // Unlike Int, this tells a NULL apart from a stored 0.
  if (v.IsNull()) return std::nullopt;
  return v.Int();
}

Bytes SqlRow::Blob(size_t column) const {
  const std::string& b = values.at(column).Data();
  return Bytes(b.begin(), b.end());
}

Transaction::Transaction(Connection& connection) : m_connection(connection) { m_connection.Begin(); }

Transaction::~Transaction() {
  if (m_done) return;
  try {
    m_connection.Rollback();
  } catch (...) {
    // A connection that cannot roll back is broken; the pool drops it.
  }
}

void Transaction::Commit() {
  m_done = true;  // a failed COMMIT leaves nothing to roll back
  m_connection.Commit();
}

Database::Database(Dialect dialect, std::string displayName, Factory factory, size_t poolSize,
                   std::chrono::milliseconds waitForConnection)
    : m_dialect(dialect), m_displayName(std::move(displayName)), m_factory(std::move(factory)),
      m_poolSize(poolSize == 0 ? 1 : poolSize), m_wait(waitForConnection) {}

Database::~Database() = default;

Database::Lease::Lease(Database& database, std::unique_ptr<Connection> connection)
    : m_database(&database), m_connection(std::move(connection)) {}

Database::Lease::Lease(Lease&& other) noexcept
    : m_database(other.m_database), m_connection(std::move(other.m_connection)) {}

Database::Lease::~Lease() {
  if (m_connection) m_database->Release(std::move(m_connection));
}

Database::Lease Database::Acquire() {
  auto now = std::chrono::steady_clock::now();
  auto deadline = now + m_wait;
  std::optional<std::chrono::steady_clock::time_point> work = WorkDeadline::Current();
  if (work && *work <= now) throw DbError::TimedOut("the request's deadline passed before it reached the database");
  // The wait ends at whichever comes first. With a 5000 ms wait and a work deadline 1200 ms away,
  // it gives up after 1200 ms and throws TimedOut instead of the pool error.
  bool workFirst = work && *work < deadline;
  if (workFirst) deadline = *work;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    while (!m_idle.empty()) {
      // The most recently returned connection is taken first. Healthy is checked with the lock
      // released because it may talk to the database.
      std::unique_ptr<Connection> c = std::move(m_idle.back());
      m_idle.pop_back();
      lock.unlock();
      bool healthy = c->Healthy();
      if (healthy) return Lease(*this, std::move(c));
      c.reset();  // died while idle (database restarted): open a fresh one below
      lock.lock();
      // The dead connection's slot is freed, so the pool-size check below can open a replacement.
      --m_open;
    }
    if (m_open < m_poolSize) {
      // The slot is reserved before unlocking, so threads opening connections at the same time
      // cannot exceed the pool size.
      ++m_open;
      lock.unlock();
      try {
        return Lease(*this, m_factory());
      } catch (...) {
        lock.lock();
        --m_open;
        // The reserved slot goes back, and one waiter is woken so it can try to open a connection
        // itself.
        m_freed.notify_one();
        throw;
      }
    }
    // A timeout throws only if nothing became free meanwhile. A notification, a spurious wakeup or
    // a late free slot goes round the loop again.
    if (m_freed.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty() && m_open >= m_poolSize) {
      if (workFirst) throw DbError::TimedOut("the request's deadline passed while it waited for a database connection");
      throw DbError("no database connection became free within " + std::to_string(m_wait.count()) + " ms");
    }
  }
}

void Database::Release(std::unique_ptr<Connection> connection) {
  // A connection still inside a transaction failed to roll back; it cannot
  // be trusted with the next request.
  bool keep = !connection->InTransaction() && connection->Healthy();
  if (!keep) connection.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (keep) {
    m_idle.push_back(std::move(connection));
  } else {
    // The dropped connection's slot frees up, so a waiter can open a new one; notify_one below
    // wakes one waiter in both cases.
    --m_open;
  }
  m_freed.notify_one();
}

size_t Database::OpenConnections() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

size_t Database::ConnectionsInUse() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open - m_idle.size();
}

bool IsPostgresUri(const std::string& db) {
  // rfind at position 0 tests only the prefix.
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

namespace {

// Display only: keeps the URI readable, escapes what would change its shape.
std::string UriPart(const std::string& text, const char* keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The c != 0 test is needed because strchr also finds the terminating NUL. For example, "a b"
    // becomes "a%20b".
    if (std::isalnum(c) || std::strchr("-._~", c) || (c != 0 && std::strchr(keep, c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string RedactDbName(const std::string& db) {
  if (!IsPostgresUri(db)) return db;
  // libpq's own reading of the URI, so that whatever it takes for the
  // password is what is left out, however the URI is written.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(db.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return "postgresql://(a URI libpq does not accept)";
  std::string user, host, port, dbname, query;
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    // Options the URI did not set have no value and are left out.
    if (!o->val) continue;
    std::string key = o->keyword, value = o->val;
    if (key == "password") {
      password = true;
    } else if (key == "user") {
      user = value;
    } else if (key == "host") {
      host = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "dbname") {
      dbname = value;
    } else if (key == "sslpassword") {
      // a secret too: shown only as present
      query += std::string(query.empty() ? "?" : "&") + key + "=***";
    } else {
      query += std::string(query.empty() ? "?" : "&") + UriPart(key, "") + "=" + UriPart(value, "/,:");
    }
  }
  PQconninfoFree(options);
  std::string out = "postgresql://";
  // A password without a user still shows as ":***@", so the name shows that one was given.
  if (!user.empty() || password) out += UriPart(user, "") + (password ? ":***" : "") + "@";
  // A single IPv6 host such as "::1" becomes "[::1]". A comma-separated host list is not
  // bracketed, and its commas stay.
  bool v6 = host.find(':') != std::string::npos && host.find(',') == std::string::npos;
  out += v6 ? "[" + UriPart(host, ":") + "]" : UriPart(host, "/,");
  if (!port.empty()) out += ":" + UriPart(port, ",");
  if (!dbname.empty()) out += "/" + UriPart(dbname, "");
  return out + query;
}

std::unique_ptr<Database> OpenDatabase(const DatabaseSettings& settings) {
  if (IsPostgresUri(settings.db)) {
    // The values are copied into the factory, so later connections do not depend on `settings`
    // still existing. The SQLite path is shown as is, since it holds no password.
    std::string uri = settings.db;
    int64_t statementMs = settings.statementTimeoutMs, lockMs = settings.lockTimeoutMs;
    return std::make_unique<Database>(
        Dialect::Postgres, RedactDbName(uri),
        [uri, statementMs, lockMs] { return OpenPgConnection(uri, statementMs, lockMs); }, settings.poolSize,
        settings.waitForConnection);
  }
  std::string path = settings.db;
  bool fullSync = settings.fullSync;
  return std::make_unique<Database>(
      Dialect::Sqlite, path, [path, fullSync] { return OpenSqliteConnection(path, fullSync); }, settings.poolSize,
      settings.waitForConnection);
}

}  // namespace vsrv
