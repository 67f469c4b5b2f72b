// The limits on clients over real loopback sockets. The clients are told
// apart by their loopback address (127.0.0.1, 127.0.0.2, ...); the server's
// counters say how much work a flood was given.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "Harness.h"
#include "server/PgConnection.h"
#include "server/SqliteConnection.h"

using namespace vtest;

namespace {

// Runs a live server over loopback sockets, once per database backend, and checks how it limits
// each client. Each test calls Config() for a base configuration, tightens a few limits, and then
// calls Start(). It drives the server with Send and Connect from chosen loopback addresses. It
// then checks the replies along with the server's stats counters, store and log. Config() must run
// before Start(), because Config() creates the test's database and Start() only takes the finished
// configuration. In the flood tests, worker threads count reply kinds in shared atomics while one
// other client's requests are checked alongside them.
constexpr const char* kFlooder = "127.0.0.1";
constexpr const char* kOther = "127.0.0.2";

// Fixture for one backend (the test parameter). Members are destroyed in reverse order of
// declaration, so the server goes first, then the database, and the temporary directory last.
class LimitsTest : public ::testing::TestWithParam<Backend> {
protected:
  vsrv::ServerConfig Config() {
    // The database is created on the first call only. Later calls reuse it, so a test that
    // restarts the server keeps the rows it has already written.
    if (!m_db) m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "limits");
    return TestConfig(m_db->uri());
  }
  // make_unique builds the new server before the assignment destroys any old one, so a test that
  // restarts resets m_server first.
  void Start(const vsrv::ServerConfig& config) { m_server = std::make_unique<LiveServer>(config); }

  Bytes Account(const Bytes& request, const std::string& from = "") {
    // Keeps only the reply bytes, waiting up to 5000 ms. The tests read an empty reply as the
    // server closing without an answer.
    return Send(m_server->account(), request, 5000, from).reply;
  }
  static bool IsLoginResult(const Bytes& r, int32_t result) {
    // Matches only a 16-byte reply with both header fields as given and the wanted result at
    // offset 12. The tests use result 4 for a wrong password, 8 for try again and 9 for a server
    // error.
    return r.size() == 16 && GetU16(r, 8) == 2 && GetU16(r, 10) == 0x1001 && GetI32(r, 12) == result;
  }
  // A token of `name` signed in from `from`.
  Bytes MembershipRequestFor(const std::string& name, const std::string& password, const std::string& from) {
    Bytes login = Account(LoginRequest(name, Digest(password)), from);
    // A reply that is not 56 bytes gives an empty token, which callers check with
    // ASSERT_FALSE(empty()).
    if (login.size() != 56) return {};
    // Builds the token from the i32 at offset 16 and the 32 raw bytes at offset 20 of the sign-in
    // reply.
    return TokenRequest(4, 1, GetI32(login, 16), GetRaw(login, 20, 32));
  }
  // Opens `count` idle connections from `from`; those the server closes at
  // once (EOF without a reply) are closed here too, the others are returned
  // in `held`. The number closed by the server.
  int ClosedAtOnce(uint16_t port, const std::string& from, int count, std::vector<int>* held) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
      // A failed connect is skipped, so fds may hold fewer than `count` sockets.
      int fd = Connect(port, from);
      if (fd >= 0) fds.push_back(fd);
    }
    auto closedByServer = [](int fd) {
      char byte;
      // A non-blocking peek returns 0 only on an orderly EOF. An open, silent socket fails with
      // EAGAIN and is not counted as closed.
      return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    // Example: 10 connections against a per-address cap of 3 means 7 should see EOF.
    int expected = count - m_server->config().maxConnectionsPerAddress;
    // If this wait times out, the final pass below simply counts fewer closures, and the caller's
    // EXPECT reports the gap.
    WaitUntil([&] {
      int closed = 0;
      for (int fd : fds) closed += closedByServer(fd) ? 1 : 0;
      return closed >= expected;
    });
    // Re-checks each socket after the wait, so a socket is counted only if it is closed at this
    // point.
    int closed = 0;
    for (int fd : fds) {
      if (closedByServer(fd)) {
        ++closed;
        ::close(fd);
      } else {
        held->push_back(fd);
      }
    }
    return closed;
  }

  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  std::unique_ptr<LiveServer> m_server;
};

