#include "server/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "server/Deadline.h"

namespace vsrv {

namespace {

// Type ids of the built-in types this server reads and sends; fixed by
// PostgreSQL's catalog.
enum : Oid {
  kBoolOid = 16,
  kByteaOid = 17,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
};

int64_t BigEndian(const char* p, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = v << 8 | static_cast<uint8_t>(p[i]);
  // Sign-extend the narrower integer types.
  int shift = 64 - 8 * size;
  return shift > 0 ? static_cast<int64_t>(v << shift) >> shift : static_cast<int64_t>(v);
}

// Error classes that mean the connection itself is gone: connection
// exceptions (08...) and the server shutting down or restarting (57P0x).
bool LostConnection(const char* sqlstate) {
  if (!sqlstate) return false;
  return std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P0", 4) == 0;
}

// The SQLSTATE of a statement ended by a cancel request (ours, or a
// statement_timeout).
constexpr const char* kQueryCanceled = "57014";

void IgnoreNotice(void*, const char*) {
  // Notices ("table exists, skipping") are not errors; the log stays JSON.
}

// Opens a connection without blocking past `until`: libpq's own
// connect_timeout counts whole seconds, and a frozen server accepts the TCP
// connection and then never answers. A failed or late attempt gives a
// connection whose status is not CONNECTION_OK, or null with `why`.
PGconn* ConnectBounded(const std::string& uri, std::chrono::steady_clock::time_point until, std::string* why) {
  // Defaults first: the URI (and the PG* environment for what neither
  // gives) override them.
  std::vector<const char*> keys, values;
  std::string connectSeconds = std::to_string(kPgConnectSeconds);
  if (!std::getenv("PGCONNECT_TIMEOUT")) keys.push_back("connect_timeout"), values.push_back(connectSeconds.c_str());
  if (!std::getenv("PGAPPNAME")) keys.push_back("application_name"), values.push_back("vomsa-server");
  // A peer that vanished without closing is noticed by an idle connection
  // within about a minute; a statement's wait has its own limit.
  keys.push_back("keepalives_idle"), values.push_back("30");
  keys.push_back("keepalives_interval"), values.push_back("10");
  keys.push_back("keepalives_count"), values.push_back("3");
  keys.push_back("dbname"), values.push_back(uri.c_str());
  keys.push_back(nullptr), values.push_back(nullptr);
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 1);
  if (!conn) *why = "out of memory";
  if (!conn || PQstatus(conn) == CONNECTION_BAD) return conn;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      PQfinish(conn);
      *why = "no answer within the connection's time limit";
      return nullptr;
    }
    pollfd p{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) state = PQconnectPoll(conn);
  }
  return conn;
}

class PgResult {
public:
  explicit PgResult(PGresult* r) : m_result(r) {}
  ~PgResult() { PQclear(m_result); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PGresult* get() const { return m_result; }

private:
  PGresult* m_result;
};

class PgConnection : public Connection {
public:
  PgConnection(const std::string& uri, int64_t statementTimeoutMs) : m_uri(uri), m_fallbackMs(statementTimeoutMs) {
    std::string why = "out of memory";
    m_conn = ConnectBounded(m_uri, ConnectLimit(), &why);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
      if (m_conn) why = PQerrorMessage(m_conn);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      PQfinish(m_conn);
      throw DbError("cannot connect to database " + RedactDbName(uri) + ": " + why, true);
    }
    PQsetNoticeProcessor(m_conn, IgnoreNotice, nullptr);
  }

  ~PgConnection() override { PQfinish(m_conn); }

  Dialect dialect() const override { return Dialect::Postgres; }

