// The store on both backends with several instances over one database: each
// instance is a Store with a connection pool of its own, as a second
// vomsa-server process would have. What must happen once happens once, what
// one instance writes the others see at once, the schema is set up once
// however many instances start together, and a database moves between the
// backends without losing anything.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "Harness.h"
#include "server/Calendar.h"
#include "server/Migrations.h"
#include "server/SqliteConnection.h"
#include "server/Secrets.h"

using namespace vtest;
using namespace vsrv;

namespace {

// 2023-11-14T22:13:20Z: day 14, so adding months in either order agrees.
constexpr int64_t kT0 = 1700000000;

// Lets threads go at the same moment.
class StartLine {
public:
  // The count is the number of threads that must call Wait before any of them returns. It is never
  // reset, so one StartLine releases a single group once.
  explicit StartLine(int runners) : m_waiting(runners) {}
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The last arrival brings the count to zero and wakes the rest. Earlier arrivals sleep on the
    // predicate, which also covers spurious wake-ups. With 3 runners the count goes 2, 1, 0, and
    // the third call notifies.
    if (--m_waiting == 0) {
      m_go.notify_all();
    } else {
      m_go.wait(lock, [this] { return m_waiting == 0; });
    }
  }

private:
  // Guards m_waiting, and m_go waits on it, so the decrement and the predicate check never
  // interleave.
  std::mutex m_mutex;
  std::condition_variable m_go;
  int m_waiting;
};

// Runs fn(i) on `count` threads that start together.
template <typename Fn>
void Together(int count, Fn fn) {
  // The lambdas capture line by reference. That holds because every thread is joined before this
  // frame ends.
  StartLine line(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // i is captured by value so each thread keeps its own index. fn and line are shared by
    // reference.
    threads.emplace_back([&, i] {
      line.Wait();
      fn(i);
    });
  }
  // After the joins, all of fn's side effects are complete. Callers can read their counters
  // straight after Together returns.
  for (auto& t : threads) t.join();
}

// Each test gets a fresh database named "storage" in its own temp directory. Every Store a test
// makes points at that one database, on the backend given as the parameter.
class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    // If secrets cannot be set up, the ASSERT in SetUp stops the test body from running.
    ASSERT_TRUE(InitSecrets());
    m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "storage");
  }

  // Every instance gets the test database's URI and fullSync switched off. The pool holds four
  // connections unless a test asks for another size.
  StoreSettings Settings(size_t poolSize = 4) {
    StoreSettings s;
    s.db = m_db->uri();
    s.fullSync = false;
    s.poolSize = poolSize;
    return s;
  }

  // A new instance on the shared database, on a clock frozen at kT0.
  std::unique_ptr<Store> Instance(size_t poolSize = 4) {
    // The clock always answers kT0, so stored times and expected membership ends are exact
    // numbers.
    return std::make_unique<Store>(Settings(poolSize), [] { return kT0; });
  }

  // Counts through TestDatabase's own client, not through any Store. The table name is pasted into
  // the SQL, and only literal names are passed here.
  int64_t Count(const std::string& table) { return std::stoll(m_db->Column("SELECT COUNT(*) FROM " + table).at(0)); }

  // m_dir is declared before m_db, so m_db is destroyed first: the test database goes before its
  // directory.
  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
};

TEST_P(StorageTest, InstancesStartingTogetherSetTheSchemaUpOnce) {
  // Six instances with one connection each are built at the same moment, and building one runs the
  // schema setup.
  constexpr int kInstances = 6;
  std::vector<std::unique_ptr<Store>> stores(kInstances);
  std::atomic<int> failed{0};
  // A throw is recorded with ADD_FAILURE and counted instead of escaping the thread, where it
  // would end the process.
  Together(kInstances, [&](int i) {
    try {
      // Each thread writes only its own slot of a vector sized in advance, so no lock is needed.
      stores[static_cast<size_t>(i)] = Instance(1);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      ++failed;
    }
  });
  EXPECT_EQ(failed.load(), 0);
  // The migrations table must hold exactly the latest version's number of rows. Prices must hold a
  // single row, so the racing instances applied neither the schema nor its seed twice.
  EXPECT_EQ(Count("schema_migrations"), LatestSchemaVersion());
  EXPECT_EQ(Count("prices"), 1);
  // Borrows a connection from the first instance's pool; c holds it until the test ends.
  auto c = stores[0]->database().Acquire();
  EXPECT_EQ(SchemaVersion(*c), LatestSchemaVersion());
}

