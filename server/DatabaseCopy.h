#pragma once
// Copies every row of one database into another of either kind (an SQLite
// file into PostgreSQL when a deployment outgrows one machine, or back),
// keeping every id, order serial, password hash and session, so that users
// sign in as before, tokens stay valid and payments stay paid.

#include <cstdint>
#include <string>

#include "server/Database.h"

namespace vsrv {

struct CopyCounts {
  int64_t users = 0, sessions = 0, listens = 0, orders = 0, versions = 0;
};

enum class CopyResult { Copied, TargetNotEmpty };

// Both databases must be at the current schema version (a Store opened on
// each sees to that). The source is read in one consistent snapshot; the
// target is written in one transaction, so it ends up with everything or,
// on any failure, with nothing. A target that already holds accounts,
// sessions, listens, orders or versions is left alone.
CopyResult CopyDatabase(Database& source, Database& target, CopyCounts* counts);

}  // namespace vsrv
