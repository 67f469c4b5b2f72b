#pragma once
// A connection to a PostgreSQL server through libpq, with its statements
// prepared once per connection and results taken in binary form.

#include <memory>
#include <string>

#include "server/Database.h"

namespace vsrv {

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