TEST_P(StorageTest, ASchemaNewerThanTheServerIsRefused) {
  // Creates the schema and drops the instance at once.
  Instance();
  // Writes a migration row past any this server knows, straight into the database.
  ASSERT_TRUE(m_db->Execute("INSERT INTO schema_migrations(version, applied_at) VALUES(999, 0)"));
  try {
    // Building must throw DbError naming version 999. Reaching FAIL means the instance opened
    // anyway.
    Instance();
    FAIL() << "opened a database of a newer server";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 999"), std::string::npos) << e.what();
  }
}

TEST_P(StorageTest, SessionsAreValidAndEndEverywhereAtOnce) {
  // Two instances share the database but not their pools, so each check below reads through the
  // other instance.
  auto a = Instance(), b = Instance();
  int64_t user = a->CreateUser("shared", "", "hash").value();
  NewSession s1 = a->OpenSession(user);
  NewSession s2 = b->OpenSession(user);
  ASSERT_TRUE(b->MembershipByToken(user, s1.token)) << "signed in on A, valid on B";
  ASSERT_TRUE(a->MembershipByToken(user, s2.token)) << "signed in on B, valid on A";
  // s1 was opened on A and is closed here through B.
  b->CloseSession(user, s1.token);
  EXPECT_FALSE(a->MembershipByToken(user, s1.token)) << "signed out on B, invalid on A at once";
  EXPECT_FALSE(b->MembershipByToken(user, s1.token));
  EXPECT_TRUE(a->MembershipByToken(user, s2.token)) << "the other session lives on";
}

TEST_P(StorageTest, ConcurrentPaymentsOfOneOrderPayOnce) {
  auto a = Instance(), b = Instance();
  Store* instances[] = {a.get(), b.get()};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int64_t user = a->CreateUser("payer" + std::to_string(round), "", "hash").value();
    // The order is made through B for a user created through A.
    int64_t serial = b->OfferFor(user).serial;
    ASSERT_GT(serial, 0);
    std::atomic<int> paid{0}, alreadyPaid{0};
    Together(4, [&](int i) {
      // i % 2 puts two of the four threads on each instance, all paying the same serial with plan
      // 1.
      PayResult r = instances[i % 2]->PayOrder(serial, 1);
      if (r == PayResult::Paid) ++paid;
      if (r == PayResult::AlreadyPaid) ++alreadyPaid;
    });
    // Exactly one Paid and three AlreadyPaid. Any other result counts as neither and shows up as a
    // short total.
    EXPECT_EQ(paid.load(), 1);
    EXPECT_EQ(alreadyPaid.load(), 3);
    NewSession s = a->OpenSession(user);
    auto m = b->MembershipByToken(user, s.token);
    ASSERT_TRUE(m);
    // Plan 1 adds twelve months to a new member's start at the frozen kT0.
    EXPECT_EQ(m->end, AddMonths(kT0, 12)) << "one year, not two";
  }
}

TEST_P(StorageTest, ConcurrentPaymentsOfTwoOrdersOfOneUserBothCount) {
  StoreSettings fresh = Settings();
  fresh.orderReuse = 0;  // every offer is a new order
  // These two Stores are built directly so they take the changed settings, still on a frozen
  // clock.
  Store a(fresh, [] { return kT0; }), b(fresh, [] { return kT0; });
  Store* instances[] = {&a, &b};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int64_t user = a.CreateUser("twice" + std::to_string(round), "", "hash").value();
    // Each instance makes its own order; with reuse off, the two serials differ.
    int64_t orders[] = {a.OfferFor(user).serial, b.OfferFor(user).serial};
    ASSERT_NE(orders[0], orders[1]);
    std::atomic<int> paid{0};
    Together(2, [&](int i) {
      // Thread 0 pays order 0 with plan 0 (a month); thread 1 pays order 1 with plan 1 (a year).
      if (instances[i]->PayOrder(orders[i], i) == PayResult::Paid) ++paid;
    });
    EXPECT_EQ(paid.load(), 2);
    NewSession s = a.OpenSession(user);
    auto m = b.MembershipByToken(user, s.token);
    ASSERT_TRUE(m);
    // Whichever commits second extends from the first one's end. The expected value adds the month
    // first, which kT0's day 14 makes equal to adding the year first.
    EXPECT_EQ(m->end, AddMonths(AddMonths(kT0, 1), 12)) << "a month and a year, neither lost";
  }
}