TEST_P(LimitsTest, SignInFloodIsThrottledWhileOthersAreServed) {
  vsrv::ServerConfig c = Config();
  c.hashesPerMinute = 4;  // one more every 15 s: none during the test
  // These failure limits are set far above the 48 attempts, so that only the hash budget shapes
  // the outcome.
  c.accountFreeFailures = 1000;
  c.addressFreeFailures = 1000;
  c.failureBackoffMaxSeconds = 300;
  c.hashWorkers = 1;
  Start(c);
  // Both accounts are registered from a third address, so neither the flooder's nor the other
  // client's budget is spent.
  ASSERT_EQ(Account(RegisterRequest("victim", Digest("right")), "127.0.0.3").size(), 52u);
  ASSERT_EQ(Account(RegisterRequest("bystander", Digest("mine")), "127.0.0.3").size(), 52u);
  Bytes membership = MembershipRequestFor("bystander", "mine", kOther);
  ASSERT_FALSE(membership.empty());
  // The registrations and the bystander's sign-in have already run hashes, so counting from here
  // measures the flood alone.
  int64_t hashesBefore = m_server->stats().hashesRun;

  // 8 threads × 6 attempts = 48 sign-ins. The budget of 4 are hashed and told wrong, and the other
  // 44 are told to try again.
  constexpr int kFloodThreads = 8, kEach = 6;
  std::atomic<int> wrongReplies{0}, busyReplies{0}, otherReplies{0};
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flood;
  for (int t = 0; t < kFloodThreads; ++t) {
    flood.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Bytes reply = Account(LoginRequest("victim", Digest("guess")), kFlooder);
        if (IsLoginResult(reply, 4)) ++wrongReplies;
        if (IsLoginResult(reply, 8)) ++busyReplies;
      }
    });
  }
  // Meanwhile the other client's membership and version requests are all
  // answered.
  int otherSent = 0;
  std::thread other([&] {
    do {  // at least once, however soon the flood is over
      Bytes vip = Account(membership, kOther);
      Bytes version = Send(m_server->version(), VersionRequest(1), 5000, kOther).reply;
      // otherSent is written only by this thread and read after join(). otherReplies counts only
      // well-formed answers, so the two are equal only if every request was answered.
      otherSent += 2;
      if (vip.size() == 28 && GetI32(vip, 12) == 0) ++otherReplies;
      if (version.size() == 52) ++otherReplies;
    } while (flooding);
  });
  for (auto& th : flood) th.join();
  // Cleared only once every flood thread has joined, so the other client keeps asking for the
  // whole flood.
  flooding = false;
  other.join();

  EXPECT_EQ(wrongReplies.load(), 4) << "only the address's budget is hashed and told wrong";
  EXPECT_EQ(busyReplies.load(), kFloodThreads * kEach - 4) << "the rest are told to try again";
  EXPECT_EQ(m_server->stats().hashesRun - hashesBefore, 4);
  EXPECT_EQ(m_server->stats().throttledSignIns, kFloodThreads * kEach - 4);
  EXPECT_GT(otherSent, 0);
  EXPECT_EQ(otherReplies.load(), otherSent);

  // Even the right password gets result 8 from the over-budget address, because it was never
  // hashed.
  EXPECT_TRUE(IsLoginResult(Account(LoginRequest("victim", Digest("right")), kFlooder), 8))
      << "a right password that was not checked is never called wrong";
  EXPECT_EQ(Account(LoginRequest("victim", Digest("right")), "127.0.0.4").size(), 56u)
      << "the owner, from elsewhere, signs in";
  int64_t hashesBeforeUnknown = m_server->stats().hashesRun;
  // Sent from a fresh address, whose budget is untouched. Exactly one hash shows the unknown name
  // costs as much as a known one.
  EXPECT_TRUE(IsLoginResult(Account(LoginRequest("nobody", Digest("x")), "127.0.0.4"), 4))
      << "an unknown name is hashed and answered as a wrong password";
  EXPECT_EQ(m_server->stats().hashesRun - hashesBeforeUnknown, 1);
  EXPECT_TRUE(IsLoginResult(Account(LoginRequest("nobody", Digest("x")), kFlooder), 8))
      << "but not to an address over its budget, which is not even looked up for";
  EXPECT_NE(m_server->Log().find("\"event\":\"throttled\""), std::string::npos);
}

TEST_P(LimitsTest, ManyAddressesFillingTheHashQueueNeverMakeARightPasswordWrong) {
  vsrv::ServerConfig c = Config();
  // A hash queue of 3 with 2 places reserved for known pairs leaves 1 place for strangers, and
  // each address may hold 1 entry.
  c.hashQueue = 3;
  c.knownHashReserve = 2;
  c.addressHashQueue = 1;
  c.hashWorkers = 1;
  c.accountFreeFailures = 1000;
  c.addressFreeFailures = 1000;
  c.failureBackoffMaxSeconds = 300;
  Start(c);
  ASSERT_EQ(Account(RegisterRequest("victim", Digest("guess-me")), "127.0.98.1").size(), 52u);
  ASSERT_EQ(Account(RegisterRequest("owner", Digest("right")), "127.0.98.2").size(), 52u);
  // This sign-in makes owner from kOther a known pair, which the later checks rely on.
  ASSERT_EQ(Account(LoginRequest("owner", Digest("right")), kOther).size(), 56u) << "the owner has signed in here";

  // 24 addresses on 24 networks, each within its own budget, keep the
  // strangers' queue full.
  std::atomic<bool> flooding{true};
  std::atomic<int> busy{0};
  std::vector<std::thread> flood;
  for (int a = 0; a < 24; ++a) {
    flood.emplace_back([&, a] {
      std::string from = "127.0." + std::to_string(40 + a) + ".10";
      // Each thread makes at most 40 attempts and stops early once flooding is cleared.
      for (int i = 0; i < 40 && flooding; ++i) {
        if (IsLoginResult(Account(LoginRequest("victim", Digest("guess")), from), 8)) ++busy;
      }
    });
  }
  std::vector<int32_t> owner, stranger;
  for (int i = 0; i < 6; ++i) {
    Bytes r = Account(LoginRequest("owner", Digest("right")), kOther);
    // A 56-byte reply is recorded as 0 (signed in), a 16-byte reply as its result code, and
    // anything else as -1, so a missing reply also fails the checks.
    owner.push_back(r.size() == 56 ? 0 : r.size() == 16 ? GetI32(r, 12) : -1);
    Bytes s = Account(LoginRequest("owner", Digest("right")), "127.0.99.1");
    stranger.push_back(s.size() == 56 ? 0 : s.size() == 16 ? GetI32(s, 12) : -1);
  }
  flooding = false;
  for (auto& t : flood) t.join();
  EXPECT_GT(busy.load(), 0) << "the queue was full";
  for (int32_t r : owner) EXPECT_EQ(r, 0) << "the known pair goes ahead of the flood";
  for (int32_t r : stranger) EXPECT_TRUE(r == 0 || r == 8) << "signed in or told to try again, never " << r;
}

