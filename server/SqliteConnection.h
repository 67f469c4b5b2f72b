#pragma once
// A connection to an SQLite database file (WAL mode), with its prepared
// statements cached by SQL text.

#include <memory>
#include <string>

#include "server/Database.h"

namespace vsrv {

// Opens (creating when missing) the database file. fullSync: every commit
// reaches the disk before it returns (synchronous=FULL instead of NORMAL).
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path, bool fullSync);

}  // namespace vsrv