TEST_P(StorageTest, ConcurrentConfirmationsOfOneListenConfirmOnceAndHandOutOneLogin) {
  auto a = Instance(), b = Instance();
  Store* instances[] = {a.get(), b.get()};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // The first argument is the app id that InspectListen later reports.
    ListenTicket ticket = a->OpenListen(12, 3);
    int64_t usersBefore = Count("users");
    std::atomic<int> confirmed{0}, notWaiting{0};
    Together(4, [&](int i) {
      // Four confirmations of the same ticket race across both instances.
      ConfirmResult r = instances[i % 2]->ConfirmListen(ticket.id, std::nullopt);
      if (r == ConfirmResult::Confirmed) ++confirmed;
      if (r == ConfirmResult::NotWaiting) ++notWaiting;
    });
    EXPECT_EQ(confirmed.load(), 1);
    EXPECT_EQ(notWaiting.load(), 3);
    EXPECT_EQ(Count("users"), usersBefore + 1) << "the losers' new users were rolled back";

    // Four polls with the right code then race. One must get the session, and the other three see
    // Expired.
    std::atomic<int> logins{0}, expired{0};
    std::mutex lock;
    std::set<int64_t> users;
    Together(4, [&](int i) {
      ListenPoll poll = instances[i % 2]->PollListen(ticket.id, ticket.code);
      if (poll.state == ListenState::Confirmed) {
        ++logins;
        // std::set is not thread-safe, so inserts happen under the mutex.
        std::lock_guard<std::mutex> guard(lock);
        users.insert(poll.session.userId);
      }
      if (poll.state == ListenState::Expired) ++expired;
    });
    EXPECT_EQ(logins.load(), 1) << "a confirmed listen hands out one login";
    EXPECT_EQ(expired.load(), 3);
  }
}

TEST_P(StorageTest, InspectingAListenNeedsTagIdAndCodeAndChangesNothing) {
  // The Store's clock reads now by reference, so changing now moves the time the store sees.
  int64_t now = kT0;
  StoreSettings settings = Settings();
  // With listenMax at 100, moving the clock forward 100 below makes a waiting listen report
  // Expired.
  settings.listenMax = 100;
  Store store(settings, [&now] { return now; });
  ListenTicket ticket = store.OpenListen(12, 3);
  // Picks a code that surely differs from the issued one, whatever was issued. The tag line does
  // the same with 18-character tags.
  std::string otherCode = ticket.code == "ZZZZZZZZ" ? "YYYYYYYY" : "ZZZZZZZZ";
  std::string otherTag = ticket.tag == std::string(18, 'A') ? std::string(18, 'B') : std::string(18, 'A');
  int64_t appId = 0;
  // A matching tag, id and code give Waiting and write the app id passed to OpenListen.
  EXPECT_EQ(store.InspectListen(ticket.tag, ticket.id, ticket.code, &appId), ListenState::Waiting);
  EXPECT_EQ(appId, 12);
  // Getting any one of the three parts wrong gives Unknown.
  EXPECT_EQ(store.InspectListen(ticket.tag, ticket.id, otherCode, &appId), ListenState::Unknown);
  EXPECT_EQ(store.InspectListen(otherTag, ticket.id, ticket.code, &appId), ListenState::Unknown);
  EXPECT_EQ(store.InspectListen(ticket.tag, ticket.id + 1, ticket.code, &appId), ListenState::Unknown);
  // Looking did not confirm or hand out anything.
  EXPECT_EQ(store.PollListen(ticket.id, ticket.code).state, ListenState::Waiting);
  ASSERT_EQ(store.ConfirmListen(ticket.id, std::nullopt), ConfirmResult::Confirmed);
  // After confirmation, inspecting reports Expired, yet the poll below still delivers the login.
  EXPECT_EQ(store.InspectListen(ticket.tag, ticket.id, ticket.code, &appId), ListenState::Expired);
  EXPECT_EQ(store.PollListen(ticket.id, ticket.code).state, ListenState::Confirmed) << "the login is still there";
  EXPECT_EQ(store.InspectListen(ticket.tag, ticket.id, ticket.code, &appId), ListenState::Expired);
  ListenTicket late = store.OpenListen(12, 3);
  now += 100;
  // The late ticket is past its age with the right code, so it is Expired. With a wrong code it is
  // still Unknown, so a wrong code never learns the listen has lapsed.
  EXPECT_EQ(store.InspectListen(late.tag, late.id, late.code, &appId), ListenState::Expired);
  std::string lateWrong = late.code == "ZZZZZZZZ" ? "YYYYYYYY" : "ZZZZZZZZ";
  EXPECT_EQ(store.InspectListen(late.tag, late.id, lateWrong, &appId), ListenState::Unknown);
}

TEST_P(StorageTest, ConcurrentRegistrationsOfOneNameRegisterOnce) {
  auto a = Instance(), b = Instance();
  Store* instances[] = {a.get(), b.get()};
  for (int round = 0; round < 10; ++round) {
    std::string name = "contested" + std::to_string(round);
    std::atomic<int> created{0}, taken{0};
    // Six threads across both instances register one name, each with its own hash. CreateUser's
    // result tests false when the name is taken.
    Together(6, [&](int i) {
      if (instances[i % 2]->CreateUser(name, "", "hash" + std::to_string(i)))
        ++created;
      else
        ++taken;
    });
    EXPECT_EQ(created.load(), 1) << name;
    EXPECT_EQ(taken.load(), 5) << name;
  }
  // The database is fresh for each test, so the ten winners are all the users there are.
  EXPECT_EQ(Count("users"), 10);
}