TEST_P(LimitsTest, SignInsWaitTheFloorSoAFloodIsHeldToItsConnections) {
  vsrv::ServerConfig c = Config();
  c.hashesPerMinute = 1;
  // Six connections against a cap of 4 means 2 are refused. Of the 4 accepted, 1 fits the
  // one-per-minute hash budget and 3 are throttled.
  c.maxConnectionsPerAddress = 4;
  c.signInFloorMs = 600000;  // longer than the test: the answers go out at shutdown
  Start(c);
  ASSERT_EQ(Account(RegisterRequest("victim", Digest("right")), kOther).size(), 52u);
  int64_t hashesBefore = m_server->stats().hashesRun;

  Bytes guess = LoginRequest("victim", Digest("guess"));
  std::vector<int> flood;
  for (int i = 0; i < 6; ++i) {
    int fd = Connect(m_server->account(), kFlooder);
    ASSERT_GE(fd, 0);
    SendAll(fd, guess);
    flood.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] {
    return m_server->stats().hashesRun - hashesBefore == 1 && m_server->stats().throttledSignIns == 3 &&
           m_server->stats().connectionsRefused == 2;
  })) << "1 checked, 3 throttled, 2 over the address's cap: "
      << m_server->stats().hashesRun << " " << m_server->stats().throttledSignIns << " "
      << m_server->stats().connectionsRefused;
  int waiting = 0;
  for (int fd : flood) {
    char byte;
    // Refused sockets read EOF (0) instead of EAGAIN, so only the 4 held sign-ins count as
    // waiting.
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN) ++waiting;
  }
  EXPECT_EQ(waiting, 4) << "checked or not, sign-ins are answered after the floor, holding their places meanwhile";
  EXPECT_EQ(Account(AccountRequest(6, 1, 28), kOther).size(), 636u) << "others are not held up";

  m_server->Stop();  // the held-back answers go out now
  std::vector<int32_t> results;
  for (int fd : flood) {
    Bytes reply;
    // After Stop the two refused sockets carry no login result, so results holds only the 4
    // answered sign-ins; sorted, they are {4, 8, 8, 8}.
    ReadToEnd(fd, &reply, 5000);
    if (IsLoginResult(reply, 4) || IsLoginResult(reply, 8)) results.push_back(GetI32(reply, 12));
    ::close(fd);
  }
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<int32_t>{4, 8, 8, 8}));
}

TEST_P(LimitsTest, OneAddressCannotHoldEitherPort) {
  vsrv::ServerConfig c = Config();
  c.maxConnections = 8;
  c.maxConnectionsPerAddress = 3;
  c.requestTimeoutMs = 20000;
  Start(c);
  for (uint16_t port : {m_server->account(), m_server->version()}) {
    std::vector<int> held;
    // With a cap of 3, 10 − 3 = 7 connections are closed at once on each port.
    EXPECT_EQ(ClosedAtOnce(port, kFlooder, 10, &held), 7) << port << ": all above the address's cap";
    EXPECT_EQ(held.size(), 3u);
    // The other client is served on both ports while they dawdle.
    EXPECT_EQ(Account(AccountRequest(6, 1, 28), kOther).size(), 636u);
    EXPECT_EQ(Send(m_server->version(), VersionRequest(1), 5000, kOther).reply.size(), 52u);
    ::close(held.back());
    held.pop_back();
    Bytes config = AccountRequest(6, 1, 28), version = VersionRequest(1);
    // Picks the request that the port under test understands.
    const Bytes& request = port == m_server->account() ? config : version;
    // The server frees the place once it has seen the close.
    EXPECT_TRUE(WaitUntil([&] { return !Send(port, request, 5000, kFlooder).reply.empty(); }))
        << "a freed place is taken again";
    for (int fd : held) ::close(fd);
  }
  // 7 refusals on each of the two ports gives 14. It is GE because retries inside WaitUntil may
  // also be refused.
  EXPECT_GE(m_server->stats().connectionsRefused, 14);
}

TEST_P(LimitsTest, APortAtItsCapShedsTheSlowestAndServesANewcomer) {
  vsrv::ServerConfig c = Config();
  c.maxConnections = 8;
  // Four addresses × 4 connections = 16 against 8 places. Each address is within its cap of 4, so
  // the excess of 8 must be shed rather than refused.
  c.maxConnectionsPerAddress = 4;
  c.requestTimeoutMs = 20000;
  Start(c);
  // Four addresses on four networks each hold four connections that send
  // nothing (16 for 8 places), then a fifth address drips a header.
  std::vector<int> idle;
  for (int n = 1; n <= 4; ++n) {
    for (int i = 0; i < 4; ++i) {
      int fd = Connect(m_server->account(), "127.0." + std::to_string(n) + ".10");
      if (fd >= 0) idle.push_back(fd);
    }
  }
  // This waits only until the 8 extra connections are shed. The honest client then finds the port
  // full again.
  ASSERT_TRUE(WaitUntil([&] { return m_server->stats().connectionsShed >= 8; })) << m_server->stats().connectionsShed;
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(Account(AccountRequest(6, 1, 28), kOther).size(), 636u) << "the honest client is served, round " << round;
    EXPECT_EQ(Send(m_server->version(), VersionRequest(1), 5000, kOther).reply.size(), 52u);
  }
  // The 9th shed is the place made for the honest client's first request.
  EXPECT_GE(m_server->stats().connectionsShed, 9) << "the first newcomer made room";
  for (int fd : idle) ::close(fd);
}

