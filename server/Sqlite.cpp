/*
 * Wraps SQLite: Db opens one connection and caches one prepared statement per distinct SQL text,
 * Prepare hands out a Stmt over that cached handle, and Stmt binds, steps and reads columns.
 * Stmt's destructor resets the handle so the next Prepare of the same text starts clean. Any
 * SQLite error code becomes a thrown DbError. Transaction begins a write transaction and rolls it
 * back on scope exit unless Commit() ran.
 */
#include "server/Sqlite.h"

namespace vsrv {

Stmt::~Stmt() {
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

Stmt& Stmt::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK) m_db.Fail("bind", rc);
  return *this;
}

Stmt& Stmt::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be destroyed before Step().
  int rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) m_db.Fail("bind", rc);
  return *this;
}

Stmt& Stmt::Bind(int index, const Bytes& blob) {
  // A zero-length blob must still bind as a blob, not as NULL.
  static const uint8_t kEmpty = 0;
  const void* data = blob.empty() ? &kEmpty : blob.data();
  int rc = sqlite3_bind_blob(m_stmt, index, data, static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) m_db.Fail("bind", rc);
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  int rc = sqlite3_bind_null(m_stmt, index);
  if (rc != SQLITE_OK) m_db.Fail("bind", rc);
  return *this;
}

Stmt& Stmt::BindOptional(int index, const std::optional<int64_t>& value) {
  return value ? Bind(index, *value) : BindNull(index);
}

// Fail() throws, so only ROW and DONE ever come back from here.
bool Stmt::Step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  m_db.Fail("step", rc);
}

void Stmt::Run() {
  while (Step()) {
  }
}

int64_t Stmt::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

bool Stmt::IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

// A NULL column reads as an empty string, so use IsNull() to tell NULL from ''.
std::string Stmt::Text(int column) const {
  const unsigned char* p = sqlite3_column_text(m_stmt, column);
  int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

Bytes Stmt::Blob(int column) const {
  const void* p = sqlite3_column_blob(m_stmt, column);
  int n = sqlite3_column_bytes(m_stmt, column);
  // NULL and zero-length blobs both come back empty.
  if (!p || n <= 0) return {};
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

Db::Db(const std::string& path, bool fullSync, int busyTimeoutMs) {
  int rc =
      sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still allocate a handle, which holds the better message and must be
    // closed.
    std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    sqlite3_close(m_db);
    m_db = nullptr;
    throw DbError("cannot open database " + path + ": " + msg, rc);
  }
  sqlite3_busy_timeout(m_db, busyTimeoutMs);
  try {
    Exec("PRAGMA journal_mode=WAL");
    Exec(fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    Exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close(m_db);
    m_db = nullptr;
    throw;
  }
}

Db::~Db() {
  for (auto& entry : m_cache) sqlite3_finalize(entry.second);
  m_cache.clear();
  sqlite3_close(m_db);
}

Stmt Db::Prepare(const std::string& sql) {
  // The cache is keyed by the exact SQL text, so a second Prepare of the same text while a Stmt is
  // alive gets that same handle.
  auto it = m_cache.find(sql);
  if (it == m_cache.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) Fail("prepare", rc);
    it = m_cache.emplace(sql, stmt).first;
  }
  return Stmt(*this, it->second);
}

void Db::Exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError("sqlite: " + msg, rc);
  }
}

int64_t Db::LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

int Db::Changes() const { return sqlite3_changes(m_db); }

void Db::Fail(const std::string& what, int rc) const {
  throw DbError("sqlite " + what + ": " + sqlite3_errmsg(m_db), rc);
}

// IMMEDIATE takes the write lock at once, so any busy wait happens here rather than partway
// through.
Transaction::Transaction(Db& db) : m_db(db) { m_db.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!m_done) {
    try {
      m_db.Exec("ROLLBACK");
    } catch (...) {
      // The transaction is gone either way; nothing more to do here.
    }
  }
}

void Transaction::Commit() {
  // If COMMIT throws, m_done stays false and the destructor rolls back.
  m_db.Exec("COMMIT");
  m_done = true;
}

}  // namespace vsrv
