#include "server/SqliteConnection.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <unordered_map>

#include "server/Deadline.h"

namespace vsrv {

namespace {

// Writers of other connections (threads of this server, other instances on
// the same machine, the operator's command line) are waited for this long,
// and not past the deadline of the request the thread works on.
constexpr auto kBusyTimeout = std::chrono::seconds(5);

// Waits in short steps: a write transaction holds the lock for a few
// milliseconds, and SQLite's own handler would back off to 100 ms sleeps
// while the pooled connections of this very server queue for it.
int WaitWhileBusy(void* arg, int attempt) {
  auto* since = static_cast<std::chrono::steady_clock::time_point*>(arg);
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0) *since = now;
  if (now - *since >= kBusyTimeout || WorkDeadline::Passed()) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(attempt < 20 ? 200 : 1000));
  return 1;
}

class SqliteConnection : public Connection {
public:
  SqliteConnection(const std::string& path, bool fullSync) {
    int rc =
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
      sqlite3_close(m_db);
      throw DbError("cannot open database " + path + ": " + msg);
    }
    sqlite3_busy_handler(m_db, WaitWhileBusy, &m_busySince);
    try {
      EnterWalMode();
      Script(fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
      Script("PRAGMA foreign_keys=ON");
    } catch (...) {
      sqlite3_close(m_db);
      throw;
    }
  }

  ~SqliteConnection() override {
    for (auto& entry : m_cache) sqlite3_finalize(entry.second);
    sqlite3_close(m_db);
  }

  Dialect dialect() const override { return Dialect::Sqlite; }

  SqlRows Query(const std::string& sql, const SqlParams& params) override {
    NotPastDeadline(sql);
    Statement s(*this, sql, params);
    SqlRows rows;
    while (s.Step()) rows.push_back(s.Row());
    return rows;
  }

  int64_t Exec(const std::string& sql, const SqlParams& params) override {
    NotPastDeadline(sql);
    Statement s(*this, sql, params);
    while (s.Step()) {
    }
    return sqlite3_changes(m_db);
  }

  void Script(const std::string& sql) override {
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errstr(rc);
      sqlite3_free(err);
      if (OutOfTime(rc)) throw DbError::TimedOut("sqlite: the request's deadline passed: " + msg);
      throw DbError("sqlite: " + msg);
    }
  }

  void Begin() override { Script("BEGIN IMMEDIATE"); }
  void Commit() override { Script("COMMIT"); }
  void Rollback() override { Script("ROLLBACK"); }
  bool InTransaction() const override { return sqlite3_get_autocommit(m_db) == 0; }
  bool Healthy() override { return true; }

private:
  // One run of a cached statement; reset and unbound when done, so that the
  // next user of the same SQL starts clean.
  class Statement {
  public:
    Statement(SqliteConnection& owner, const std::string& sql, const SqlParams& params)
        : m_owner(owner), m_stmt(owner.Prepare(sql)) {
      for (size_t i = 0; i < params.size(); ++i) Bind(static_cast<int>(i + 1), params[i]);
    }
    ~Statement() {
      sqlite3_reset(m_stmt);
      sqlite3_clear_bindings(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Step() {
      int rc = sqlite3_step(m_stmt);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      m_owner.Fail("step");
    }

    SqlRow Row() const {
      SqlRow row;
      int columns = sqlite3_column_count(m_stmt);
      row.values.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(m_stmt, c)) {
          case SQLITE_NULL:
            row.values.emplace_back();
            break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            row.values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(m_stmt, c)));
            break;
          default: {
            bool blob = sqlite3_column_type(m_stmt, c) == SQLITE_BLOB;
            const void* p = blob ? sqlite3_column_blob(m_stmt, c) : sqlite3_column_text(m_stmt, c);
            int n = sqlite3_column_bytes(m_stmt, c);
            std::string bytes = p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
            row.values.push_back(blob ? SqlValue::Blob(std::move(bytes)) : SqlValue(std::move(bytes)));
          }
        }
      }
      return row;
    }

  private:
    void Bind(int index, const SqlValue& v) {
      int rc = SQLITE_OK;
      switch (v.kind()) {
        case SqlValue::Kind::Null:
          rc = sqlite3_bind_null(m_stmt, index);
          break;
        case SqlValue::Kind::Int:
          rc = sqlite3_bind_int64(m_stmt, index, v.Int());
          break;
        case SqlValue::Kind::Text:
          rc = sqlite3_bind_text(m_stmt, index, v.Data().data(), static_cast<int>(v.Data().size()), SQLITE_TRANSIENT);
          break;
        case SqlValue::Kind::Blob: {
          // A zero-length blob must still bind as a blob, not as NULL.
          static const char kEmpty = 0;
          const char* data = v.Data().empty() ? &kEmpty : v.Data().data();
          rc = sqlite3_bind_blob(m_stmt, index, data, static_cast<int>(v.Data().size()), SQLITE_TRANSIENT);
          break;
        }
      }
      if (rc != SQLITE_OK) m_owner.Fail("bind");
    }

    SqliteConnection& m_owner;
    sqlite3_stmt* m_stmt;
  };

  sqlite3_stmt* Prepare(const std::string& sql) {
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        Fail("prepare");
      }
      it = m_cache.emplace(sql, stmt).first;
    }
    return it->second;
  }

  // Switching a file to WAL needs it to itself, and while another connection
  // holds it SQLite answers "busy" at once instead of calling the busy
  // handler (instances starting together on a new file): wait as the
  // handler would.
  void EnterWalMode() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return;
      const bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
      if (!busy || std::chrono::steady_clock::now() - start >= kBusyTimeout) Fail("journal mode");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  [[noreturn]] void Fail(const std::string& what) const {
    if (OutOfTime(sqlite3_errcode(m_db))) {
      throw DbError::TimedOut("sqlite " + what + ": the request's deadline passed: " + sqlite3_errmsg(m_db));
    }
    throw DbError("sqlite " + what + ": " + sqlite3_errmsg(m_db));
  }

  // Busy because the busy handler gave up at the request's deadline.
  static bool OutOfTime(int rc) { return (rc & 0xFF) == SQLITE_BUSY && WorkDeadline::Passed(); }

  // A statement is not begun once the request's deadline has passed. Those
  // begun run to their end: they are short, and only their waits for
  // another writer's lock are long, which the busy handler bounds.
  static void NotPastDeadline(const std::string& sql) {
    if (WorkDeadline::Passed()) {
      throw DbError::TimedOut(
          "sqlite: the request's deadline passed (before: " + sql.substr(0, sql.find_first_of("\n(")) + ")");
    }
  }

  sqlite3* m_db = nullptr;
  std::chrono::steady_clock::time_point m_busySince;
  std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};

}  // namespace

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path, bool fullSync) {
  return std::make_unique<SqliteConnection>(path, fullSync);
}

}  // namespace vsrv
