#pragma once
// A connection to a PostgreSQL server through libpq, with its statements
// prepared once per connection and results taken in binary form.

#include <memory>
#include <string>

#include "server/Database.h"

namespace vsrv {

// After a statement's limit (the request's deadline, else the statement
// time-out) the server waits this much more for the database's answer to
// its cancel, and for a COMMIT or ROLLBACK; then the connection is closed
// and the request answered as when the database is unreachable.
constexpr int64_t kPgCancelWaitMs = 1000;
// Longest wait for a new connection (and never past the request's deadline).
constexpr int kPgConnectSeconds = 5;

// Connects with a postgresql:// URI; whatever the URI leaves out comes from
// the usual libpq environment (PGHOST, PGPORT, PGUSER, PGPASSWORD,
// PGPASSFILE, PGSSLMODE, ...). Throws DbError (connection lost) when the
// server cannot be reached.
// Every session of the server gets `statementTimeoutMs` and `lockTimeoutMs`
// (0: the database's own setting), so that a stalled statement or a held
// lock fails the request instead of holding its worker.
std::unique_ptr<Connection> OpenPgConnection(const std::string& uri, int64_t statementTimeoutMs = 0,
                                             int64_t lockTimeoutMs = 0);

}  // namespace vsrv
