// Malformed, truncated, random and slow input; the connection cap; many
// clients at once.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "Harness.h"

using namespace vtest;

namespace {

// Drives a live server, once per database backend, with malformed, fuzzed, trickled and concurrent
// input, and checks that it never answers with garbage and keeps answering valid requests. Each
// test calls Start first to build a fresh database and server with its own request time-out,
// worker count and connection cap. Healthy probes both ports with a known-good request, and Answer
// sends raw bytes, half-closes and reads until the server closes. Several tests end with Healthy,
// so a crash or a hang left behind by bad input fails that test.
class RobustnessTest : public ::testing::TestWithParam<Backend> {
protected:
  // Must run before m_server or m_db is used; the three arguments override TestConfig's values,
  // and the defaults are a 2000 ms time-out, 4 workers and 256 connections.
  void Start(int64_t timeoutMs = 2000, int64_t workers = 4, int64_t maxConnections = 256) {
    m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "robust");
    vsrv::ServerConfig c = TestConfig(m_db->uri());
    c.requestTimeoutMs = timeoutMs;
    c.workers = workers;
    c.maxConnections = maxConnections;
    m_server = std::make_unique<LiveServer>(c);
  }

  // True when the server answers a valid request correctly right now.
  bool Healthy() {
    Bytes r = Send(m_server->account(), AccountRequest(6, 1, 28)).reply;
    Bytes v = Send(m_server->version(), VersionRequest(1)).reply;
    // Healthy only when the account reply is exactly 636 bytes with 0x1001 at offset 10 and the
    // version reply is exactly 52 bytes; a closed or silent port yields empty bytes and fails the
    // check.
    return r.size() == 636 && GetU16(r, 10) == 0x1001 && v.size() == 52;
  }

  // Sends bytes, half-closes, and reads what comes back until the server
  // closes; -1 when it kept the connection open past the wait.
  int Answer(uint16_t port, const Bytes& bytes, Bytes* reply, int waitMs = 1500) {
    int fd = Connect(port);
    // -2 keeps a failed connect apart from -1, where the server held the connection open, and from
    // a byte count of zero or more.
    if (fd < 0) return -2;
    // Empty input skips the send, so the "nothing at all" case only half-closes.
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    int n = ReadToEnd(fd, reply, waitMs);
    ::close(fd);
    return n;
  }

  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  std::unique_ptr<LiveServer> m_server;
};

// Takes the bytes by value, so the caller's record is left intact and can be reused for other
// cases; only the four bytes at offset 0 change.
Bytes WithLength(Bytes b, int32_t length) {
  PutI32(b, 0, length);
  return b;
}

TEST_P(RobustnessTest, MalformedHeadersAreClosedWithoutReply) {
  Start();
  Bytes login = LoginRequest("someone", Digest("x"));
  // Each variant is a separate copy, so login and version stay well-formed for the cases built
  // from them below.
  Bytes badTag = login;
  badTag[19] = '6';
  Bytes version = VersionRequest(1);
  Bytes versionBadTag = version;
  versionBadTag[15] = 'x';
  Bytes versionBadKind = version;
  PutU16(versionBadKind, 4, 4);
  struct Case {
    const char* what;
    bool toVersionPort;
    Bytes bytes;
  } cases[] = {
      {"wrong tag", false, badTag},
      {"unknown kind", false, AccountRequest(7, 1, 28)},
      {"unknown code", false, AccountRequest(6, 4, 28)},
      {"reply identity sent as request", false, AccountRequest(2, 0x1002, 56)},
      {"login claiming 92 bytes", false, WithLength(login, 92)},
      {"login claiming 75 bytes", false, WithLength(login, 75)},
      {"zero length", false, WithLength(login, 0)},
      {"negative length", false, WithLength(login, -76)},
      {"huge length", false, WithLength(login, 0x7FFFFFFF)},
      {"header only, body missing", false, Bytes(login.begin(), login.begin() + 20)},
      {"body cut short", false, Bytes(login.begin(), login.begin() + 60)},
      {"half a header", false, Bytes(login.begin(), login.begin() + 10)},
      {"nothing at all", false, {}},
      {"version request on the account port", false, version},
      {"account request on the version port", true, login},
      {"version: wrong tag", true, versionBadTag},
      {"version: wrong kind", true, versionBadKind},
      {"version: length 51", true, WithLength(version, 51)},
      {"version: cut short", true, Bytes(version.begin(), version.begin() + 30)},
  };
  // Every case must give n == 0, a close with no bytes; -1 would mean the server waited on the
  // connection and -2 that it refused it.
  for (const auto& c : cases) {
    Bytes reply;
    int n = Answer(c.toVersionPort ? m_server->version() : m_server->account(), c.bytes, &reply);
    EXPECT_EQ(n, 0) << c.what << ": closed at once, no reply";
    EXPECT_TRUE(reply.empty()) << c.what;
  }
  EXPECT_TRUE(Healthy());
}

