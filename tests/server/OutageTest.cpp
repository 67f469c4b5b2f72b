// PostgreSQL stopped and started again under load, on a cluster of this
// test's own: no request is answered as a success unless its work was
// committed, nothing is left half-written, and the server serves again once
// the database is back, without a restart.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Harness.h"
#include "server/Calendar.h"

using namespace vtest;

namespace {

constexpr int64_t kT0 = 1700000000;  // day 14: months add up in any order

class OutageTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(RunPgCluster("start", m_state.path()), 0);
    m_base = BaseFromState();
    m_uri = CreatePgDatabase(m_base, "outage");
    vsrv::ServerConfig config = TestConfig(m_uri);
    config.workers = 4;
    config.dbPoolSize = 4;
    config.requestTimeoutMs = 10000;
    config.demo = true;  // pays open orders once a second, in transactions cut by the outage too
    config.demoDelaySeconds = 0;
    config.demoPlan = 0;
    m_server = std::make_unique<LiveServer>(config);
    m_server->clock().fixed = kT0;
  }

  void TearDown() override {
    m_server.reset();
    RunPgCluster("stop", m_state.path());
  }

  std::string BaseFromState() {
    std::ifstream in(m_state.File("conninfo"));
    std::string uri;
    in >> uri;
    return uri.substr(0, uri.rfind('/') + 1);
  }

  Bytes Reply(const Bytes& request) { return Send(m_server->account(), request, 15000).reply; }

  TempDir m_state;
  std::string m_base, m_uri;
  std::unique_ptr<LiveServer> m_server;
};

TEST_F(OutageTest, NoSuccessWithoutCommitAndServiceResumes) {
  enum Phase { kBefore, kDown, kAfter };
  std::atomic<int> phase{kBefore};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::set<std::string> acknowledged;                             // registrations answered as done
  std::map<std::string, std::pair<int32_t, std::string>> tokens;  // sign-ins answered as done
  std::atomic<int> failedWhileDown{0}, succeededAfter{0}, wrongAnswers{0}, signedOut{0};

  auto client = [&](int id) {
    // Bounded in count as well as by the test's own timeline.
    for (int i = 0; i < 20000 && !stop; ++i) {
      std::string name = "c" + std::to_string(id) + "_" + std::to_string(i);
      int seen = phase;
      Bytes reg = Reply(RegisterRequest(name, Digest("pw")));
      if (reg.size() == 52 && GetU16(reg, 10) == 0x1002) {
        std::lock_guard<std::mutex> guard(lock);
        acknowledged.insert(name);
        if (seen == kAfter) ++succeededAfter;
      } else {
        if (reg.size() == 16 && GetI32(reg, 12) == 9) {
          if (seen == kDown) ++failedWhileDown;  // "server error": a refusal, not a success
        } else if (!reg.empty()) {
          ++wrongAnswers;  // e.g. "name taken" for a name never registered
        }
        // A client waits a little before it tries again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      Bytes login = Reply(LoginRequest(name, Digest("pw")));
      if (login.size() != 56) continue;
      int32_t userId = GetI32(login, 16);
      std::string token = GetRaw(login, 20, 32);
      {
        std::lock_guard<std::mutex> guard(lock);
        tokens[name] = {userId, token};
      }
      Reply(IntRequest(5, userId));  // an order for the demo to pay
      Bytes vip = Reply(TokenRequest(4, 1, userId, token));
      // A database error must never read as "your login is no longer valid".
      if (vip.size() == 28 && GetI32(vip, 12) == -1) ++signedOut;
    }
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) clients.emplace_back(client, c);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  phase = kDown;
  ASSERT_EQ(RunPgCluster("halt", m_state.path()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(RunPgCluster("start-again", m_state.path()), 0);
  phase = kAfter;
  for (int i = 0; i < 200 && succeededAfter < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the demo pays what was offered meanwhile
  stop = true;
  for (auto& t : clients) t.join();
  m_server->Stop();  // and with it the demo's payments: what follows reads a still database

  EXPECT_GT(failedWhileDown.load(), 0) << "the outage was felt";
  EXPECT_GE(succeededAfter.load(), 10) << "service resumed without a restart";
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(signedOut.load(), 0);
  EXPECT_NE(m_server->Log().find("\"event\":\"database_unavailable\""), std::string::npos)
      << "the operator is told what failed";

  // Every acknowledged registration and sign-in was committed.
  ASSERT_GT(acknowledged.size(), 0u);
  for (const auto& name : acknowledged) {
    EXPECT_TRUE(m_server->store().FindUserByName(name)) << name;
  }
  for (const auto& t : tokens) {
    EXPECT_TRUE(m_server->store().MembershipByToken(t.second.first, t.second.second)) << t.first;
  }
  // Nothing half-written: each paid order extended its user's membership
  // by exactly one month, and no membership moved without a payment.
  std::map<int64_t, int> paidOrders;
  for (const auto& o : m_server->store().ListOrders(false)) {
    if (o.paidAt) ++paidOrders[o.userId];
  }
  int paid = 0;
  for (const auto& u : m_server->store().ListUsers()) {
    int n = paidOrders.count(u.id) ? paidOrders[u.id] : 0;
    paid += n;
    int64_t expected = 0;
    if (n > 0) {
      expected = kT0;
      for (int k = 0; k < n; ++k) expected = vsrv::AddMonths(expected, 1);
    }
    EXPECT_EQ(u.membership.end, expected) << "user " << u.id << " with " << n << " paid orders";
  }
  EXPECT_GT(paid, 0) << "the demo paid orders during the test";
}

}  // namespace