TEST_P(LimitsTest, NetworksHaveConnectionCapsAndTheBodyFollowsTheHeaderSoon) {
  vsrv::ServerConfig c = Config();
  c.maxConnectionsPerPrefix = 4;
  c.bodyTimeoutMs = 200;
  c.requestTimeoutMs = 20000;
  Start(c);
  std::vector<int> held;
  // One address each, all in 127.0.5.0/24.
  for (int i = 1; i <= 6; ++i) held.push_back(Connect(m_server->account(), "127.0.5." + std::to_string(i)));
  EXPECT_TRUE(WaitUntil([&] { return m_server->stats().connectionsRefused == 2; }))
      << "the network's cap, whatever the addresses: " << m_server->stats().connectionsRefused;
  EXPECT_EQ(Account(AccountRequest(6, 1, 28), "127.0.6.1").size(), 636u) << "another network is served";
  // Checked again after the other network's request, showing that request added no refusal.
  EXPECT_EQ(m_server->stats().connectionsRefused, 2);
  for (int fd : held) ::close(fd);

  int headerOnly = Connect(m_server->account(), kOther);
  Bytes config = AccountRequest(6, 1, 28);
  // Only the first 20 bytes are sent and the body never follows. The 200 ms body wait, not the
  // 20000 ms request time-out, has to end the connection.
  ASSERT_TRUE(SendAll(headerOnly, Bytes(config.begin(), config.begin() + 20)));
  Bytes none;
  EXPECT_EQ(ReadToEnd(headerOnly, &none, 10000), 0) << "closed without a reply long before the request time-out";
  ::close(headerOnly);
}

TEST_P(LimitsTest, TheFirstBytesMustComeSoon) {
  vsrv::ServerConfig c = Config();
  // A 300 ms first-bytes wait against a 20000 ms request time-out: silence or a partial header
  // ends quickly.
  c.firstBytesTimeoutMs = 300;
  c.requestTimeoutMs = 20000;
  Start(c);
  int silent = Connect(m_server->account());
  int twoBytes = Connect(m_server->account());
  Bytes login = LoginRequest("someone", Digest("x"));
  // Two bytes are fewer than the 20-byte header sent below, so they do not satisfy the first-bytes
  // wait.
  ASSERT_TRUE(SendAll(twoBytes, Bytes(login.begin(), login.begin() + 2)));
  // A header in time, then the body well after the first-bytes wait: the
  // request deadline applies to the rest.
  int headerFirst = Connect(m_server->account());
  Bytes config = AccountRequest(6, 1, 28);
  ASSERT_TRUE(SendAll(headerFirst, Bytes(config.begin(), config.begin() + 20)));

  // `none` is shared by both reads, and the check below shows neither socket received any byte.
  Bytes none;
  EXPECT_EQ(ReadToEnd(silent, &none, 10000), 0) << "closed, no reply";
  EXPECT_EQ(ReadToEnd(twoBytes, &none, 10000), 0) << "closed, no reply";
  EXPECT_TRUE(none.empty());
  // The body is sent only after both other sockets were closed, so well past 300 ms. The full
  // 636-byte reply shows the request deadline took over once the header arrived in time.
  ASSERT_TRUE(SendAll(headerFirst, Bytes(config.begin() + 20, config.end())));
  Bytes reply;
  EXPECT_EQ(ReadToEnd(headerFirst, &reply, 10000), 636);
  for (int fd : {silent, twoBytes, headerFirst}) ::close(fd);
}

TEST_P(LimitsTest, RowsAnyoneCanCreateHaveBudgetsPerAddress) {
  vsrv::ServerConfig c = Config();
  c.listensPerMinute = 3;
  c.registrationsPerHour = 2;
  c.ordersPerHour = 2;
  Start(c);
  int listens = 0, refusedListens = 0;
  for (int i = 0; i < 6; ++i) {
    // Six listens from one address against a budget of 3 per minute: 3 get a 42-byte reply and 3
    // are closed without one.
    Exchange ex = Send(m_server->account(), AccountRequest(6, 2, 28), 5000, kFlooder);
    ASSERT_TRUE(ex.connected);
    if (ex.reply.size() == 42) ++listens;
    if (ex.reply.empty()) ++refusedListens;
  }
  EXPECT_EQ(listens, 3);
  EXPECT_EQ(refusedListens, 3) << "refused listens are closed without a reply";
  EXPECT_EQ(Account(AccountRequest(6, 2, 28), kOther).size(), 42u) << "another address opens its own";
  // 3 from the flooder plus 1 from kOther.
  EXPECT_EQ(m_server->store().ListListens().size(), 4u);

  std::vector<int32_t> results;
  for (const char* name : {"first", "second", "third", "fourth"}) {
    Bytes r = Account(RegisterRequest(name, Digest("pw")), kFlooder);
    results.push_back(r.size() >= 16 ? GetI32(r, 12) : -1);
  }
  // The budget of 2 registrations per hour: the third and fourth get 8.
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 8, 8})) << "over budget: 8, try later";
  Bytes taken = Account(RegisterRequest("first", Digest("pw")), kOther);
  EXPECT_EQ(GetI32(taken, 12), 2) << "a taken name is told as such";
  EXPECT_EQ(GetI32(Account(RegisterRequest("fifth", Digest("pw")), kOther), 12), 0)
      << "and it spent nothing of the address's budget";
  // The 3 users are first, second and fifth.
  EXPECT_EQ(m_server->store().ListUsers().size(), 3u);

  // Order configurations: the budget covers any user id the request names.
  std::vector<std::string> prefixes;
  // Two orders per hour: the third request still gets a 460-byte offer with a price, but no order
  // prefix.
  for (int32_t user : {1, 2, 3}) {
    Bytes offer = Account(IntRequest(5, user), kFlooder);
    ASSERT_EQ(offer.size(), 460u);
    EXPECT_EQ(GetI32(offer, 12), 1990) << "prices always";
    prefixes.push_back(GetText(offer, 428, 32));
  }
  EXPECT_FALSE(prefixes[0].empty());
  EXPECT_FALSE(prefixes[1].empty());
  EXPECT_TRUE(prefixes[2].empty()) << "over budget: no order";
  EXPECT_EQ(m_server->store().ListOrders(false).size(), 2u);
  // 3 refused listens, 2 refused registrations and 1 order without a prefix.
  EXPECT_EQ(m_server->stats().throttledListens, 3);
  EXPECT_EQ(m_server->stats().throttledRegistrations, 2);
  EXPECT_EQ(m_server->stats().throttledOrders, 1);
}