  SqlRows Query(const std::string& sql, const SqlParams& params) override {
    PgResult r(Run(sql, params));
    SqlRows rows;
    int count = PQntuples(r.get()), columns = PQnfields(r.get());
    rows.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      SqlRow& row = rows[static_cast<size_t>(i)];
      row.values.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) row.values.push_back(Value(r.get(), i, c));
    }
    return rows;
  }

  int64_t Exec(const std::string& sql, const SqlParams& params) override {
    PgResult r(Run(sql, params));
    return std::atoll(PQcmdTuples(r.get()));
  }

  void Script(const std::string& sql) override {
    PgResult r(Bounded(sql, Wait::Cancel, [&] { return PQsendQuery(m_conn, sql.c_str()); }));
  }

  void Begin() override { Script("BEGIN"); }

  // A commit is never cancelled: once sent, its outcome is the answer. It
  // is waited for until kPgCancelWaitMs past the deadline; a database that
  // has not answered by then leaves its outcome unknown.
  void Commit() override {
    PgResult r(Bounded("COMMIT", Wait::Finish, [&] { return PQsendQuery(m_conn, "COMMIT"); }));
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) throw DbError("postgresql: the transaction was rolled back");
  }

  // A rollback only ends what the deadline cut short; one that does not
  // come back in time is ended by closing the connection.
  void Rollback() override {
    PgResult r(Bounded("ROLLBACK", Wait::Finish, [&] { return PQsendQuery(m_conn, "ROLLBACK"); }));
  }

  bool InTransaction() const override {
    PGTransactionStatusType s = PQtransactionStatus(m_conn);
    return s != PQTRANS_IDLE;  // in a transaction, failed in one, busy, or broken
  }

  bool Healthy() override {
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) return false;
    // Reads what the server sent while the connection was idle without
    // waiting; a server that shut down has closed the socket by now.
    if (PQconsumeInput(m_conn) == 0) return false;
    return PQstatus(m_conn) == CONNECTION_OK;
  }

