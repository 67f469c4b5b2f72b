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
std::unique_ptr<Connection> OpenPgConnection(const std::string& uri);

}  // namespace vsrv
