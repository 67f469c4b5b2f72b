// A PostgreSQL host that stops answering without closing anything (every
// process of the cluster SIGSTOPped; the kernel still acknowledges TCP):
// every request still ends within its deadline plus the server's cancel
// wait, the pool serves again once the cluster runs, and nothing was
// committed that the server neither acknowledged nor logged as
// commit_unknown.

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "Harness.h"
#include "server/PgConnection.h"

using namespace vtest;

namespace {

constexpr int64_t kDeadlineMs = 1000;
// Deadline, then the cancel's wait and a commit's wait at most, then what a
// busy test machine adds to starting and answering a request.
constexpr int64_t kBoundMs = kDeadlineMs + 2 * vsrv::kPgCancelWaitMs + 2000;
// Far longer than the bound: without one, requests wait for the thaw.
constexpr int kFreezeMs = 8000;

// The postmaster named in the cluster's pid file and its children.
std::vector<int> ClusterProcesses(const std::string& state) {
  std::ifstream where(state + "/cluster");
  std::string dir;
  if (!(where >> dir)) return {};
  std::ifstream pidFile(dir + "/data/postmaster.pid");
  int postmaster = 0;
  if (!(pidFile >> postmaster) || postmaster <= 0) return {};
  std::vector<int> pids{postmaster};
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == postmaster) {
      pids.push_back(pid);
    }
  }
  closedir(proc);
  return pids;
}

// Stops the cluster's processes; lets them run again when destroyed, come
// what may, so that the cluster can be stopped.
class Freeze {
public:
  explicit Freeze(std::vector<int> pids) : m_pids(std::move(pids)) {
    for (int pid : m_pids) ::kill(pid, SIGSTOP);
  }
  ~Freeze() { Thaw(); }
  void Thaw() {
    for (int pid : m_pids) ::kill(pid, SIGCONT);
    m_pids.clear();
  }

private:
  std::vector<int> m_pids;
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PgFreezeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(RunPgCluster("start", m_state.path()), 0);
    std::ifstream in(m_state.File("conninfo"));
    std::string uri;
    in >> uri;
    m_base = uri.substr(0, uri.rfind('/') + 1);
    vsrv::ServerConfig config = TestConfig(CreatePgDatabase(m_base, "hung"));
    config.workers = 4;
    config.dbPoolSize = 4;
    config.requestTimeoutMs = 15000;  // the reply is never cut off by this one
    config.requestDeadlineMs = kDeadlineMs;
    config.dbStatementTimeoutMs = 5000;
    m_server = std::make_unique<LiveServer>(config);
  }

  void TearDown() override {
    m_server.reset();
    RunPgCluster("stop", m_state.path());
  }

  TempDir m_state;
  std::string m_base;
  std::unique_ptr<LiveServer> m_server;
};

TEST_F(PgFreezeTest, EveryRequestEndsWithinTheBoundAndThePoolServesAgain) {
  std::atomic<bool> frozen{false}, stop{false};
  std::mutex lock;
  std::set<std::string> acknowledged;
  std::atomic<int> duringFreeze{0}, overBound{0}, wrongAnswers{0};
  std::atomic<int64_t> longestMs{0};

  auto client = [&](int id) {
    for (int i = 0; i < 5000 && !stop; ++i) {
      std::string name = "f" + std::to_string(id) + "_" + std::to_string(i);
      bool inFreeze = frozen;
      auto sent = std::chrono::steady_clock::now();
      Bytes reply = Send(m_server->account(), RegisterRequest(name, Digest("pw")), 30000).reply;
      int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
      if (inFreeze) {  // sent while the cluster was stopped, however it ended
        ++duringFreeze;
        if (ms > kBoundMs) ++overBound;
        int64_t seen = longestMs;
        while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {
        }
      }
      if (reply.size() == 52 && GetU16(reply, 10) == 0x1002) {
        std::lock_guard<std::mutex> guard(lock);
        acknowledged.insert(name);
      } else if (!reply.empty() && !(reply.size() == 16 && GetI32(reply, 12) == 9)) {
        ++wrongAnswers;  // anything but done, "server error" or nothing
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(inFreeze ? 0 : 20));
    }
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) clients.emplace_back(client, c);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  {
    std::vector<int> pids = ClusterProcesses(m_state.path());
    ASSERT_GE(pids.size(), 2u) << "the postmaster and its children";
    Freeze freeze(pids);
    frozen = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kFreezeMs));
    frozen = false;
  }
  // Served again: new registrations are acknowledged.
  size_t before = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    before = acknowledged.size();
  }
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (acknowledged.size() >= before + 20) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& t : clients) t.join();
  std::string log = m_server->Log();
  m_server->Stop();

  std::cout << "sent while frozen: " << duringFreeze << ", longest: " << longestMs << " ms (bound " << kBoundMs
            << " ms), commit_unknown: " << Occurrences(log, "\"event\":\"commit_unknown\"") << "\n";
  EXPECT_GT(duringFreeze.load(), 12) << "requests were sent, and ended, while the cluster was stopped";
  EXPECT_EQ(overBound.load(), 0) << "longest: " << longestMs.load() << " ms, bound " << kBoundMs << " ms";
  EXPECT_EQ(wrongAnswers.load(), 0);
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_GE(acknowledged.size(), before + 20) << "the pool serves again after the freeze";
  }

  // Every acknowledged registration is there; any other one that is there
  // is one the log owns up to as commit_unknown.
  std::set<std::string> names;
  for (const auto& user : m_server->store().ListUsers()) {
    if (user.name) names.insert(*user.name);
  }
  size_t unacknowledged = 0;
  for (const auto& name : acknowledged) EXPECT_TRUE(names.count(name)) << name;
  for (const auto& name : names) unacknowledged += acknowledged.count(name) ? 0 : 1;
  EXPECT_LE(unacknowledged, Occurrences(log, "\"event\":\"commit_unknown\"")) << log.substr(0, 4000);
}

}  // namespace