TEST_P(LimitsTest, TablesStayBoundedAndExpiredRowsArePurged) {
  vsrv::ServerConfig c = Config();
  c.maxListens = 5;
  c.purgeSeconds = 1;
  Start(c);
  int listens = 0;
  for (int i = 0; i < 12; ++i) {
    std::string from = "127.0.1." + std::to_string(i + 1);
    if (Account(AccountRequest(6, 2, 28), from).size() == 42) ++listens;
  }
  EXPECT_EQ(listens, 12) << "a full table makes room for each newcomer";
  EXPECT_EQ(m_server->store().CountListens(), 5) << "the listens table has a ceiling, whoever asks";

  // An unpaid order, and one that was paid.
  ASSERT_EQ(Account(RegisterRequest("payer", Digest("pw"))).size(), 52u);
  ASSERT_EQ(Account(RegisterRequest("waiter", Digest("pw"))).size(), 52u);
  auto users = m_server->store().ListUsers();
  ASSERT_EQ(users.size(), 2u);
  // Which order is paid follows the order ListUsers returns.
  Bytes paid = Account(IntRequest(5, static_cast<int32_t>(users[0].id)));
  Bytes unpaid = Account(IntRequest(5, static_cast<int32_t>(users[1].id)));
  std::string paidPrefix = GetText(paid, 428, 32);
  // The order number is taken as the last 8 characters of the prefix, parsed with stoll.
  ASSERT_EQ(m_server->store().PayOrder(std::stoll(paidPrefix.substr(paidPrefix.size() - 8)), 0), vsrv::PayResult::Paid);
  ASSERT_EQ(m_server->store().ListOrders(false).size(), 2u);

  // A day and a half later the listens have ended, and more than a week
  // after that the unpaid order is no longer kept; the scheduled purge
  // removes them.
  m_server->clock().offset = c.qrMaxSeconds + 86400 / 2;
  EXPECT_TRUE(WaitUntil([&] { return m_server->store().CountListens() == 0; })) << "ended listens are purged";
  EXPECT_TRUE(WaitUntil([&] { return Account(AccountRequest(6, 2, 28), kOther).size() == 42u; }))
      << "and there is room again once the purge has counted the table";
  EXPECT_EQ(m_server->store().ListOrders(false).size(), 2u) << "an unpaid order stays a week for a late payment";
  // Nine days (777600 s) ahead of real time: past the week an unpaid order is kept.
  m_server->clock().offset = 9 * 86400;
  EXPECT_TRUE(WaitUntil([&] { return m_server->store().ListOrders(false).size() == 1; }));
  auto orders = m_server->store().ListOrders(false);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_TRUE(orders[0].paidAt) << "paid orders are kept";
}

TEST_P(LimitsTest, AFullListensTableDropsTheOldestNeverPolledAndSessionsPerUserAreCapped) {
  vsrv::ServerConfig c = Config();
  c.maxListens = 3;
  c.maxSessionsPerUser = 2;
  Start(c);
  auto open = [&](const std::string& from) {
    Bytes r = Account(AccountRequest(6, 2, 28), from);
    EXPECT_EQ(r.size(), 42u) << from;
    // A listen is identified by the i32 at offset 12 and 8 raw bytes at offset 16 of its reply.
    return std::make_pair(GetI32(r, 12), GetRaw(r, 16, 8));
  };
  auto status = [&](const std::pair<int32_t, std::string>& listen) {
    // A 40-byte status query with the listen's id at offset 28 and its 8 bytes at 32, always asked
    // from kOther.
    Bytes q = AccountRequest(6, 3, 40);
    PutI32(q, 28, listen.first);
    PutText(q, 32, listen.second);
    Bytes r = Account(q, kOther);
    return r.size() >= 16 ? GetI32(r, 12) : -1;
  };
  auto polled = open("127.0.30.1");
  auto first = open("127.0.31.1");
  auto second = open("127.0.32.1");
  m_server->clock().offset = 5;
  EXPECT_EQ(status(polled), 0) << "waiting";
  // The table holds 3, so the fourth listen evicts one. `first` is the oldest that was never
  // polled, and its status is 2.
  auto newcomer = open("127.0.33.1");
  EXPECT_EQ(m_server->store().CountListens(), 3);
  EXPECT_EQ(status(first), 2) << "the oldest never polled made room";
  EXPECT_EQ(status(polled), 0) << "one that is polled stays";
  EXPECT_EQ(status(second), 0);
  EXPECT_EQ(status(newcomer), 0);

  ASSERT_EQ(Account(RegisterRequest("roamer", Digest("pw"))).size(), 52u);
  std::vector<Bytes> tokens;
  // Four sign-ins give four sessions against a cap of 2. The two oldest tokens are answered -1 and
  // the newest two 0.
  for (int i = 0; i < 4; ++i) tokens.push_back(MembershipRequestFor("roamer", "pw", kOther));
  std::vector<int32_t> seconds;
  for (const Bytes& t : tokens) seconds.push_back(GetI32(Account(t, kOther), 12));
  EXPECT_EQ(seconds, (std::vector<int32_t>{-1, -1, 0, 0})) << "the newest two sessions stay";
}

