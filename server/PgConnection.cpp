#include "server/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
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
  explicit PgConnection(const std::string& uri) {
    // Defaults first: the URI (and the PG* environment for what neither
    // gives) override them.
    std::vector<const char*> keys, values;
    if (!std::getenv("PGCONNECT_TIMEOUT")) keys.push_back("connect_timeout"), values.push_back("5");
    if (!std::getenv("PGAPPNAME")) keys.push_back("application_name"), values.push_back("vomsa-server");
    // A peer that vanished without closing is noticed within about a minute.
    keys.push_back("keepalives_idle"), values.push_back("30");
    keys.push_back("keepalives_interval"), values.push_back("10");
    keys.push_back("keepalives_count"), values.push_back("3");
    keys.push_back("dbname"), values.push_back(uri.c_str());
    keys.push_back(nullptr), values.push_back(nullptr);
    m_conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
      std::string why = m_conn ? PQerrorMessage(m_conn) : "out of memory";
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

  void Script(const std::string& sql) override { PgResult r(Check(PQexec(m_conn, sql.c_str()), sql)); }

  void Begin() override { Script("BEGIN"); }

  // Neither COMMIT nor ROLLBACK is bound by the deadline: once a commit is
  // sent its outcome is what the request answers, and a rollback only ends
  // what the deadline cut short.
  void Commit() override {
    PgResult r(Check(PQexec(m_conn, "COMMIT"), "COMMIT"));
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) throw DbError("postgresql: the transaction was rolled back");
  }

  void Rollback() override { Script("ROLLBACK"); }

  bool InTransaction() const override {
    PGTransactionStatusType s = PQtransactionStatus(m_conn);
    return s != PQTRANS_IDLE;  // in a transaction, failed in one, busy, or broken
  }

  bool Healthy() override {
    if (PQstatus(m_conn) != CONNECTION_OK) return false;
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
    return Bounded(sql, [&] {
      return PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(params.size()), values.data(), lengths.data(),
                                 formats.data(), 1);
    });
  }

  // Runs a statement that `send` starts, within the calling thread's work
  // deadline if it has one: it is not started once the deadline has passed, and is
  // cancelled when the deadline passes while it runs. A cancelled statement
  // that finished anyway counts as done; one that was cut short fails with
  // a time-out and its effects are rolled back (a statement of its own, or
  // the transaction the caller then rolls back). After the cancel the
  // server's answer is waited for, however long: giving up on it could
  // answer "failed" for a statement that then commits.
  template <typename Send>
  PGresult* Bounded(const std::string& sql, Send send) {
    std::optional<WorkDeadline::Clock::time_point> deadline = WorkDeadline::Current();
    if (WorkDeadline::Passed()) {
      throw DbError::TimedOut("postgresql: the request's deadline passed (before: " + Statement(sql) + ")");
    }
    if (!send()) return Check(nullptr, sql);
    bool cancelled = false;
    while (PQconsumeInput(m_conn) != 0 && PQisBusy(m_conn)) {
      int waitMs = -1;
      if (deadline && !cancelled) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - WorkDeadline::Clock::now()).count();
        if (left <= 0) {
          Cancel();
          cancelled = true;
        } else {
          waitMs = static_cast<int>(std::min<int64_t>(left, INT_MAX));
        }
      }
      pollfd p{PQsocket(m_conn), POLLIN, 0};
      if (poll(&p, 1, waitMs) < 0 && errno != EINTR) break;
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

  void Cancel() {
    // Asks the server, on a connection of its own, to end the statement; it
    // then answers it with an error, unless it had finished already.
    PGcancel* cancel = PQgetCancel(m_conn);
    if (!cancel) return;
    char error[256];
    PQcancel(cancel, error, sizeof(error));
    PQfreeCancel(cancel);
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
    PgResult r(Bounded(sql, [&] {
      return PQsendPrepare(m_conn, name.c_str(), text.c_str(), static_cast<int>(types.size()), types.data());
    }));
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

  PGconn* m_conn = nullptr;
  std::unordered_map<std::string, std::string> m_prepared;
};

}  // namespace

std::unique_ptr<Connection> OpenPgConnection(const std::string& uri, int64_t statementTimeoutMs,
                                             int64_t lockTimeoutMs) {
  auto connection = std::make_unique<PgConnection>(uri);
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