TEST_P(StorageTest, ConcurrentOffersForOneUserMakeOneOrder) {
  auto a = Instance(), b = Instance();
  Store* instances[] = {a.get(), b.get()};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int64_t user = a->CreateUser("offered" + std::to_string(round), "", "hash").value();
    std::mutex lock;
    std::set<int64_t> serials;
    // Six concurrent offers for one user, with the default order reuse, must all return the same
    // serial.
    Together(6, [&](int i) {
      int64_t serial = instances[i % 2]->OfferFor(user).serial;
      std::lock_guard<std::mutex> guard(lock);
      serials.insert(serial);
    });
    EXPECT_EQ(serials.size(), 1u);
  }
  // One order per round, ten rounds.
  EXPECT_EQ(Count("orders"), 10);
}

TEST_P(StorageTest, ThePoolOpensNoMoreConnectionsThanItsSize) {
  auto store = Instance(2);
  int64_t user = store->CreateUser("pooled", "", "hash").value();
  NewSession session = store->OpenSession(user);
  std::atomic<int> answered{0};
  std::atomic<size_t> most{0};
  // Twelve threads make twenty lookups each, sharing a pool of two connections.
  Together(12, [&](int) {
    for (int i = 0; i < 20; ++i) {
      if (store->MembershipByToken(user, session.token)) ++answered;
      size_t open = store->database().OpenConnections();
      // Lock-free maximum: the loop ends once open is not above the recorded most or the swap
      // succeeds. compare_exchange_weak reloads seen on any failure, spurious ones included.
      for (size_t seen = most.load(); open > seen && !most.compare_exchange_weak(seen, open);) {
      }
    }
  });
  EXPECT_EQ(answered.load(), 12 * 20) << "busy connections are waited for, not failed";
  EXPECT_LE(most.load(), 2u);
  if (GetParam() == Backend::Postgres) {
    // As the database server counts them.
    std::string name = m_db->uri().substr(m_db->uri().rfind('/') + 1);
    // Counts the server's connections to this database as seen from the database server. The lower
    // bound of one means pooled connections stay open after the threads finish.
    auto open = m_db->Column(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'vomsa-server' "
        "AND datname = '" +
        name + "'");
    EXPECT_LE(std::stoll(open.at(0)), 2);
    EXPECT_GE(std::stoll(open.at(0)), 1);
  }
}

TEST_P(StorageTest, OperatorsAreKeptOnceAndEveryChangeIsAudited) {
  auto a = Instance(), b = Instance();
  // The command-line actor with an empty second field appears in the audit as "admin-cli".
  Actor cli{kCommandLineActor, ""};
  EXPECT_TRUE(a->AddOperator("boss", "hash1", OperatorRole::Admin, cli));
  // The losing add through B must leave the first hash and role in place.
  EXPECT_FALSE(b->AddOperator("boss", "hash2", OperatorRole::Viewer, cli)) << "a name is taken once";
  auto op = b->FindOperator("boss");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->pwhash, "hash1");
  EXPECT_EQ(op->role, OperatorRole::Admin);
  EXPECT_TRUE(b->RemoveOperator("boss", cli));
  // Removing a name that is already gone fails.
  EXPECT_FALSE(a->RemoveOperator("boss", cli));
  EXPECT_FALSE(a->FindOperator("boss"));
  // Entries come newest first, so the removal is log[0] and the add is log[1].
  std::vector<AuditEntry> log = a->SearchAudit(std::nullopt, std::nullopt, 10);
  ASSERT_EQ(log.size(), 2u) << "the refused add and remove left no record";
  EXPECT_EQ(log[0].action, "remove_operator");
  EXPECT_EQ(log[1].action, "add_operator");
  EXPECT_EQ(log[1].actor, "admin-cli");
  EXPECT_EQ(log[1].after, "boss role=admin");
  EXPECT_EQ(log[1].at, kT0);
}

