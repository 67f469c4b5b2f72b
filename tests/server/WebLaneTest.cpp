// The web and console ports keep to a lane of their own, so that however
// busy they are the binary ports are still served:
// - they run on a loop of their own, so that whatever keeps it busy (a
//   flood of requests, TLS handshakes) cannot hold up the binary ports'
//   sockets. The test holds the web loop up outright with a job that waits,
//   and asks both kinds of port while it waits; with --web-io-threads 0
//   (the web ports on the binary ports' loop) the binary port is held up
//   too, which shows the test sees the difference;
// - their work takes no more than all but one of a worker pool's threads,
//   so that binary work posted behind any amount of web work still runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "Harness.h"
#include "server/WorkPools.h"

using namespace vtest;

namespace {

struct LoopCase {
  const char* name;
  int64_t webIoThreads;
  bool binaryAnsweredWhileHeld;
};

class WebLoopTest : public ::testing::TestWithParam<LoopCase> {};

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const Bytes kLivez = BytesOf("GET /livez HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");

TEST_P(WebLoopTest, BinaryPortsDoNotWaitForTheWebLoop) {
  TempDir dir;
  vsrv::ServerConfig config = TestConfig(dir.File("db.sqlite"));
  config.webPort = 0;
  config.webIoThreads = GetParam().webIoThreads;
  LiveServer live(config);
  ASSERT_EQ(Text(Send(live.web(), kLivez, 5000, "127.0.5.1").reply).compare(0, 12, "HTTP/1.1 200"), 0);

  // Held until released, or at most 20 s, so that a failing test still ends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  asio::post(live.server().WebLoop(), [released, &holding] {
    holding.set_value();
    released.wait_for(std::chrono::seconds(20));
  });
  holding.get_future().wait();

  Exchange version = Send(live.version(), VersionRequest(7), 1500, "127.0.5.2");
  Exchange page = Send(live.web(), kLivez, 500, "127.0.5.3");
  release.set_value();

  EXPECT_EQ(!version.reply.empty(), GetParam().binaryAnsweredWhileHeld);
  // The web port itself waits for its loop either way: the hold was real.
  EXPECT_TRUE(page.reply.empty()) << Text(page.reply);
  // Once the loop runs again both ports answer.
  EXPECT_FALSE(Send(live.version(), VersionRequest(7), 5000, "127.0.5.4").reply.empty());
  EXPECT_EQ(Text(Send(live.web(), kLivez, 5000, "127.0.5.5").reply).compare(0, 12, "HTTP/1.1 200"), 0);
}

INSTANTIATE_TEST_SUITE_P(Loops, WebLoopTest,
                         ::testing::Values(LoopCase{"OwnLoop", 1, true}, LoopCase{"SharedLoop", 0, false}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

struct PoolCase {
  const char* name;
  size_t workers;
  int webAtOnce;  // web jobs the pool runs at once at most
  bool binaryServedWhileHeld;
};

class WebPoolLaneTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(WebPoolLaneTest, BinaryWorkRunsBehindAnyAmountOfWebWork) {
  const PoolCase& c = GetParam();
  constexpr int kWebJobs = 24;
  std::atomic<int> running{0}, most{0}, done{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> binary;
  std::future<void> binaryRan = binary.get_future();
  {
    vsrv::WorkPools pools(c.workers, 1, 1);
    for (int i = 0; i < kWebJobs; ++i) {
      pools.PostWebCheap([&running, &most, &done, released] {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Bounded, so that a failing test still ends.
        released.wait_for(std::chrono::seconds(20));
        --running;
        ++done;
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return running.load() == c.webAtOnce; }, 5000));
    asio::post(pools.Cheap(), [&binary] { binary.set_value(); });
    bool served = binaryRan.wait_for(std::chrono::milliseconds(c.binaryServedWhileHeld ? 5000 : 1000)) ==
                  std::future_status::ready;
    EXPECT_EQ(served, c.binaryServedWhileHeld);
    release.set_value();
    // Every web job still runs, in turn.
    EXPECT_TRUE(WaitUntil([&] { return done.load() == kWebJobs; }, 10000));
    pools.Wait();
  }
  EXPECT_EQ(most.load(), c.webAtOnce);
  EXPECT_EQ(binaryRan.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Pools, WebPoolLaneTest,
                         ::testing::Values(PoolCase{"FourWorkers", 4, 3, true}, PoolCase{"TwoWorkers", 2, 1, true},
                                           PoolCase{"OneWorker", 1, 1, false}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

}  // namespace
