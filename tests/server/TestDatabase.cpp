// Databases for the server tests, read and written with the databases' own
// client libraries (sqlite3, libpq), independent of the server's code.

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "Harness.h"

namespace vtest {

namespace {

// These deleters let unique_ptr free libpq handles with libpq's own calls on every path, throws
// included.
struct PgConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

PgConn PgConnect(const std::string& uri) {
  PgConn c(PQconnectdb(uri.c_str()));
  // A null handle is reported as "no memory"; otherwise the connection status decides, and the
  // handle is freed when the exception leaves.
  if (!c || PQstatus(c.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect to " + uri + ": " + (c ? PQerrorMessage(c.get()) : "no memory"));
  }
  // A no-op processor silences server notices.
  PQsetNoticeProcessor(
      c.get(), [](void*, const char*) {}, nullptr);  // "does not exist, skipping" is no news
  return c;
}

// binary: results as stored (byte strings raw) instead of as text.
PgResult PgRun(PGconn* c, const std::string& sql, bool binary = false) {
  // No parameters are sent. The last argument asks for binary results when binary is set.
  PgResult r(PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, binary ? 1 : 0));
  // A null result counts as fatal, and the message then comes from the connection instead.
  ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    throw std::runtime_error(sql + ": " + (r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c)));
  }
  return r;
}

// A cluster started in a temp directory of its own, and stopped again when the object is
// destroyed.
struct PrivateCluster {
  TempDir state;
  std::string base;
  PrivateCluster() {
    if (RunPgCluster("start", state.path()) != 0) throw std::runtime_error("cannot start a PostgreSQL cluster");
  }
  ~PrivateCluster() { RunPgCluster("stop", state.path()); }
};

// Reads the first whitespace-separated token of the conninfo file; an empty or missing file
// throws.
std::string BaseFromStateDir(const std::string& dir) {
  std::ifstream in(dir + "/conninfo");
  std::string uri;
  if (!(in >> uri)) throw std::runtime_error("no PostgreSQL cluster in " + dir + " (scripts/pg-cluster start)");
  // Keeps everything through the last slash, so a URI ending in "/postgres" becomes a base that
  // takes any database name.
  return uri.substr(0, uri.rfind('/') + 1);  // without the maintenance database's name
}

}  // namespace

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

int RunPgCluster(const std::string& action, const std::string& stateDir) {
  // VOMSA_PG_CLUSTER_SCRIPT is a string literal joined at compile time, and both arguments are
  // single-quoted for the shell.
  std::string command = "bash '" VOMSA_PG_CLUSTER_SCRIPT "' " + action + " '" + stateDir + "'";
  int raw = std::system(command.c_str());
  // Returns the script's exit code, or -1 when the shell did not exit normally.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string PgClusterBase() {
  // A set VOMSA_TEST_PG_DIR points at a running cluster. Otherwise a function-local static starts
  // one on first use and stops it at exit.
  if (const char* dir = std::getenv("VOMSA_TEST_PG_DIR")) return BaseFromStateDir(dir);
  static PrivateCluster cluster;
  return BaseFromStateDir(cluster.state.path());
}

std::string CreatePgDatabase(const std::string& base, const std::string& name) {
  PgConn c = PgConnect(base + "postgres");
  // Drops any leftover of the same name first. FORCE ends connections still open to it.
  PgRun(c.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  PgRun(c.get(), "CREATE DATABASE " + name);
  return base + name;
}

void DropPgDatabase(const std::string& base, const std::string& name) {
  PgConn c = PgConnect(base + "postgres");
  PgRun(c.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

TestDatabase::TestDatabase(Backend backend, const TempDir& dir, const std::string& name) : m_backend(backend) {
  if (backend == Backend::Sqlite) {
    m_uri = dir.File(name + ".db");
    return;
  }
  // Shared by every TestDatabase in the process, so two with the same name still get different
  // databases.
  static std::atomic<int> counter{0};
  m_base = PgClusterBase();
  // Unique across the test processes that share the cluster.
  m_name = "vt_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + name;
  m_uri = CreatePgDatabase(m_base, m_name);
}

TestDatabase::~TestDatabase() {
  // SQLite files are left for the TempDir to remove.
  if (m_backend != Backend::Postgres) return;
  try {
    DropPgDatabase(m_base, m_name);
  } catch (...) {
    // The cluster is removed at the end anyway.
  }
}

// Returns the first column of every row as raw bytes.
std::vector<std::string> TestDatabase::Column(const std::string& sql) const {
  std::vector<std::string> values;
  if (m_backend == Backend::Postgres) {
    PgConn c = PgConnect(m_uri);
    PgResult r = PgRun(c.get(), sql);
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      values.emplace_back(PQgetvalue(r.get(), i, 0), static_cast<size_t>(PQgetlength(r.get(), i, 0)));
    }
    return values;
  }
  sqlite3* db = nullptr;
  // Opened read-only. If opening or preparing fails, the result is empty.
  if (sqlite3_open_v2(m_uri.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const void* p = sqlite3_column_blob(st, 0);
        int n = sqlite3_column_bytes(st, 0);
        // NULL values become empty strings.
        values.emplace_back(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : "");
      }
    }
    sqlite3_finalize(st);
  }
  // sqlite3_close also accepts the null handle left by a failed open.
  sqlite3_close(db);
  return values;
}

bool TestDatabase::Execute(const std::string& sql) const {
  if (m_backend == Backend::Postgres) {
    // Connection and SQL errors become false instead of an exception.
    try {
      PgConn c = PgConnect(m_uri);
      PgRun(c.get(), sql);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  sqlite3* db = nullptr;
  // The 5-second busy timeout makes the write wait for locks held by other connections. The chain
  // stops at the first failing step.
  bool ok = sqlite3_open(m_uri.c_str(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// For SQLite, the raw bytes of the file and its WAL; a missing WAL adds nothing.
std::string TestDatabase::Contents() const {
  std::string all;
  if (m_backend == Backend::Sqlite) {
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(m_uri + suffix, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  PgConn c = PgConnect(m_uri);
  PgResult tables = PgRun(c.get(), "SELECT tablename FROM pg_tables WHERE schemaname = 'public'");
  for (int t = 0; t < PQntuples(tables.get()); ++t) {
    // Every public table's rows are read in binary, and each field is followed by a newline.
    PgResult rows = PgRun(c.get(), std::string("SELECT * FROM ") + PQgetvalue(tables.get(), t, 0), true);
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
      for (int f = 0; f < PQnfields(rows.get()); ++f) {
        all.append(PQgetvalue(rows.get(), i, f), static_cast<size_t>(PQgetlength(rows.get(), i, f)));
        all += '\n';
      }
    }
  }
  return all;
}

}  // namespace vtest