TEST_P(StorageTest, AnOperatorExtendsAMembershipAndEndsSessionsOnTheRecord) {
  auto a = Instance(), b = Instance();
  int64_t user = a->CreateUser("member", "", "hash").value();
  int64_t other = a->CreateUser("bystander", "", "hash").value();
  // An unknown user id gives an empty result and leaves no audit entry; the count of three below
  // covers only the successful changes.
  EXPECT_FALSE(a->ExtendMembership(999999, 5, {"boss", "x"}));
  auto m = a->ExtendMembership(user, 10, {"boss", "goodwill"});
  ASSERT_TRUE(m);
  // Ten days is 864000 seconds from kT0.
  EXPECT_EQ(m->end, kT0 + 10 * 86400) << "a lapsed membership runs from now";
  m = b->ExtendMembership(user, 5, {"boss", "again"});
  // Five more days run from the end at kT0 + 864000, giving kT0 + 15 days, and the start stays at
  // kT0.
  EXPECT_EQ(m->end, kT0 + 15 * 86400) << "a running one from its end";
  EXPECT_EQ(m->start.value_or(0), kT0);
  a->OpenSession(user);
  a->OpenSession(user);
  NewSession kept = a->OpenSession(other);
  EXPECT_EQ(b->SessionsOf(user).size(), 2u);
  // EndSessions returns how many sessions it ended: here the two opened for user.
  EXPECT_EQ(b->EndSessions(user, {"boss", "stolen laptop"}), 2);
  EXPECT_TRUE(a->SessionsOf(user).empty());
  EXPECT_TRUE(a->MembershipByToken(other, kept.token)) << "only that user's sessions end";
  // Filtered by user and newest first: end_sessions, then the second extension, whose before shows
  // the first one's result, then the first extension, whose before is "none".
  std::vector<AuditEntry> log = a->SearchAudit(user, std::nullopt, 10);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].action, "end_sessions");
  EXPECT_EQ(log[0].reason, "stolen laptop");
  EXPECT_EQ(log[1].before, "start=" + std::to_string(kT0) + " end=" + std::to_string(kT0 + 10 * 86400));
  EXPECT_EQ(log[2].before, "none");
  EXPECT_TRUE(a->SearchAudit(other, std::nullopt, 10).empty());
}

TEST_P(StorageTest, AnOperatorsPaymentsOfOneOrderPayAndAreRecordedOnce) {
  auto a = Instance(), b = Instance();
  Store* instances[] = {a.get(), b.get()};
  int64_t user = a->CreateUser("payer", "", "hash").value();
  int64_t serial = b->OfferFor(user).serial;
  std::atomic<int> paid{0};
  Together(4, [&](int i) {
    // Four operators race to pay the same order with plan 0, each under their own actor name and
    // the reason "bank".
    if (instances[i % 2]->PayOrderAs(serial, 0, std::nullopt, {"op" + std::to_string(i), "bank"}) == PayResult::Paid)
      ++paid;
  });
  EXPECT_EQ(paid.load(), 1);
  // The second filter is the order serial. Only the winner's payment is on record.
  std::vector<AuditEntry> log = a->SearchAudit(std::nullopt, serial, 10);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].userId.value_or(0), user);
  // rfind with position 0 equal to 0 is a starts-with check.
  EXPECT_EQ(log[0].after.rfind("paid plan=0; membership start=", 0), 0u) << log[0].after;
  // Plan 0 adds one month to the new member's start at kT0.
  EXPECT_EQ(a->FindUser(user)->membership.end, AddMonths(kT0, 1));
}

TEST_P(StorageTest, EveryPaymentNoticeIsRecordedWithItsOutcome) {
  auto a = Instance();
  int64_t user = a->CreateUser("buyer", "", "hash").value();
  Offer offer = a->OfferFor(user);
  // The first notice's amount differs from the offer's monthly price, so it is refused.
  PaymentNotice n{"relay", "evt1", offer.serial, 0, offer.value, 9999, "CNY", "txn1", false};
  EXPECT_EQ(a->PayByNotice(n), NoticeResult::AmountMismatch);
  n.amount = offer.prices.monthly;
  EXPECT_EQ(a->PayByNotice(n), NoticeResult::Paid) << "a refused notice left its id free";
  // The same notice, sent again after it was accepted, is a Duplicate.
  EXPECT_EQ(a->PayByNotice(n), NoticeResult::Duplicate);
  std::vector<AuditEntry> log = a->SearchAudit(std::nullopt, offer.serial, 10);
  // All three outcomes are audited, newest first, under the notice's source and the order's user.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].after, "duplicate");
  EXPECT_EQ(log[1].after, "paid");
  EXPECT_EQ(log[2].after, "amount_mismatch");
  EXPECT_EQ(log[2].actor, "relay");
  EXPECT_EQ(log[2].userId.value_or(0), user);
  // Only the accepted notice is stored; the mismatched and the duplicate attempts stored none.
  EXPECT_EQ(Count("payment_notices"), 1);
}

