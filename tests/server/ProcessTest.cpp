// The real executable: help, configuration errors, SIGTERM, restarts and
// kill -9 with committed data.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>

#include "Harness.h"

using namespace vtest;

namespace {

class ProcessTest : public ::testing::Test {
protected:
  std::vector<std::string> Args(const std::string& db, std::vector<std::string> more = {}) {
    // Many requests from one address: the limits on clients are lifted.
    std::vector<std::string> args = {
        "--db=" + db,         "--account-port=0",  "--version-port=0",      "--pwhash-ops=1",
        "--pwhash-mem-kib=8", "--log-level=debug", "--hashes-per-minute=0", "--registrations-per-hour=0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string Log(const std::string& portFile) {
    std::ifstream in(portFile + ".log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TempDir m_dir;
};

// Nothing listens on port 1; the password must not show up in any message.
const std::string kUnreachable = "postgresql://vomsa:s3cret@127.0.0.1:1/vomsa";

TEST_F(ProcessTest, HelpAndConfigurationErrors) {
  ProcessResult help = RunServerTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--qr-uri-format"), std::string::npos);
  EXPECT_NE(help.out.find("admin"), std::string::npos);
  ProcessResult adminHelp = RunServerTool({"admin", "help"});
  EXPECT_EQ(adminHelp.status, 0);
  EXPECT_NE(adminHelp.out.find("set-version"), std::string::npos);

  std::string conf = m_dir.File("bad.conf");
  std::ofstream(conf) << "workers = 2\nqr-uri-format = %s and %d\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--qr-uri-format=%s"}, 2, "qr-uri-format"},
      {{"--config", conf}, 2, "qr-uri-format"},
      {{"--workers=0"}, 2, "--workers"},
      {{"--pay-path=a?b"}, 2, "pay-path"},
      {Args(m_dir.File("x.db"), {"--bind=nowhere"}), 1, "bind address"},
      {{"--db=" + m_dir.File("no/such/dir/x.db"), "admin", "users"}, 2, "cannot open database"},
      {{"--db=" + kUnreachable, "admin", "users"}, 2, "cannot connect to database postgresql://vomsa:***@"},
      {Args(kUnreachable), 1, "cannot connect to database postgresql://vomsa:***@"},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunServerTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "the password is never shown: " << r.err;
  }
}

TEST_F(ProcessTest, PortInUseIsAClearError) {
  std::string ports = m_dir.File("ports");
  ServerProcess first(Args(m_dir.File("a.db")), ports);
  ASSERT_TRUE(first.running());
  ProcessResult second = RunServerTool(
      {"--db=" + m_dir.File("b.db"), "--account-port=" + std::to_string(first.account()), "--version-port=0"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen"), std::string::npos) << second.err;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(10000), 0);
}

TEST_F(ProcessTest, WhatThePostgresUriLeavesOutComesFromTheEnvironment) {
  TestDatabase database(Backend::Postgres, m_dir, "environment");
  // postgresql://vomsa@127.0.0.1:PORT/NAME
  const std::string& uri = database.uri();
  size_t at = uri.find('@'), colon = uri.rfind(':'), slash = uri.rfind('/');
  struct Variable {
    const char* name;
    std::string value;
  } variables[] = {{"PGUSER", uri.substr(13, at - 13)},
                   {"PGHOST", uri.substr(at + 1, colon - at - 1)},
                   {"PGPORT", uri.substr(colon + 1, slash - colon - 1)},
                   {"PGDATABASE", uri.substr(slash + 1)}};
  for (const auto& v : variables) ::setenv(v.name, v.value.c_str(), 1);  // inherited by the child
  ProcessResult set = RunServerTool({"--db=postgresql://", "admin", "set-version", "7", "1.2", "1.3"});
  for (const auto& v : variables) ::unsetenv(v.name);
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(database.Column("SELECT latest_version FROM versions WHERE app_id = 7"),
            std::vector<std::string>{std::to_string((1 << 16) | 3)});
}

// The same against a database of each kind.
class ProcessDataTest : public ProcessTest, public ::testing::WithParamInterface<Backend> {};

TEST_P(ProcessDataTest, SigtermStopsCleanlyAndRestartKeepsData) {
  TestDatabase database(GetParam(), m_dir, "keep");
  const std::string& db = database.uri();
  std::string ports = m_dir.File("ports");
  int32_t userId = 0;
  {
    ServerProcess server(Args(db), ports);
    ASSERT_TRUE(server.running());
    ASSERT_EQ(Send(server.account(), RegisterRequest("keeper", Digest("pw"))).reply.size(), 52u);
    Bytes login = Send(server.account(), LoginRequest("keeper", Digest("pw"))).reply;
    ASSERT_EQ(login.size(), 56u);
    userId = GetI32(login, 16);
    Bytes offer = Send(server.account(), IntRequest(5, userId)).reply;
    std::string prefix = GetText(offer, 428, 32);
    ASSERT_EQ(RunServerTool({"--db=" + db, "admin", "pay", prefix.substr(prefix.size() - 8), "--plan", "0"}).status, 0);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(10000), 0);
    EXPECT_NE(Log(ports).find("\"event\":\"stopped\""), std::string::npos);
  }
  ServerProcess again(Args(db), ports);
  ASSERT_TRUE(again.running());
  Bytes login = Send(again.account(), LoginRequest("keeper", Digest("pw"))).reply;
  ASSERT_EQ(login.size(), 56u);
  EXPECT_EQ(GetI32(login, 16), userId);
  Bytes vip = Send(again.account(), TokenRequest(4, 1, userId, GetRaw(login, 20, 32))).reply;
  ASSERT_EQ(vip.size(), 28u);
  EXPECT_GT(GetI32(vip, 12), 27 * 86400);
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(10000), 0);
}

TEST_P(ProcessDataTest, KillNineKeepsEverythingThatWasAcknowledged) {
  for (const char* sync : {"full", "normal"}) {
    SCOPED_TRACE(sync);
    TestDatabase database(GetParam(), m_dir, std::string("crash_") + sync);
    const std::string& db = database.uri();
    std::string ports = m_dir.File(std::string("ports-") + sync);
    std::vector<std::string> args = Args(db, {std::string("--db-sync=") + sync});
    int32_t serial = 0;
    {
      ServerProcess server(args, ports);
      ASSERT_TRUE(server.running());
      for (int i = 0; i < 20; ++i) {
        Bytes r = Send(server.account(), RegisterRequest("crash" + std::to_string(i), Digest("pw"))).reply;
        ASSERT_EQ(r.size(), 52u) << i;
      }
      Bytes login = Send(server.account(), LoginRequest("crash7", Digest("pw"))).reply;
      ASSERT_EQ(login.size(), 56u);
      Bytes offer = Send(server.account(), IntRequest(5, GetI32(login, 16))).reply;
      std::string prefix = GetText(offer, 428, 32);
      serial = std::stoi(prefix.substr(prefix.size() - 8));
      ASSERT_EQ(RunServerTool({"--db=" + db, "admin", "pay", std::to_string(serial), "--plan", "1"}).status, 0);
      server.Signal(SIGKILL);
      EXPECT_EQ(server.Wait(5000), 128 + SIGKILL);
    }
    ServerProcess again(args, ports);
    ASSERT_TRUE(again.running());
    for (int i = 0; i < 20; ++i) {
      Bytes r = Send(again.account(), LoginRequest("crash" + std::to_string(i), Digest("pw"))).reply;
      EXPECT_EQ(r.size(), 56u) << i;
    }
    Bytes state = Send(again.account(), IntRequest(6, serial)).reply;
    ASSERT_EQ(state.size(), 20u);
    EXPECT_EQ(GetI32(state, 12), 0) << "the payment survived";
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(10000), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ProcessDataTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
