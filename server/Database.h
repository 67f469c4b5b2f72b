#pragma once
// The storage backends behind the store: an SQLite file for one machine, or
// a PostgreSQL server that several instances share. Both are reached through
// one small interface: a connection runs one SQL statement with positional
// parameters ("?") and hands back whole rows; a pool lends connections to
// the worker threads, one thread per connection at a time.
//
// Correctness between threads and between instances comes from the database
// itself (transactions, row locks, unique constraints), never from a lock in
// this process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vsrv {

// A failed database operation. `connectionLost` is set when the database
// could not be reached or went away; the request fails and a later one
// connects again. `timedOut` is set when the request's deadline ended the
// operation (see WorkDeadline): the statement did not run, or was cancelled
// and rolled back.
class DbError : public std::runtime_error {
public:
  explicit DbError(const std::string& what, bool connectionLost = false)
      : std::runtime_error(what), m_connectionLost(connectionLost) {}
  static DbError TimedOut(const std::string& what) {
    DbError e(what);
    e.m_timedOut = true;
    return e;
  }
  // The database stopped answering after a COMMIT (or a write outside a
  // transaction) was sent: it may have been applied or not. The request is
  // answered as when the database is unreachable; the log says
  // commit_unknown, with the statement.
  static DbError CommitUnknown(const std::string& what) {
    DbError e(what, true);
    e.m_commitUnknown = true;
    return e;
  }
  bool connectionLost() const { return m_connectionLost; }
  bool timedOut() const { return m_timedOut; }
  bool commitUnknown() const { return m_commitUnknown; }

private:
  bool m_connectionLost;
  bool m_timedOut = false;
  bool m_commitUnknown = false;
};

// The event name for a failed request or task in the log: an unreachable
// database and a request out of time are told apart from a fault of the
// server.
const char* FailureEvent(const std::exception& e);

using Bytes = std::vector<uint8_t>;

// One value of a parameter or a result column.
class SqlValue {
public:
  enum class Kind { Null, Int, Text, Blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  template <typename Integer, typename = std::enable_if_t<std::is_integral<Integer>::value>>
  SqlValue(Integer value) : m_kind(Kind::Int), m_int(static_cast<int64_t>(value)) {}
  SqlValue(const std::optional<int64_t>& value) : m_kind(value ? Kind::Int : Kind::Null), m_int(value.value_or(0)) {}
  SqlValue(std::string text) : m_kind(Kind::Text), m_bytes(std::move(text)) {}
  SqlValue(const char* text) : m_kind(Kind::Text), m_bytes(text) {}
  SqlValue(const Bytes& blob) : m_kind(Kind::Blob), m_bytes(blob.begin(), blob.end()) {}
  // Bytes kept as a blob: names and inviter codes are the client's code-page
  // bytes, not necessarily valid text in any encoding.
  static SqlValue Blob(std::string bytes);

  Kind kind() const { return m_kind; }
  bool IsNull() const { return m_kind == Kind::Null; }
  int64_t Int() const { return m_int; }
  // The bytes of a text or blob.
  const std::string& Data() const { return m_bytes; }

private:
  Kind m_kind = Kind::Null;
  int64_t m_int = 0;
  std::string m_bytes;
};

using SqlParams = std::vector<SqlValue>;

struct SqlRow {
  std::vector<SqlValue> values;

  // A NULL reads as 0 or empty.
  int64_t Int(size_t column) const { return values.at(column).Int(); }
  bool IsNull(size_t column) const { return values.at(column).IsNull(); }
  std::optional<int64_t> OptInt(size_t column) const;
  std::string Text(size_t column) const { return values.at(column).Data(); }
  vsrv::Bytes Blob(size_t column) const;
};

using SqlRows = std::vector<SqlRow>;

enum class Dialect { Sqlite, Postgres };

class Connection {
public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;

  // Runs one statement and returns its rows (those of RETURNING included).
  virtual SqlRows Query(const std::string& sql, const SqlParams& params = {}) = 0;
  // Runs one statement and returns the number of rows it changed.
  virtual int64_t Exec(const std::string& sql, const SqlParams& params = {}) = 0;
  // Runs several statements without parameters (schema changes).
  virtual void Script(const std::string& sql) = 0;

  // A transaction that writes. SQLite takes the database's write lock at
  // once; PostgreSQL runs at READ COMMITTED, and statements that read what
  // they then change lock those rows (see ForUpdate).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // False once the connection broke; the pool then drops it. Checked before
  // a connection is lent out, so that one that died while idle (a database
  // restart) is replaced instead of failing the next request.
  virtual bool Healthy() = 0;

  // Appended to a SELECT inside a transaction whose rows the transaction
  // then changes, so that a concurrent transaction of another instance waits
  // instead of acting on the same old values. (NO KEY: inserts that merely
  // reference the row need not wait.)
  const char* ForUpdate() const { return dialect() == Dialect::Postgres ? " FOR NO KEY UPDATE" : ""; }
};

// Rolls back unless Commit() was called.
class Transaction {
public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

private:
  Connection& m_connection;
  bool m_done = false;
};

struct DatabaseSettings {
  std::string db;        // a file path (SQLite) or a postgresql:// URI
  bool fullSync = true;  // SQLite: every commit reaches the disk
  size_t poolSize = 8;   // connections at most
  std::chrono::milliseconds waitForConnection{5000};
  int64_t statementTimeoutMs = 0;  // PostgreSQL only; 0: the database's own
  int64_t lockTimeoutMs = 0;       // PostgreSQL only; 0: the database's own
};

// A pool of connections to one database.
class Database {
public:
  using Factory = std::function<std::unique_ptr<Connection>()>;

  Database(Dialect dialect, std::string displayName, Factory factory, size_t poolSize,
           std::chrono::milliseconds waitForConnection);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A connection lent to one thread; it goes back to the pool (or is
  // dropped when broken or left inside a transaction) on destruction.
  class Lease {
  public:
    Lease(Database& database, std::unique_ptr<Connection> connection);
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    Connection& operator*() { return *m_connection; }
    Connection* operator->() { return m_connection.get(); }

  private:
    Database* m_database;
    std::unique_ptr<Connection> m_connection;
  };

  // Waits at most the configured time for a free connection, and not past
  // the calling thread's work deadline, opening a new one while the pool is
  // below its size. Throws DbError when the database cannot be reached or
  // no connection became free.
  Lease Acquire();

  Dialect dialect() const { return m_dialect; }
  // The database named without a password, for messages and logs.
  const std::string& displayName() const { return m_displayName; }
  size_t poolSize() const { return m_poolSize; }
  // Connections open right now, lent out or idle.
  size_t OpenConnections();
  // Connections lent to a thread (or being opened for one) right now.
  size_t ConnectionsInUse();

private:
  void Release(std::unique_ptr<Connection> connection);

  Dialect m_dialect;
  std::string m_displayName;
  Factory m_factory;
  size_t m_poolSize;
  std::chrono::milliseconds m_wait;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<std::unique_ptr<Connection>> m_idle;
  size_t m_open = 0;  // idle + lent out + being opened
};

// "postgresql://..." or "postgres://..." (libpq's URI forms) selects
// PostgreSQL; anything else is the path of an SQLite file.
bool IsPostgresUri(const std::string& db);
// The URI without its password (user:secret@ -> user:***@, password=...).
std::string RedactDbName(const std::string& db);
std::unique_ptr<Database> OpenDatabase(const DatabaseSettings& settings);

}  // namespace vsrv