TEST_P(RobustnessTest, RandomAndMutatedBytesNeverHurt) {
  // With a 500 ms request time-out, a round the server keeps waiting on ends well inside the 3000
  // ms read wait below.
  Start(500);
  // A fixed seed makes all 400 rounds repeat identically from run to run, so a failing round
  // number can be reproduced.
  std::mt19937 rng(20240131);
  const Bytes seeds[] = {RegisterRequest("fuzzuser", Digest("p")),
                         LoginRequest("fuzzuser", Digest("p")),
                         TokenRequest(4, 1, 1, "tok"),
                         ListenQueryRequest(1, "code"),
                         IntRequest(5, 1),
                         IntRequest(6, 1),
                         AccountRequest(6, 2, 28)};
  for (int round = 0; round < 400; ++round) {
    Bytes bytes;
    // Even rounds send 0 to 159 random bytes; odd rounds take a seed request and XOR 1 to 4
    // positions with a value from 1 to 255, which is never zero, so each flip changes its byte.
    if (round % 2 == 0) {
      bytes.resize(rng() % 160);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      bytes = seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
      for (int flips = 1 + rng() % 4; flips > 0; --flips)
        bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    Bytes reply;
    // Rounds 0, 5, 10 and so on go to the version port, which mixes random and mutated input
    // across both ports.
    int n = Answer(round % 5 == 0 ? m_server->version() : m_server->account(), bytes, &reply, 3000);
    ASSERT_GE(n, 0) << "round " << round << ": the server always ends the exchange";
    if (!reply.empty()) {
      // Whatever is answered is a whole reply of the length it announces.
      ASSERT_GE(reply.size(), 8u);
      // The first four bytes of any reply must equal its whole size, so a cut or padded reply
      // fails.
      EXPECT_EQ(GetI32(reply, 0), static_cast<int32_t>(reply.size())) << "round " << round;
    }
  }
  EXPECT_TRUE(Healthy());
}

TEST_P(RobustnessTest, SlowClientsAreDroppedWithoutHoldingWorkers) {
  // A single worker with six clients stalled mid-header shows whether stalled reads tie up the
  // worker.
  Start(/*timeoutMs=*/1500, /*workers=*/1);
  Bytes login = LoginRequest("slowpoke", Digest("x"));
  std::vector<int> slow;
  for (int i = 0; i < 6; ++i) {
    int fd = Connect(m_server->account());
    ASSERT_GE(fd, 0);
    ::send(fd, login.data(), 10, MSG_NOSIGNAL);  // half a header, then silence
    slow.push_back(fd);
  }
  // Meanwhile the one worker answers everybody else.
  Bytes reply;
  int fd = Connect(m_server->account());
  Bytes cfg = AccountRequest(6, 1, 28);
  ::send(fd, cfg.data(), cfg.size(), MSG_NOSIGNAL);
  // If the stalled clients held the only worker, this read would hit its 1000 ms wait and return
  // -1.
  EXPECT_EQ(ReadToEnd(fd, &reply, 1000), 636) << "answered while the slow clients dawdle";
  ::close(fd);

  for (int s : slow) {
    Bytes nothing;
    // The 5000 ms wait exceeds the 1500 ms time-out, so each stalled client should see a close
    // with no bytes.
    EXPECT_EQ(ReadToEnd(s, &nothing, 5000), 0) << "dropped after the request time-out";
    EXPECT_TRUE(nothing.empty());
    ::close(s);
  }
  EXPECT_NE(m_server->Log().find("\"event\":\"timeout\""), std::string::npos);

  // A client that is slow but within the deadline is served.
  int trickle = Connect(m_server->account());
  Bytes reg = RegisterRequest("trickler", Digest("x"));
  // One byte every 2 ms; a 52-byte reply is expected only if the whole request arrives within the
  // 1500 ms deadline.
  for (uint8_t b : reg) {
    ::send(trickle, &b, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Bytes answer;
  EXPECT_EQ(ReadToEnd(trickle, &answer, 3000), 52);
  ::close(trickle);
}

TEST_P(RobustnessTest, ConnectionCapShedsTheIdlestForANewcomer) {
  // The 10000 ms time-out keeps any drop here from being a time-out, so a close can only come from
  // the cap of 4.
  Start(/*timeoutMs=*/10000, /*workers=*/2, /*maxConnections=*/4);
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(Connect(m_server->account()));
  // One of them has sent part of its request: it has made progress.
  Bytes cfg = AccountRequest(6, 1, 28);
  ASSERT_TRUE(SendAll(idle[2], Bytes(cfg.begin(), cfg.begin() + 10)));
  // The pause lets the server read idle[2]'s 10 bytes before the newcomer arrives, so that client
  // counts as having made progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int newcomer = Connect(m_server->account());  // the cap is reached: room is made
  ASSERT_GE(newcomer, 0);
  ::send(newcomer, cfg.data(), cfg.size(), MSG_NOSIGNAL);
  Bytes reply;
  EXPECT_EQ(ReadToEnd(newcomer, &reply, 5000), 636) << "served at once, although the cap was reached";
  Bytes none;
  EXPECT_EQ(ReadToEnd(idle[0], &none, 5000), 0) << "the oldest of those that sent nothing was closed";
  EXPECT_TRUE(none.empty());
  for (int i : {1, 2, 3}) {
    char byte;
    // With MSG_PEEK | MSG_DONTWAIT, an open socket with nothing to read returns -1, while a closed
    // one returns 0.
    EXPECT_LT(::recv(idle[static_cast<size_t>(i)], &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0) << i << ": still open";
  }
  ASSERT_TRUE(SendAll(idle[2], Bytes(cfg.begin() + 10, cfg.end())));
  Bytes served;
  EXPECT_EQ(ReadToEnd(idle[2], &served, 5000), 636) << "the one that made progress is served";
  for (int fd : idle) ::close(fd);
  ::close(newcomer);
}

TEST_P(RobustnessTest, ManyConcurrentClientsLoseAndDuplicateNothing) {
  Start(/*timeoutMs=*/10000, /*workers=*/4);
  // 64 threads times 3 names gives 192 distinct registrations, and all 64 threads also race for
  // the single name "contested".
  constexpr int kClients = 64, kEach = 3;
  std::atomic<int> registered{0}, contestedWins{0}, contestedTaken{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Bytes r = Send(m_server->account(), RegisterRequest("u" + std::to_string(t) + "_" + std::to_string(i),
                                                            Digest("pw" + std::to_string(t))))
                      .reply;
        if (r.size() == 52 && GetU16(r, 10) == 0x1002)
          ++registered;
        else
          ++failures;
      }
      Bytes c = Send(m_server->account(), RegisterRequest("contested", Digest("pw" + std::to_string(t)))).reply;
      if (c.size() == 52)
        ++contestedWins;
      else if (c.size() == 16 && GetI32(c, 12) == 2)
        ++contestedTaken;
      else
        ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(registered.load(), kClients * kEach);
  EXPECT_EQ(contestedWins.load(), 1);
  EXPECT_EQ(contestedTaken.load(), kClients - 1);

  auto users = m_server->store().ListUsers();
  // 192 distinct users plus the one winner of "contested" gives 193.
  EXPECT_EQ(users.size(), static_cast<size_t>(kClients * kEach + 1));
  std::set<std::string> names;
  // A missing name counts as the empty string, so two missing names would collapse in the set and
  // fail the check.
  for (const auto& u : users) names.insert(u.name.value_or(""));
  EXPECT_EQ(names.size(), users.size()) << "no name twice";

  // Concurrent sign-ins and membership queries all get their own answers.
  threads.clear();
  std::atomic<int> good{0};
  // The set is shared by 32 threads and is touched only under tokensLock.
  std::set<std::string> tokens;
  std::mutex tokensLock;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "u" + std::to_string(t) + "_0";
      Bytes login = Send(m_server->account(), LoginRequest(name, Digest("pw" + std::to_string(t)))).reply;
      // A thread whose login fails returns without running its 10 queries, so good falls short of
      // 320.
      if (login.size() != 56) return;
      std::string token = GetRaw(login, 20, 32);
      {
        std::lock_guard<std::mutex> lock(tokensLock);
        tokens.insert(token);
      }
      for (int i = 0; i < 10; ++i) {
        Bytes vip = Send(m_server->account(), TokenRequest(4, 1, GetI32(login, 16), token)).reply;
        if (vip.size() == 28 && GetI32(vip, 12) == 0) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(tokens.size(), 32u);
  // 32 threads times 10 membership queries each gives 320.
  EXPECT_EQ(good.load(), 320);
}

TEST_P(RobustnessTest, ClientsThatLeaveEarlyAndStopWithClientsAttached) {
  Start(/*timeoutMs=*/10000);
  for (int i = 0; i < 50; ++i) {
    int fd = Connect(m_server->account());
    Bytes reg = RegisterRequest("leaver" + std::to_string(i), Digest("x"));
    ::send(fd, reg.data(), reg.size(), MSG_NOSIGNAL);
    ::close(fd);  // gone before the reply
  }
  EXPECT_TRUE(Healthy());
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(Connect(m_server->account()));
  auto begin = std::chrono::steady_clock::now();
  // Five connected clients that never send anything remain; Stop must still return within the 8
  // seconds checked below.
  m_server->Stop();  // idle clients get the grace time, then the server ends
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
  for (int fd : idle) ::close(fd);
}

// Each test runs once with SQLite and once with Postgres, and BackendName supplies the name of
// each instance.
INSTANTIATE_TEST_SUITE_P(Backends, RobustnessTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
