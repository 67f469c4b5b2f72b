// Stopping the server: every request it has read is answered within the
// grace time; past it, nothing is committed that goes unanswered.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Harness.h"

using namespace vtest;

namespace {

class ShutdownTest : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override { m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "shutdown"); }

  // Configuration under which registrations queue up: one hashing thread
  // and a hash that takes a while.
  vsrv::ServerConfig SlowHashing() {
    vsrv::ServerConfig c = TestConfig(m_db->uri());
    c.hashWorkers = 1;
    c.pwhashMemKib = 16384;
    c.pwhashOps = 2;
    return c;
  }

  struct Outcome {
    int registered = 0;  // whole success replies
    int unanswered = 0;  // closed without a byte
    int other = 0;       // anything else: a cut or wrong reply
  };

  // `count` clients register at once; `whileWaiting` runs once the server
  // holds them all (or they have all been answered).
  template <typename Action>
  Outcome RegisterAtOnce(uint16_t port, int count, Action whileWaiting, const std::function<bool()>& allRead) {
    std::vector<Bytes> replies(static_cast<size_t>(count));
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i) {
      clients.emplace_back([&, i] {
        replies[static_cast<size_t>(i)] =
            Send(port, RegisterRequest("late" + std::to_string(i), Digest("pw")), 30000).reply;
      });
    }
    EXPECT_TRUE(WaitUntil(allRead, 30000)) << "the server read every request";
    whileWaiting();
    for (auto& t : clients) t.join();
    Outcome out;
    for (const Bytes& r : replies) {
      if (r.size() == 52 && GetU16(r, 10) == 0x1002)
        ++out.registered;
      else if (r.empty())
        ++out.unanswered;
      else
        ++out.other;
    }
    return out;
  }

  // Stops the server once it has read `count` registrations sent at once.
  Outcome StopWithRegistrationsRead(LiveServer& server, int count) {
    return RegisterAtOnce(
        server.account(), count, [&] { server.Stop(); }, [&] { return server.stats().requestsRead == count; });
  }

  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
};

TEST_P(ShutdownTest, EveryRequestReadBeforeStopIsAnswered) {
  vsrv::ServerConfig c = SlowHashing();
  c.shutdownGraceMs = 60000;
  LiveServer server(c);
  constexpr int kClients = 30;
  Outcome out = StopWithRegistrationsRead(server, kClients);
  EXPECT_EQ(out.registered, kClients) << "none was dropped: a client that retried would hear \"name taken\"";
  EXPECT_EQ(out.unanswered, 0);
  EXPECT_EQ(out.other, 0);
  EXPECT_EQ(server.store().ListUsers().size(), static_cast<size_t>(kClients));
  EXPECT_EQ(server.stats().abandoned, 0);
}

TEST_P(ShutdownTest, PastTheGraceTimeNothingIsCommittedUnanswered) {
  vsrv::ServerConfig c = SlowHashing();
  c.shutdownGraceMs = 0;
  LiveServer server(c);
  constexpr int kClients = 30;
  Outcome out = StopWithRegistrationsRead(server, kClients);
  EXPECT_EQ(out.other, 0) << "a reply is whole or there is none";
  EXPECT_EQ(out.registered + out.unanswered, kClients);
  EXPECT_EQ(server.store().ListUsers().size(), static_cast<size_t>(out.registered))
      << "every user that was committed got its reply";
  EXPECT_EQ(server.stats().abandoned, out.unanswered) << "the others were dropped before they began";
  EXPECT_GT(out.unanswered, 0) << "with no grace time, queued work is not begun";
}

TEST_P(ShutdownTest, SigtermAnswersWhatTheProcessRead) {
  std::string db = m_db->uri(), ports = m_dir.File("ports");
  ServerProcess server(
      {"--db=" + db, "--account-port=0", "--version-port=0", "--pwhash-ops=2", "--pwhash-mem-kib=16384",
       "--hash-workers=1", "--hashes-per-minute=0", "--registrations-per-hour=0", "--max-connections-per-address=0",
       "--address-hash-queue=0", "--shutdown-grace-ms=60000", "--log-level=info"},
      ports);
  ASSERT_TRUE(server.running());
  auto log = [&] {
    std::ifstream in(ports + ".log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  constexpr int kClients = 20;
  // SIGTERM as soon as the first registration is done: the rest are read
  // (or about to be) and waiting for the one hashing thread.
  Outcome out = RegisterAtOnce(
      server.account(), kClients, [&] { server.Signal(SIGTERM); },
      [&] { return log().find("\"event\":\"register\"") != std::string::npos; });
  EXPECT_EQ(server.Wait(60000), 0);
  EXPECT_EQ(out.other, 0);
  std::string text = log();
  size_t stopped = text.find("\"event\":\"stopped\",\"requests\":");
  ASSERT_NE(stopped, std::string::npos) << text;
  int read = std::stoi(text.substr(stopped + std::string("\"event\":\"stopped\",\"requests\":").size()));
  EXPECT_EQ(out.registered, read) << "every request the server read was answered";
  EXPECT_GT(out.registered, 1);
  ProcessResult users = RunServerTool({"--db=" + db, "admin", "users"});
  ASSERT_EQ(users.status, 0);
  EXPECT_EQ(CountOf(users.out, "\tlate"), static_cast<size_t>(out.registered)) << "and nothing else committed";
}

INSTANTIATE_TEST_SUITE_P(Backends, ShutdownTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