TEST_P(StorageTest, PricesAndVersionsAreRecordedBeforeAndAfter) {
  auto a = Instance();
  a->SetPricesAs({2500, 25000}, {"boss", "new year"});
  // The minimum is (2 << 16) | 5 = 131072 + 5 = 131077 and the latest is 3 << 16 = 196608, as the
  // audit text shows them.
  a->SetVersionAs(7, {(2 << 16) | 5, 3 << 16}, {"boss", "release"});
  EXPECT_EQ(a->GetPrices().monthly, 2500);
  EXPECT_EQ(a->VersionFor(7).latest, 3 << 16);
  std::vector<AuditEntry> log = a->SearchAudit(std::nullopt, std::nullopt, 10);
  ASSERT_EQ(log.size(), 2u);
  // The before text shows the default prices a new database starts with.
  EXPECT_EQ(log[1].before, "monthly=1990 yearly=19900");
  EXPECT_EQ(log[1].after, "monthly=2500 yearly=25000");
  // App 7 had no versions before, recorded as "none".
  EXPECT_EQ(log[0].before, "app=7 none");
  EXPECT_EQ(log[0].after, "app=7 minimum=131077 latest=196608");
}

TEST_P(StorageTest, DailyFiguresCountByUtcDay) {
  int64_t now = kT0;
  // This instance's clock reads now by reference, so each step below happens at the time set just
  // before it.
  auto clocked = std::make_unique<Store>(Settings(), [&now] { return now; });
  // Start of kT0's UTC day: kT0 % 86400 is 80000, so today is 1699920000.
  int64_t today = kT0 - kT0 % 86400;
  now = today - 2 * 86400 + 5;  // two days ago
  int64_t early = clocked->CreateUser("early", "", "hash").value();
  // Plan 1 pays a year, paid two days ago.
  clocked->PayOrder(clocked->OfferFor(early).serial, 1);
  // Forty days back lies before the thirty-day window, so this registration counts on no day.
  now = today - 40 * 86400;  // outside the window
  clocked->CreateUser("ancient", "", "hash");
  now = kT0;
  int64_t late = clocked->CreateUser("late", "", "hash").value();
  clocked->OpenSession(late);
  clocked->PayOrder(clocked->OfferFor(late).serial, 0);
  // Thirty days, oldest first, ending today: index 29 is today and 27 is two days ago.
  std::vector<DayFigures> days = clocked->DailyFigures(30);
  ASSERT_EQ(days.size(), 30u);
  EXPECT_EQ(days.back().day, today);
  EXPECT_EQ(days[27].registrations, 1);
  EXPECT_EQ(days[27].revenueYearly, 19900);
  // The yearly member is active from day 27. On day 29 the monthly member is active too, and day
  // 26 has none.
  EXPECT_EQ(days[27].activeMembers, 1);
  EXPECT_EQ(days[29].registrations, 1);
  EXPECT_EQ(days[29].signIns, 1);
  EXPECT_EQ(days[29].revenueMonthly, 1990);
  EXPECT_EQ(days[29].activeMembers, 2);
  EXPECT_EQ(days[26].activeMembers, 0);
  int64_t registrations = 0;
  for (const auto& d : days) registrations += d.registrations;
  EXPECT_EQ(registrations, 2);
}

// Copies a database of one kind into a new one of the other with the
// operator's command, then serves from the copy.
class CopyTest : public ::testing::TestWithParam<Backend> {};