TEST_P(LimitsTest, RepeatedLinesFromOneAddressAreSummarised) {
  vsrv::ServerConfig c = Config();
  c.logRepeatSeconds = 3600;
  c.logLevel = vsrv::LogLevel::Info;
  Start(c);
  Bytes junk = AccountRequest(7, 1, 28);
  // 30 rejected requests from the flooder: 1 line is logged and 29 are held as a count.
  for (int i = 0; i < 30; ++i) Send(m_server->account(), junk, 5000, kFlooder);
  Send(m_server->account(), junk, 5000, kOther);
  EXPECT_EQ(CountOf(m_server->Log(), "\"event\":\"rejected\""), 2u) << "one line per address";
  m_server->Stop();  // writes what was held back
  std::string log = m_server->Log();
  // Only after Stop does the summary with count 29 appear.
  EXPECT_NE(log.find("\"event\":\"repeated\",\"of\":\"rejected\",\"peer\":\"127.0.0.1\",\"count\":29"),
            std::string::npos)
      << log;
  EXPECT_EQ(CountOf(log, "\"event\":\"repeated\""), 1u) << "nothing held back for the other address";
}

TEST_P(LimitsTest, ProxyHeadersOnlyFromConfiguredProxies) {
  vsrv::ServerConfig c = Config();
  // Only kOther may send a proxy header, and each relayed client gets a budget of 2 listens.
  c.proxyFrom = kOther;
  c.listensPerMinute = 2;
  Start(c);
  Bytes listen = AccountRequest(6, 2, 28);
  // Prepends the header to the request in a single send; port 0 means the account port.
  auto via = [&](const std::string& header, const Bytes& request, const std::string& from, uint16_t port = 0) {
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), request.begin(), request.end());
    return Send(port ? port : m_server->account(), bytes, 5000, from).reply;
  };
  const std::string clientA = "PROXY TCP4 203.0.113.7 127.0.0.1 40000 17995\r\n";
  const std::string clientB = "PROXY TCP4 203.0.113.8 127.0.0.1 40001 17995\r\n";
  // The proxy relays two clients: each has its own budget.
  EXPECT_EQ(via(clientA, listen, kOther).size(), 42u);
  // Two listens for client A use up its budget of 2, so the third is closed without a reply.
  EXPECT_EQ(via(clientA, listen, kOther).size(), 42u);
  EXPECT_TRUE(via(clientA, listen, kOther).empty()) << "client A's budget is spent";
  EXPECT_EQ(via(clientB, listen, kOther).size(), 42u) << "not the proxy's";
  // Version 2, a health check, and the version port.
  std::string v2 = std::string("\r\n\r\n\0\r\nQUIT\n", 12) + std::string("\x21\x11\x00\x0c", 4) +
                   std::string("\xcb\x00\x71\x09\x7f\x00\x00\x01\x9c\x42\x46\x4b", 12);  // 203.0.113.9:40002
  EXPECT_EQ(via(v2, listen, kOther).size(), 42u);
  // A version-2 header with no client address, used as a health check, is still served.
  std::string local = std::string("\r\n\r\n\0\r\nQUIT\n", 12) + std::string("\x20\x00\x00\x00", 4);
  EXPECT_EQ(via(local, AccountRequest(6, 1, 28), kOther).size(), 636u);
  EXPECT_EQ(via(clientA, VersionRequest(1), kOther, m_server->version()).size(), 52u);

  EXPECT_TRUE(via("", AccountRequest(6, 1, 28), kOther).empty()) << "the proxy must say whom it relays";
  EXPECT_TRUE(via("PROXY TCP4 1.2.3\r\n", AccountRequest(6, 1, 28), kOther).empty()) << "a bad header";
  // The header names client B, whose budget still has room, yet it is refused because the sender
  // is not the configured proxy.
  EXPECT_TRUE(via(clientB, AccountRequest(6, 1, 28), kFlooder).empty()) << "nobody else may claim an address";
  EXPECT_EQ(Account(AccountRequest(6, 1, 28), kFlooder).size(), 636u) << "others speak plainly";

  std::string log = m_server->Log();
  // The log names the relayed client's address and port as the peer, not the proxy's.
  EXPECT_EQ(CountOf(log, "\"event\":\"qr_listen\",\"peer\":\"203.0.113.7:40000\""), 2u) << log;
  EXPECT_EQ(CountOf(log, "\"peer\":\"203.0.113.9:40002\""), 1u) << log;
  EXPECT_NE(log.find("\"event\":\"bad_proxy_header\""), std::string::npos);

  // Without configured proxies nobody may send a header.
  m_server.reset();
  c.proxyFrom = "";
  Start(c);
  EXPECT_TRUE(via(clientA, AccountRequest(6, 1, 28), kOther).empty());
  EXPECT_EQ(Account(AccountRequest(6, 1, 28), kOther).size(), 636u);
}

TEST_P(LimitsTest, ProxiedConnectionsWithoutAnAddressCountUnderTheProxy) {
  vsrv::ServerConfig c = Config();
  c.proxyFrom = kOther;
  c.maxConnectionsPerAddress = 2;
  c.requestTimeoutMs = 20000;
  Start(c);
  // A version-2 LOCAL header, a version-1 UNKNOWN header, and a version-2 PROXY header without an
  // address.
  const std::string headers[] = {std::string("\r\n\r\n\0\r\nQUIT\n", 12) + std::string("\x20\x00\x00\x00", 4),
                                 "PROXY UNKNOWN\r\n",
                                 std::string("\r\n\r\n\0\r\nQUIT\n", 12) + std::string("\x21\x00\x00\x00", 4)};
  std::vector<int> held;
  for (const std::string& header : headers) {
    int fd = Connect(m_server->account(), kOther);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Bytes(header.begin(), header.end())));
    held.push_back(fd);
  }
  // With a cap of 2 per address, all three counting under kOther makes exactly one refusal.
  EXPECT_TRUE(WaitUntil([&] { return m_server->stats().connectionsRefused == 1; }))
      << "LOCAL, UNKNOWN and AF_UNSPEC all count under the proxy's own address";
  for (int fd : held) ::close(fd);
}

