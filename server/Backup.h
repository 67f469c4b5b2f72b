#pragma once
// A consistent copy of an SQLite database file while servers write to it,
// through SQLite's online backup: the copy is one snapshot of the source
// (every transaction committed before it began, none after), checked and
// readable by the owner only, since it holds password hashes and login
// tokens. It appears under its name only once it is whole.

#include <cstdint>
#include <string>

namespace vsrv {

struct BackupCounts {
  int64_t pages = 0;
  int64_t users = 0, sessions = 0, orders = 0;
};

enum class BackupResult {
  Copied,
  TargetExists,  // and replacing it was not asked for
  TargetInUse,   // the target has a -wal or -shm file beside it: a database someone may have open
  SameFile,      // the target is the source
};

// Throws DbError when the source cannot be read or the copy not written;
// no partial copy is left behind.
BackupResult BackupSqlite(const std::string& source, const std::string& target, bool replace, BackupCounts* counts);

}  // namespace vsrv
