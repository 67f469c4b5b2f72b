#include "server/Backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "server/Database.h"

namespace vsrv {

namespace {

// Pages copied per step (4 MiB at the default page size): between steps
// the source's other writers get the file's locks.
constexpr int kPagesPerStep = 1024;
// How long busy or locked answers are retried before giving up.
constexpr auto kBusyLimit = std::chrono::seconds(30);
constexpr auto kBusyPause = std::chrono::milliseconds(20);

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

struct FinishBackup {
  void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};

// The temporary copy, removed unless it was moved to its name.
class TempFile {
public:
  explicit TempFile(const std::string& target) {
    std::string pattern = target + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());  // created 0600
    if (fd < 0) throw DbError("cannot create a file beside " + target + ": " + std::strerror(errno));
    ::close(fd);
    m_path = name.data();
  }
  ~TempFile() {
    if (m_path.empty()) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((m_path + suffix).c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return m_path; }
  void Keep() { m_path.clear(); }

private:
  std::string m_path;
};

bool Busy(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

DbHandle Open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) {
    throw DbError("cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  return db;
}

// Runs SQL that returns at most one value, retrying while the file is busy.
std::string Value(sqlite3* db, const std::string& sql, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    std::string value;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(raw);
      if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(raw, 0);
        if (text) value.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
        rc = SQLITE_DONE;
      }
    }
    if (rc == SQLITE_DONE) return value;
    if (!Busy(rc) || std::chrono::steady_clock::now() >= deadline) {
      throw DbError("sqlite: " + std::string(sqlite3_errmsg(db)) + " (" + sql + ")");
    }
    std::this_thread::sleep_for(kBusyPause);
  }
}

void SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::absolute(path).parent_path().string();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

BackupResult BackupSqlite(const std::string& source, const std::string& target, bool replace, BackupCounts* counts) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (fs::equivalent(source, target, ec)) return BackupResult::SameFile;
    if (!replace) return BackupResult::TargetExists;
  }
  // A log beside the target would be read into the copy by whoever opens
  // it next, and a server may have that database open.
  if (fs::exists(target + "-wal", ec) || fs::exists(target + "-shm", ec)) return BackupResult::TargetInUse;

  auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
  // Read and write (never created): a reader of a WAL database needs its
  // shared-memory file, which a read-only connection could not make.
  DbHandle from = Open(source, SQLITE_OPEN_READWRITE);
  // One read transaction over the whole copy: every step then reads the same
  // snapshot, and other connections' commits (WAL) neither show up in it nor
  // make the copy start over.
  Value(from.get(), "BEGIN", deadline);
  Value(from.get(), "SELECT count(*) FROM sqlite_master", deadline);

  TempFile temp(target);
  {
    DbHandle to = Open(temp.path(), SQLITE_OPEN_READWRITE);
    std::unique_ptr<sqlite3_backup, FinishBackup> backup(sqlite3_backup_init(to.get(), "main", from.get(), "main"));
    if (!backup) throw DbError("sqlite: cannot start the backup: " + std::string(sqlite3_errmsg(to.get())));
    for (;;) {
      int rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_OK) continue;
      if (Busy(rc) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kBusyPause);
        continue;
      }
      throw DbError("sqlite: the backup stopped: " + std::string(sqlite3_errstr(rc)));
    }
    counts->pages = sqlite3_backup_pagecount(backup.get());
    int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) throw DbError("sqlite: the backup failed: " + std::string(sqlite3_errmsg(to.get())));
    Value(from.get(), "COMMIT", deadline);

    std::string check = Value(to.get(), "PRAGMA integrity_check", deadline);
    if (check != "ok") throw DbError("the copy fails its integrity check: " + check);
    counts->users = std::stoll(Value(to.get(), "SELECT count(*) FROM users", deadline));
    counts->sessions = std::stoll(Value(to.get(), "SELECT count(*) FROM sessions", deadline));
    counts->orders = std::stoll(Value(to.get(), "SELECT count(*) FROM orders", deadline));
  }  // closed: its commits reached the disk (synchronous=FULL), and its log files are gone

  if (replace) {
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
      throw DbError("cannot move the copy to " + target + ": " + std::strerror(errno));
  } else {
    // link() does not replace: a file that appeared meanwhile is kept.
    if (::link(temp.path().c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) return BackupResult::TargetExists;
      throw DbError("cannot move the copy to " + target + ": " + std::strerror(errno));
    }
    ::unlink(temp.path().c_str());
  }
  temp.Keep();
  SyncFolderOf(target);
  return BackupResult::Copied;
}

}  // namespace vsrv