TEST_P(CopyTest, EverythingArrivesAndIdsGoOnWhereTheyStopped) {
  ASSERT_TRUE(InitSecrets());
  TempDir dir;
  Backend targetKind = GetParam();
  // The source is always the other backend, so each run copies across kinds.
  TestDatabase source(targetKind == Backend::Postgres ? Backend::Sqlite : Backend::Postgres, dir, "source");
  TestDatabase target(targetKind, dir, "target");
  StoreSettings from;
  from.db = source.uri();
  std::string password(32, 'a');
  PwHashCost cheap{1, 8};
  NewSession session;
  int64_t paidSerial = 0, openSerial = 0, named = 0, lastMark = 0;
  {
    Store s(from, [] { return kT0; });
    // The byte-string name must be found again by FindCredentials on the target.
    named = s.CreateUser("\xD5\xC5\xC8\xFD", "INV01", HashPassword(password, cheap)).value();
    int64_t other = s.CreateUser("other", "", HashPassword(password, cheap)).value();
    s.OpenSession(named);
    session = s.OpenSession(named);
    NewSession gone = s.OpenSession(named);
    s.CloseSession(named, gone.token);  // the id of a gone row must not come back
    // The closed session's mark is the highest handed out. New marks on the target must continue
    // after it.
    lastMark = gone.mark;
    paidSerial = s.OfferFor(named).serial;
    ASSERT_EQ(s.PayOrder(paidSerial, 1), PayResult::Paid);
    openSerial = s.OfferFor(named).serial;
    ListenTicket listen = s.OpenListen(12, 3);
    ASSERT_EQ(s.ConfirmListen(listen.id, std::nullopt), ConfirmResult::Confirmed);
    // One listen confirmed and one left waiting, so two listens get copied.
    s.OpenListen(12, 4);
    s.SetPrices({1234, 12340});
    s.SetVersion(12, {0x20005, 0x20006});
    ASSERT_TRUE(s.AddOperator("ops", "ophash", OperatorRole::Admin, {kCommandLineActor, ""}));
    s.ExtendMembership(other, 1, {"ops", "sorry"});
  }
  // Runs the server's own admin command with the target as its database.
  ProcessResult copy = RunServerTool({"--db=" + target.uri(), "admin", "copy-from", source.uri()});
  ASSERT_EQ(copy.status, 0) << copy.err;
  // The third user comes from the confirmed listen. Two sessions remain after the close, and the
  // open and the paid order make two orders.
  EXPECT_NE(copy.out.find("copied 3 users, 2 sessions, 2 listens, 2 orders, 1 versions"), std::string::npos)
      << copy.out;

  StoreSettings to;
  to.db = target.uri();
  // Source and copy are opened side by side, both on the frozen clock.
  Store before(from, [] { return kT0; });
  Store after(to, [] { return kT0; });
  auto users = after.ListUsers();
  auto sourceUsers = before.ListUsers();
  ASSERT_EQ(users.size(), sourceUsers.size());
  // Users are compared position by position, so both lists must come back in the same order.
  for (size_t i = 0; i < users.size(); ++i) {
    const UserRow& x = sourceUsers[i];
    EXPECT_EQ(users[i].id, x.id);
    EXPECT_EQ(users[i].name, x.name);
    EXPECT_EQ(users[i].inviter, x.inviter);
    EXPECT_EQ(users[i].membership.start, x.membership.start);
    EXPECT_EQ(users[i].membership.end, x.membership.end);
  }
  auto orders = after.ListOrders(false);
  auto sourceOrders = before.ListOrders(false);
  ASSERT_EQ(orders.size(), 2u);
  ASSERT_EQ(sourceOrders.size(), 2u);
  for (size_t i = 0; i < orders.size(); ++i) {
    EXPECT_EQ(orders[i].serial, sourceOrders[i].serial);
    EXPECT_EQ(orders[i].userId, sourceOrders[i].userId);
    EXPECT_EQ(orders[i].value, sourceOrders[i].value);
    EXPECT_EQ(orders[i].paidAt, sourceOrders[i].paidAt);
    EXPECT_EQ(orders[i].plan, sourceOrders[i].plan);
    EXPECT_EQ(orders[i].amount, sourceOrders[i].amount);
  }
  // The paid order is first, and its amount is the yearly price in force when it was paid, before
  // SetPrices changed it.
  EXPECT_EQ(orders[0].amount, 19900) << "paid at the price of the day";
  EXPECT_EQ(after.OrderStateOf(paidSerial), OrderState::Paid);
  EXPECT_EQ(after.OrderStateOf(openSerial), OrderState::Open);
  EXPECT_EQ(after.ListListens().size(), 2u);
  EXPECT_EQ(after.GetPrices().monthly, 1234);
  EXPECT_EQ(after.VersionFor(12).latest, 0x20006);
  auto op = after.FindOperator("ops");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->role, OperatorRole::Admin);
  EXPECT_EQ(op->pwhash, "ophash");
  std::vector<AuditEntry> log = after.SearchAudit(std::nullopt, std::nullopt, 10);
  std::vector<AuditEntry> sourceLog = before.SearchAudit(std::nullopt, std::nullopt, 10);
  // The source holds the add_operator entry and the extension of other's membership.
  ASSERT_EQ(sourceLog.size(), 2u);
  ASSERT_EQ(log.size(), 3u) << "both copied, and the copy itself recorded";
  EXPECT_EQ(log[0].action, "copy_from");
  EXPECT_GT(log[0].id, sourceLog[0].id) << "new entries continue after the copied ones";
  // The newest source entry, the extension, keeps its id and user in the copy.
  EXPECT_EQ(log[1].id, sourceLog[0].id);
  EXPECT_EQ(log[1].reason, "sorry");
  EXPECT_EQ(log[1].userId, sourceLog[0].userId);

  // The user signs in with the same password and the old token still works.
  auto creds = after.FindCredentials("\xD5\xC5\xC8\xFD");
  ASSERT_TRUE(creds);
  // The copied hash still verifies the original password.
  EXPECT_TRUE(VerifyPassword(creds->pwhash, password));
  auto m = after.MembershipByToken(named, session.token);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end, AddMonths(kT0, 12));

  // New rows continue past the old numbers, purged ones included.
  int64_t newUser = after.CreateUser("newcomer", "", "hash").value();
  // Ids continue right after the highest copied user.
  EXPECT_EQ(newUser, users.back().id + 1);
  // The next mark is lastMark + 1, even though the session with lastMark was deleted before the
  // copy.
  EXPECT_EQ(after.OpenSession(newUser).mark, lastMark + 1);
  EXPECT_GT(after.OfferFor(newUser).serial, openSerial);

  ProcessResult again = RunServerTool({"--db=" + target.uri(), "admin", "copy-from", source.uri()});
  // A second copy into a target that now holds data exits with status 1. The user list shows only
  // the newcomer added since.
  EXPECT_EQ(again.status, 1) << "a database with data is not copied into";
  EXPECT_NE(again.err.find("already holds data"), std::string::npos) << again.err;
  EXPECT_EQ(after.ListUsers().size(), users.size() + 1);

  // A source path that does not exist exits with status 2.
  ProcessResult missing = RunServerTool({"--db=" + target.uri(), "admin", "copy-from", dir.File("none.db")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(std::ifstream(dir.File("none.db")).good()) << "no empty database was made";
}

TEST(StorageUpgradeTest, AnSqliteDatabaseFromBeforeVersionedSchemasIsTakenOver) {
  ASSERT_TRUE(InitSecrets());
  TempDir dir;
  TestDatabase db(Backend::Sqlite, dir, "old");
  // The tables as the server made them before it recorded schema versions.
  ASSERT_TRUE(db.Execute(R"sql(
    CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, name BLOB UNIQUE, pwhash TEXT,
      inviter BLOB NOT NULL DEFAULT x'', created_at INTEGER NOT NULL, vip_start INTEGER,
      vip_end INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id),
      token_hash BLOB NOT NULL UNIQUE, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL);
    CREATE TABLE listens(id INTEGER PRIMARY KEY AUTOINCREMENT, code_hash BLOB NOT NULL, tag TEXT NOT NULL UNIQUE,
      app_id INTEGER NOT NULL, source INTEGER NOT NULL, created_at INTEGER NOT NULL, polled_at INTEGER NOT NULL,
      state INTEGER NOT NULL DEFAULT 0, user_id INTEGER REFERENCES users(id));
    CREATE TABLE orders(serial INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id),
      value INTEGER NOT NULL, created_at INTEGER NOT NULL, paid_at INTEGER, plan INTEGER, amount INTEGER);
    CREATE INDEX orders_by_user ON orders(user_id, paid_at);
    CREATE TABLE prices(id INTEGER PRIMARY KEY CHECK (id = 1), monthly INTEGER NOT NULL, yearly INTEGER NOT NULL);
    CREATE TABLE versions(app_id INTEGER PRIMARY KEY, min_version INTEGER NOT NULL, latest_version INTEGER NOT NULL);
    INSERT INTO users(name, pwhash, created_at, vip_end) VALUES(CAST('veteran' AS BLOB), 'h', 1, 1800000000);
    INSERT INTO prices VALUES(1, 500, 5000);
  )sql"));
  StoreSettings settings;
  settings.db = db.uri();
  Store store(settings, [] { return kT0; });
  EXPECT_EQ(store.FindUserByName("veteran"), 1);
  EXPECT_EQ(store.GetPrices().monthly, 500) << "the operator's prices are kept";
  EXPECT_EQ(db.Column("SELECT version FROM schema_migrations").size(), static_cast<size_t>(LatestSchemaVersion()));
}

// Each suite runs once per backend, and BackendName supplies the test name suffix.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);
INSTANTIATE_TEST_SUITE_P(IntoEach, CopyTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace

// A connection opening a new file (still in its first journal mode) while
// another writes to it waits, as it waits for any lock, instead of failing
// at once: instances started together on a new file all come up.
TEST(StorageUpgradeTest, OpeningAFileAnotherConnectionHoldsWaitsForIt) {
  TempDir dir;
  const std::string path = dir.File("held.db");
  sqlite3* holder = nullptr;
  // The holder creates the file and opens an immediate transaction, so it holds the write lock.
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::atomic<bool> released{false};
  // The lock is released after 300 ms. released is set before COMMIT, so an open that returned
  // early would still read false.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  std::string error;
  try {
    // Must block until the commit and then switch the file to WAL.
    auto c = OpenSqliteConnection(path, false);
    EXPECT_TRUE(released) << "opened while the other connection held the file";
    EXPECT_EQ(c->Query("PRAGMA journal_mode", {}).at(0).Text(0), "wal");
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Joined before closing holder, since the thread still uses it.
  release.join();
  sqlite3_close(holder);
  // The error is kept and checked after the join, so a throw cannot skip joining the thread.
  EXPECT_EQ(error, "");
}