TEST_P(LimitsTest, CheapAnswersHaveBudgetsPerAddressAndNetwork) {
  vsrv::ServerConfig c = Config();
  c.cheapPerMinute = 3;
  c.cheapPrefixPerMinute = 5;
  c.logLevel = vsrv::LogLevel::Info;
  c.logRepeatSeconds = 3600;
  Start(c);
  ASSERT_EQ(Account(RegisterRequest("taken", Digest("pw")), "127.0.20.1").size(), 52u);
  auto results = [&](const Bytes& request, const std::string& from, int count) {
    std::vector<int32_t> out;
    for (int i = 0; i < count; ++i) {
      Bytes r = Account(request, from);
      out.push_back(r.size() == 16 ? GetI32(r, 12) : -1);
    }
    return out;
  };
  // Unknown names at sign-in are not cheap: they cost a hash like known ones.
  Bytes probe = RegisterRequest("taken", Digest("other"));
  EXPECT_EQ(results(probe, "127.0.8.1", 5), (std::vector<int32_t>{2, 2, 2, 8, 8})) << "the address's budget";
  EXPECT_EQ(results(probe, "127.0.8.2", 3), (std::vector<int32_t>{2, 2, 8})) << "what its network has left";
  // The right password on a register request still counts against this /24's cheap budget: 3
  // answers, then 8.
  EXPECT_EQ(results(RegisterRequest("taken", Digest("pw")), "127.0.10.1", 4), (std::vector<int32_t>{2, 2, 2, 8}));
  int versions = 0;
  for (int i = 0; i < 4; ++i)
    versions += Send(m_server->version(), VersionRequest(1), 5000, "127.0.9.1").reply.size() == 52;
  EXPECT_EQ(versions, 3);
  Bytes logout = TokenRequest(3, 2, 1, std::string(32, 'x'));
  // A logout with a made-up token is answered 0 three times; the fourth gets no reply (recorded as
  // -1).
  EXPECT_EQ(results(logout, "127.0.11.1", 4), (std::vector<int32_t>{0, 0, 0, -1})) << "no reply once over budget";
  // 2 + 1 + 1 from the register probes, 1 version check and 1 logout.
  EXPECT_EQ(m_server->stats().throttledCheap, 2 + 1 + 1 + 1 + 1);
  EXPECT_EQ(Account(LoginRequest("taken", Digest("pw")), "127.0.8.1").size(), 56u)
      << "a known name is still checked: only the cheap answers were spent";

  std::string log = m_server->Log();
  EXPECT_EQ(CountOf(log, "\"result\":2"), 3u) << "one line per address and window: " << log;
  EXPECT_EQ(CountOf(log, "\"event\":\"version_check\""), 1u);
  EXPECT_EQ(CountOf(log, "\"event\":\"logout\""), 1u);
}

TEST_P(LimitsTest, AHeldLockHoldsUpOnlyTheRequestsThatNeedIt) {
  if (GetParam() != Backend::Postgres) GTEST_SKIP() << "a row lock held from another session: PostgreSQL";
  vsrv::ServerConfig c = Config();
  c.workers = 2;
  c.dbLockTimeoutMs = 300;
  Start(c);
  ASSERT_EQ(Account(RegisterRequest("holder", Digest("pw"))).size(), 52u);
  Bytes membership = MembershipRequestFor("holder", "pw", kOther);
  ASSERT_EQ(Account(RegisterRequest("other", Digest("pw"))).size(), 52u);
  Bytes otherMembership = MembershipRequestFor("other", "pw", kOther);
  ASSERT_FALSE(otherMembership.empty());
  ASSERT_FALSE(membership.empty());
  // The holder's user id is read from offset 28 of its membership request.
  int32_t holder = GetI32(membership, 28);

  // Another session holds the holder's row: an order for the holder must
  // wait for it (the order refers to its user), and the lock time-out ends
  // the wait instead of the order holding a worker for as long as the lock.
  auto locker = vsrv::OpenPgConnection(m_db->uri());
  // The transaction keeps the FOR UPDATE row lock until tx is destroyed at the end of the test.
  vsrv::Transaction tx(*locker);
  locker->Query("SELECT id FROM users WHERE id = ? FOR UPDATE", {int64_t{holder}});
  std::vector<std::thread> orders;
  std::atomic<int> ordersAnswered{0};
  for (int i = 0; i < 4; ++i) {
    // Each order comes from its own address, so no address budget stops them before they reach the
    // lock.
    orders.emplace_back([&, i] {
      if (!Account(IntRequest(5, holder), "127.0.7." + std::to_string(i + 1)).empty()) ++ordersAnswered;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return m_server->stats().requestsRead >= 4; }));
  Bytes version = Send(m_server->version(), VersionRequest(1), 5000, kOther).reply;
  EXPECT_EQ(version.size(), 52u) << "a version check does not wait for the database's workers";
  EXPECT_EQ(Account(AccountRequest(6, 1, 28), kOther).size(), 636u) << "nor the application configuration";
  Bytes vip = Account(otherMembership, kOther);
  ASSERT_EQ(vip.size(), 28u) << "another user's membership is answered within its deadline";
  EXPECT_EQ(GetI32(vip, 12), 0);
  for (auto& t : orders) t.join();
  // The lock is never released while the orders run, so none of them gets a reply.
  EXPECT_EQ(ordersAnswered.load(), 0) << "the orders that waited for the lock end as when the database is away";
  EXPECT_NE(m_server->Log().find("lock timeout"), std::string::npos);
}