private:
  PGresult* Run(const std::string& sql, const SqlParams& params) {
    const std::string& name = Prepared(sql, params);
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const SqlValue& v = params[i];
      switch (v.kind()) {
        case SqlValue::Kind::Null:
          values[i] = nullptr;
          break;
        case SqlValue::Kind::Int:
          texts[i] = std::to_string(v.Int());
          values[i] = texts[i].c_str();
          break;
        case SqlValue::Kind::Text:
          values[i] = v.Data().c_str();
          break;
        case SqlValue::Kind::Blob:
          values[i] = v.Data().data();
          lengths[i] = static_cast<int>(v.Data().size());
          formats[i] = 1;  // raw bytes; text format would need escaping
          break;
      }
    }
    return Bounded(sql, Wait::Cancel, [&] {
      return PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(params.size()), values.data(), lengths.data(),
                                 formats.data(), 1);
    });
  }

  // How a statement still running at its limit is ended: Cancel asks the
  // database to end it and waits kPgCancelWaitMs more for its answer;
  // Finish (COMMIT, ROLLBACK) only waits those kPgCancelWaitMs more.
  enum class Wait { Cancel, Finish };

  // Runs a statement that `send` starts, within the calling thread's work
  // deadline if it has one (else within the statement time-out): it is not
  // started once the deadline has passed, and is cancelled when the limit
  // passes while it runs. A cancelled statement that finished anyway counts
  // as done; one that was cut short fails with a time-out and its effects
  // are rolled back (a statement of its own, or the transaction the caller
  // then rolls back). A database that does not answer even then (a frozen
  // host still acknowledges TCP) costs the connection: it is closed, never
  // lent again, and the statement fails as unreachable. A COMMIT, or a
  // write outside a transaction, may then have been applied or not: its
  // error says so (commit_unknown).
  // `preparing`: `send` only prepares the statement, which changes nothing.
  template <typename Send>
  PGresult* Bounded(const std::string& sql, Wait wait, Send send, bool preparing = false) {
    using Clock = WorkDeadline::Clock;
    const bool commit = wait == Wait::Finish && sql == "COMMIT";
    if (wait == Wait::Cancel && WorkDeadline::Passed()) {
      throw DbError::TimedOut("postgresql: the request's deadline passed (before: " + Statement(sql) + ")");
    }
    std::optional<Clock::time_point> limit = StatementLimit();
    const auto extra = std::chrono::milliseconds(kPgCancelWaitMs);
    std::optional<Clock::time_point> last;  // the wait ends here, whatever happens
    if (limit) last = std::max(*limit, wait == Wait::Finish ? Clock::now() : *limit) + extra;
    const bool autocommit = PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    if (!send()) return Check(nullptr, sql);
    bool cancelled = false;
    if (!AwaitResult(wait == Wait::Cancel ? limit : last)) {
      if (wait == Wait::Cancel) {
        cancelled = true;
        CancelBounded(*last);
      }
      if (!AwaitResult(last)) {
        Abandon();
        std::string what = "postgresql: no answer within " + std::to_string(kPgCancelWaitMs) +
                           " ms of the deadline; connection closed (in: " + Statement(sql) + ")";
        if (commit || (autocommit && !preparing && Writes(sql))) throw DbError::CommitUnknown(what);
        throw DbError(what, true);
      }
    }
    // One statement: its result, then nothing. A broken connection gives an
    // error result here.
    PGresult* result = nullptr;
    while (PGresult* r = PQgetResult(m_conn)) {
      PQclear(result);
      result = r;
    }
    if (cancelled && result && PQresultStatus(result) == PGRES_FATAL_ERROR) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      if (state && std::strcmp(state, kQueryCanceled) == 0) {
        PQclear(result);
        throw DbError::TimedOut(
            "postgresql: the request's deadline passed; statement cancelled (in: " + Statement(sql) + ")");
      }
    }
    return Check(result, sql);
  }

  // The work deadline, or else the statement time-out from now: the server
  // side enforces that one too, but a frozen server enforces nothing.
  std::optional<WorkDeadline::Clock::time_point> StatementLimit() const {
    if (auto deadline = WorkDeadline::Current()) return deadline;
    if (m_fallbackMs > 0) return WorkDeadline::Clock::now() + std::chrono::milliseconds(m_fallbackMs);
    return std::nullopt;
  }

  WorkDeadline::Clock::time_point ConnectLimit() const {
    auto limit = WorkDeadline::Clock::now() + std::chrono::seconds(kPgConnectSeconds);
    if (auto deadline = WorkDeadline::Current()) limit = std::min(limit, *deadline);
    return limit;
  }

  // Reads until the statement's whole answer is in, the connection broke
  // (true for both), or `until` passed (false).
  bool AwaitResult(std::optional<WorkDeadline::Clock::time_point> until) {
    while (PQconsumeInput(m_conn) != 0 && PQisBusy(m_conn)) {
      int waitMs = -1;
      if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - WorkDeadline::Clock::now()).count();
        if (left <= 0) return false;
        waitMs = static_cast<int>(std::min<int64_t>(left, INT_MAX));
      }
      pollfd p{PQsocket(m_conn), POLLIN, 0};
      if (poll(&p, 1, waitMs) < 0 && errno != EINTR) break;
    }
    return true;
  }

  // Asks the server to end this connection's statement, from a connection
  // of its own, within `until`. libpq's PQcancel would wait without a limit
  // for a server that accepts the connection and then never answers; every
  // step here is bounded instead. A cancel that cannot be delivered in time
  // is left undone: the statement's connection is then closed.
  void CancelBounded(WorkDeadline::Clock::time_point until) {
    int pid = PQbackendPID(m_conn);
    if (pid <= 0) return;
    std::string why;
    PGconn* side = ConnectBounded(m_uri, until, &why);
    if (side && PQstatus(side) == CONNECTION_OK) {
      std::string pidText = std::to_string(pid);
      const char* values[] = {pidText.c_str()};
      if (PQsendQueryParams(side, "SELECT pg_cancel_backend($1::int)", 1, nullptr, values, nullptr, nullptr, 0)) {
        AwaitOn(side, until);
      }
    }
    PQfinish(side);
  }

  static void AwaitOn(PGconn* conn, WorkDeadline::Clock::time_point until) {
    while (PQconsumeInput(conn) != 0 && PQisBusy(conn)) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - WorkDeadline::Clock::now()).count();
      if (left <= 0) return;
      pollfd p{PQsocket(conn), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX))) < 0 && errno != EINTR) return;
    }
    while (PGresult* r = PQgetResult(conn)) PQclear(r);
  }

  // Closes the connection without waiting for anything more from it; the
  // pool drops it (Healthy and InTransaction see it gone).
  void Abandon() {
    PQfinish(m_conn);
    m_conn = nullptr;
    m_prepared.clear();
  }

  // Statements whose effect stays without a COMMIT of ours.
  static bool Writes(const std::string& sql) {
    for (const char* verb : {"INSERT", "UPDATE", "DELETE"}) {
      if (sql.compare(0, std::strlen(verb), verb) == 0) return true;
    }
    return false;
  }

  static std::string Statement(const std::string& sql) { return sql.substr(0, sql.find_first_of("\n(")); }

  // The statement's name on this connection, preparing it the first time.
  // "?" placeholders become $1, $2, ... (the SQL of this server has no "?"
  // inside literals).
  const std::string& Prepared(const std::string& sql, const SqlParams& params) {
    auto it = m_prepared.find(sql);
    if (it != m_prepared.end()) return it->second;
    std::string text;
    int n = 0;
    for (char ch : sql) {
      if (ch == '?') {
        text += '$' + std::to_string(++n);
      } else {
        text += ch;
      }
    }
    std::vector<Oid> types(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      switch (params[i].kind()) {
        case SqlValue::Kind::Int:
          types[i] = kInt8Oid;
          break;
        case SqlValue::Kind::Text:
          types[i] = kTextOid;
          break;
        case SqlValue::Kind::Blob:
          types[i] = kByteaOid;
          break;
        case SqlValue::Kind::Null:
          break;  // the server infers it
      }
    }
    std::string name = "s" + std::to_string(m_prepared.size() + 1);
    // Preparing looks the tables up, and waits for a lock held on them too.
    PgResult r(Bounded(
        sql, Wait::Cancel,
        [&] { return PQsendPrepare(m_conn, name.c_str(), text.c_str(), static_cast<int>(types.size()), types.data()); },
        true));
    return m_prepared.emplace(sql, name).first->second;
  }

  PGresult* Check(PGresult* r, const std::string& sql) {
    ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    std::string why = r ? PQresultErrorMessage(r) : PQerrorMessage(m_conn);
    bool lost = PQstatus(m_conn) != CONNECTION_OK || (r && LostConnection(PQresultErrorField(r, PG_DIAG_SQLSTATE)));
    PQclear(r);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw DbError("postgresql: " + why + " (in: " + Statement(sql) + ")", lost);
  }

  static SqlValue Value(PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return SqlValue();
    const char* p = PQgetvalue(r, row, column);
    int size = PQgetlength(r, row, column);
    switch (PQftype(r, column)) {
      case kInt8Oid:
      case kInt4Oid:
      case kInt2Oid:
      case kBoolOid:
        if (size >= 1 && size <= 8) return SqlValue(BigEndian(p, size));
        return SqlValue();
      case kByteaOid:
        return SqlValue::Blob(std::string(p, static_cast<size_t>(size)));
      default:
        // text, varchar, name: the bytes as the server holds them
        return SqlValue(std::string(p, static_cast<size_t>(size)));
    }
  }

  std::string m_uri;
  int64_t m_fallbackMs;
  PGconn* m_conn = nullptr;
  std::unordered_map<std::string, std::string> m_prepared;
};

}  // namespace

std::unique_ptr<Connection> OpenPgConnection(const std::string& uri, int64_t statementTimeoutMs,
                                             int64_t lockTimeoutMs) {
  auto connection = std::make_unique<PgConnection>(uri, statementTimeoutMs);
  // Session settings, kept for the connection's life (the pool reuses it).
  if (statementTimeoutMs > 0) {
    connection->Exec("SELECT set_config('statement_timeout', ?, false)", {std::to_string(statementTimeoutMs)});
  }
  if (lockTimeoutMs > 0) {
    connection->Exec("SELECT set_config('lock_timeout', ?, false)", {std::to_string(lockTimeoutMs)});
  }
  return connection;
}

}  // namespace vsrv
