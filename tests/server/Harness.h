#pragma once
// Test harness for the reference server: raw little-endian request builders
// written from the byte offsets (independent of the wire structs), a
// loopback client on plain POSIX sockets, an in-process server on ephemeral
// ports with a temporary database and a controllable clock, and a runner for
// the real executable.

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/Config.h"
#include "server/Log.h"
#include "server/Server.h"
#include "server/Store.h"

namespace vtest {

using Bytes = std::vector<uint8_t>;

// ---- byte helpers
void PutI32(Bytes& b, size_t offset, int32_t v);
void PutU16(Bytes& b, size_t offset, uint16_t v);
void PutText(Bytes& b, size_t offset, const std::string& text);  // raw copy
int32_t GetI32(const Bytes& b, size_t offset);
int64_t GetI64(const Bytes& b, size_t offset);
uint16_t GetU16(const Bytes& b, size_t offset);
std::string GetText(const Bytes& b, size_t offset, size_t size);  // up to the first NUL
std::string GetRaw(const Bytes& b, size_t offset, size_t size);
// Offsets in [from, to) ranges not listed are all zero.
bool ZeroOutside(const Bytes& b, const std::vector<std::pair<size_t, size_t>>& used, std::string* where);

// ---- requests, byte by byte
Bytes AccountRequest(uint16_t kind, uint16_t code, size_t length, int32_t appId = 7, int32_t source = 3);
Bytes RegisterRequest(const std::string& name, const std::string& digest, const std::string& inviter = "");
Bytes LoginRequest(const std::string& name, const std::string& digest);
Bytes TokenRequest(uint16_t kind, uint16_t code, int32_t userId, const std::string& token);
Bytes ListenQueryRequest(int32_t listenId, const std::string& code);
Bytes IntRequest(uint16_t code, int32_t value);
Bytes VersionRequest(int32_t appId, int32_t source = 3);

// 32 lower-case hexadecimal characters standing for a password digest.
std::string Digest(const std::string& password);

// ---- loopback client
struct Exchange {
  Bytes reply;
  bool connected = false;
};
// Sends the bytes, half-closes nothing, reads until the server closes (or
// the time-out passes). `from` picks the client's loopback address
// ("127.0.0.2"...), so that one test can be several clients to the server's
// per-address limits; empty: the system's choice (127.0.0.1).
Exchange Send(uint16_t port, const Bytes& request, int timeoutMs = 5000, const std::string& from = "");
// A connected socket for tests that need to dawdle; -1 on failure.
int Connect(uint16_t port, const std::string& from = "");
// Writes all the bytes; false when the connection refused them.
bool SendAll(int fd, const Bytes& bytes);
// Reads until EOF or time-out; the number of bytes (0 on EOF right away,
// -1 when the time-out passed with the connection still open).
int ReadToEnd(int fd, Bytes* out, int timeoutMs);

// ---- temporary folder
class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

// ---- databases of both kinds
enum class Backend { Sqlite, Postgres };
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// Runs scripts/pg-cluster (start, stop, halt, start-again); its exit status.
int RunPgCluster(const std::string& action, const std::string& stateDir);
// postgresql://vomsa@127.0.0.1:PORT/ of the tests' cluster: the one CTest
// started for every server test (VOMSA_TEST_PG_DIR), or else one started
// for this process and stopped when it ends.
std::string PgClusterBase();
// Creates a database in the cluster whose base URI is given; its URI.
std::string CreatePgDatabase(const std::string& base, const std::string& name);
void DropPgDatabase(const std::string& base, const std::string& name);

// One database of one test: an SQLite file in the test's folder, or a
// fresh database in the PostgreSQL cluster (dropped at the end).
class TestDatabase {
public:
  TestDatabase(Backend backend, const TempDir& dir, const std::string& name = "test");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  Backend backend() const { return m_backend; }
  const std::string& uri() const { return m_uri; }
  // The values of a one-column query, read with the database's own client
  // library behind the server's back (PostgreSQL: in its text form).
  std::vector<std::string> Column(const std::string& sql) const;
  // Runs a statement behind the server's back; false when it failed.
  bool Execute(const std::string& sql) const;
  // Every byte the database keeps: the SQLite files, or every value of
  // every table (as stored, byte strings raw).
  std::string Contents() const;

private:
  Backend m_backend;
  std::string m_uri;
  std::string m_base, m_name;  // PostgreSQL only
};

// ---- in-process server
// Real time shifted by `offset`, or a frozen instant while `fixed` is set.
struct FakeClock {
  std::atomic<int64_t> offset{0};
  std::atomic<int64_t> fixed{0};
  int64_t Now() const {
    int64_t f = fixed.load();
    return f ? f : vsrv::SystemClock() + offset.load();
  }
};

vsrv::ServerConfig TestConfig(const std::string& dbPath);

// Text written by the server's threads and read by the test's.
class LockedText : public std::streambuf {
public:
  std::string Snapshot();

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  std::mutex m_mutex;
  std::string m_text;
};

class LiveServer {
public:
  explicit LiveServer(const vsrv::ServerConfig& config);
  ~LiveServer();
  void Stop();

  uint16_t account() const { return m_server->AccountPort(); }
  uint16_t version() const { return m_server->VersionPort(); }
  uint16_t web() const { return m_server->WebPort(); }
  uint16_t console() const { return m_server->ConsolePort(); }
  vsrv::Store& store() { return *m_store; }
  FakeClock& clock() { return m_clock; }
  const vsrv::ServerConfig& config() const { return m_config; }
  const vsrv::ServerStats& stats() const { return m_server->Stats(); }
  vsrv::Server& server() { return *m_server; }
  std::string Log() { return m_logText.Snapshot(); }

private:
  vsrv::ServerConfig m_config;
  FakeClock m_clock;
  LockedText m_logText;
  std::ostream m_logStream{&m_logText};
  vsrv::Logger m_log;
  std::unique_ptr<vsrv::Store> m_store;
  std::unique_ptr<vsrv::Server> m_server;
  std::thread m_thread;
};

// ---- the real executable
struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};
ProcessResult RunServerTool(const std::vector<std::string>& args, int timeoutMs = 20000);

class ServerProcess {
public:
  // Starts vomsa-server with the arguments and waits for its port file.
  explicit ServerProcess(const std::vector<std::string>& args, const std::string& portFile);
  ~ServerProcess();
  bool running() const { return m_pid > 0; }
  int pid() const { return m_pid; }
  uint16_t account() const { return m_account; }
  uint16_t version() const { return m_version; }
  void Signal(int signal);
  // Exit status (or 128 + signal); -1 when it did not end in time.
  int Wait(int timeoutMs);

private:
  int m_pid = -1;
  uint16_t m_account = 0, m_version = 0;
};

std::string ServerExe();

// Polls `condition` until it holds (true) or the wait is over (false). For
// outcomes that come about on the server's own time, such as a scheduled
// purge; what is asserted is the outcome, not how long it took.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// How often `needle` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

}  // namespace vtest