TEST_P(LimitsTest, RequestsStuckOnTheDatabaseEndAtTheirDeadlineAndLeaveNothingBehind) {
  vsrv::ServerConfig c = Config();
  c.workers = 4;
  c.hashWorkers = 2;
  // Neither the database's lock nor its statement time-out ends the waits
  // here: only the requests' deadline can.
  c.dbLockTimeoutMs = 0;
  c.dbStatementTimeoutMs = 0;
  c.requestDeadlineMs = 700;
  Start(c);
  ASSERT_EQ(Account(RegisterRequest("holder", Digest("pw"))).size(), 52u);
  ASSERT_EQ(Account(RegisterRequest("other", Digest("pw"))).size(), 52u);
  Bytes membership = MembershipRequestFor("holder", "pw", kOther);
  Bytes otherMembership = MembershipRequestFor("other", "pw", kOther);
  ASSERT_FALSE(membership.empty());
  ASSERT_FALSE(otherMembership.empty());
  const std::string holder = std::to_string(GetI32(membership, 28));
  auto count = [&](const std::string& sql) {
    std::vector<std::string> v = m_db->Column(sql);
    // Any result other than exactly one row becomes "?", so the comparison fails visibly.
    return v.size() == 1 ? v[0] : "?";
  };
  const std::string sessionsOfHolder = "SELECT count(*) FROM sessions WHERE user_id = " + holder;
  const std::string knownOfHolder = "SELECT count(*) FROM known_signins WHERE user_id = " + holder;
  ASSERT_EQ(count(sessionsOfHolder), "1");
  ASSERT_EQ(count(knownOfHolder), "1");

  // Another session holds the lock that writing needs: on PostgreSQL new
  // users wait for the table and the holder's sessions, known addresses and
  // orders for the holder's row; on SQLite every writer waits.
  std::unique_ptr<vsrv::Connection> locker;
  if (GetParam() == Backend::Postgres) {
    locker = vsrv::OpenPgConnection(m_db->uri());
    locker->Begin();
    locker->Script("LOCK TABLE users IN SHARE ROW EXCLUSIVE MODE");
    // Locks both the users table and the holder's row inside one open transaction.
    locker->Query("SELECT id FROM users WHERE id = ? FOR UPDATE", {std::stoll(holder)});
  } else {
    // On SQLite a second connection with an open transaction is enough to hold writers.
    locker = vsrv::OpenSqliteConnection(m_db->uri(), true);
    locker->Begin();
  }
  constexpr int kEach = 2;
  std::vector<std::thread> stuck;
  std::atomic<int> registrationsUnavailable{0}, signInsUnavailable{0}, ordersClosed{0};
  for (int i = 0; i < kEach; ++i) {
    std::string n = std::to_string(i + 1);
    stuck.emplace_back([&, n] {
      Bytes r = Send(m_server->account(), RegisterRequest("newcomer" + n, Digest("pw")), 10000, "127.0.5." + n).reply;
      // A registration reply has 1 at offset 8 where a sign-in reply has 2; result 9 is the server
      // error.
      if (r.size() == 16 && GetU16(r, 8) == 1 && GetI32(r, 12) == 9) ++registrationsUnavailable;
    });
    stuck.emplace_back([&, n] {
      Bytes r = Send(m_server->account(), LoginRequest("holder", Digest("pw")), 10000, "127.0.6." + n).reply;
      if (IsLoginResult(r, 9)) ++signInsUnavailable;
    });
    stuck.emplace_back([&, n] {
      int fd = Connect(m_server->account(), "127.0.7." + n);
      Bytes r;
      // An order counts only if the server closes with zero bytes sent.
      if (fd >= 0 && SendAll(fd, IntRequest(5, std::stoi(holder))) && ReadToEnd(fd, &r, 10000) == 0) ++ordersClosed;
      if (fd >= 0) ::close(fd);
    });
  }
  // The four requests already made (two registrations and the two sign-ins inside
  // MembershipRequestFor) plus 3 × kEach stuck ones.
  ASSERT_TRUE(WaitUntil([&] { return m_server->stats().requestsRead >= 4 + 3 * kEach; }));
  EXPECT_EQ(Send(m_server->version(), VersionRequest(1), 5000, kOther).reply.size(), 52u);
  EXPECT_EQ(Account(AccountRequest(6, 1, 28), kOther).size(), 636u);
  Bytes vip = Account(otherMembership, kOther);
  EXPECT_EQ(vip.size(), 28u) << "reading is not held up";
  for (auto& t : stuck) t.join();
  // All of them ended while the lock was still held: by their deadline.
  EXPECT_EQ(registrationsUnavailable.load(), kEach) << "a registration out of time is answered server error";
  EXPECT_EQ(signInsUnavailable.load(), kEach) << "a sign-in out of time is answered server error";
  EXPECT_EQ(ordersClosed.load(), kEach) << "an order out of time ends without a reply";
  // The rollback comes only after every stuck thread has joined, so their endings came from the
  // deadline.
  locker->Rollback();

  // Nothing they did was written, not even once the lock was gone.
  EXPECT_EQ(count("SELECT count(*) FROM users"), "2");
  EXPECT_EQ(count(sessionsOfHolder), "1");
  EXPECT_EQ(count(knownOfHolder), "1");
  EXPECT_EQ(count("SELECT count(*) FROM orders"), "0");
  std::string log = m_server->Log();
  EXPECT_NE(log.find("\"event\":\"deadline_passed\""), std::string::npos) << log;
  // And the server works on as before.
  EXPECT_EQ(Account(RegisterRequest("newcomer1", Digest("pw")), "127.0.5.1").size(), 52u);
  EXPECT_EQ(Account(LoginRequest("holder", Digest("pw")), "127.0.6.1").size(), 56u);
}

// Every test runs once on SQLite and once on PostgreSQL, with BackendName naming the instances.
INSTANTIATE_TEST_SUITE_P(Backends, LimitsTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
