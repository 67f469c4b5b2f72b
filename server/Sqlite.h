#pragma once
// Thin RAII layer over the SQLite C API: a connection, cached prepared
// statements and an immediate transaction. Failures throw DbError; callers
// inside the server turn them into a logged internal error.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vsrv {

class DbError : public std::runtime_error {
public:
  DbError(const std::string& what, int code) : std::runtime_error(what), m_code(code) {}
  int code() const { return m_code; }

private:
  int m_code;
};

using Bytes = std::vector<uint8_t>;

class Db;

// A prepared statement borrowed from the connection's cache. It is reset and
// its bindings cleared when the Stmt goes out of scope, so the next user of
// the same SQL starts clean.
class Stmt {
public:
  Stmt(Db& db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, const std::string& text);
  Stmt& Bind(int index, const Bytes& blob);
  Stmt& BindNull(int index);
  Stmt& BindOptional(int index, const std::optional<int64_t>& value);

  // Steps once; true while a row is available.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();

  int64_t Int(int column) const;
  bool IsNull(int column) const;
  std::string Text(int column) const;
  Bytes Blob(int column) const;

private:
  Db& m_db;
  sqlite3_stmt* m_stmt;
};

class Db {
public:
  // Opens (creating when missing) the database file in WAL mode.
  // fullSync: synchronous=FULL (every commit reaches the disk) instead of NORMAL.
  Db(const std::string& path, bool fullSync, int busyTimeoutMs = 5000);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Stmt Prepare(const std::string& sql);
  void Exec(const std::string& sql);
  int64_t LastInsertId() const;
  int Changes() const;
  [[noreturn]] void Fail(const std::string& what, int rc) const;
  sqlite3* handle() const { return m_db; }

private:
  sqlite3* m_db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};

// BEGIN IMMEDIATE on construction; ROLLBACK unless Commit() was called.
class Transaction {
public:
  explicit Transaction(Db& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

private:
  Db& m_db;
  bool m_done = false;
};

}  // namespace vsrv
