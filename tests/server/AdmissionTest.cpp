// The in-memory limits on a clock the test turns: token buckets, failure
// back-off, the admission of password hashes and rows, bounded tables and
// the summary of repeated log lines.

#include <gtest/gtest.h>

#include <sstream>

#include "Harness.h"
#include "server/Admission.h"
#include "server/FairQueue.h"
#include "server/LogRepeats.h"
#include "server/RateLimits.h"

using namespace vsrv;

namespace {

// Time moves only when the test changes `ms`. The closure from Fn captures `this`, so each clock
// must outlive every Admission built on it.
struct TestClock {
  int64_t ms = 1000000;
  MsClock Fn() {
    return [this] {
      return ms;
    };
  }
};

// make_address throws on malformed text, so every address written in these tests must be a valid
// literal.
ClientKey Address(const char* text) { return ClientKeyOf(asio::ip::make_address(text)); }

// How many of `tries` attempts, one after the other at the same instant, a
// limiter lets through.
template <typename Try>
int Admitted(int tries, Try attempt) {
  // The clock does not move between attempts, so the count is whatever the limiter still had at
  // that instant.
  int admitted = 0;
  for (int i = 0; i < tries; ++i) admitted += attempt() ? 1 : 0;
  return admitted;
}

TEST(RateLimits, BucketsSpendTheirBudgetThenRefillAtTheRate) {
  // Six tokens per 60000 ms means one token every 10000 ms. The third argument bounds how many
  // keys the table keeps.
  TokenBuckets<int> buckets(6, 60000, 100);  // 6 a minute
  int64_t now = 0;
  auto take = [&](int key) {
    // Available is checked before Take, so a refused attempt spends nothing.
    if (!buckets.Available(key, now)) return false;
    buckets.Take(key, now);
    return true;
  };
  EXPECT_EQ(Admitted(10, [&] { return take(1); }), 6) << "a full bucket holds the whole budget";
  EXPECT_EQ(Admitted(10, [&] { return take(2); }), 6) << "every key has its own";
  // 9999 ms is one millisecond short of the 10000 that one token needs.
  now += 9999;
  EXPECT_EQ(Admitted(10, [&] { return take(1); }), 0) << "one token takes 10 s";
  now += 1;
  EXPECT_EQ(Admitted(10, [&] { return take(1); }), 1);
  // An hour would earn 360 tokens, but a bucket holds no more than its budget of 6.
  now += 3600000;
  EXPECT_EQ(Admitted(10, [&] { return take(1); }), 6) << "saved up to the budget, no more";

  // A budget of 0 turns the limit off: Available stays true for all 1000 takes, and Take spends
  // nothing that matters.
  TokenBuckets<int> unlimited(0, 60000, 1);
  EXPECT_EQ(Admitted(1000,
                     [&] {
                       bool ok = unlimited.Available(7, 0);
                       unlimited.Take(7, 0);
                       return ok;
                     }),
            1000);
}

TEST(RateLimits, TablesStayBoundedUnderManyKeys) {
  TokenBuckets<int> buckets(1, 60000, 64);
  // 10000 distinct keys go into a table bounded at 64, so entries are dropped to keep it at or
  // below the bound.
  for (int key = 0; key < 10000; ++key) buckets.Take(key, 0);
  EXPECT_LE(buckets.Keys(), 64u);
  // At 60000 ms every bucket has earned back its one token, so each is full and Sweep drops it.
  buckets.Sweep(60000);
  EXPECT_EQ(buckets.Keys(), 0u) << "refilled buckets hold nothing worth keeping";

  // The arguments are the free failures, the longest wait and the table bound. The same 32-key
  // ceiling holds here with no free failures.
  FailureBackoff<int> backoff(0, 1000, 32);
  for (int key = 0; key < 5000; ++key) backoff.Failed(key, 0);
  EXPECT_LE(backoff.Keys(), 32u);
}

TEST(RateLimits, BackoffDoublesAfterTheFreeFailuresAndIsForgotten) {
  FailureBackoff<int> backoff(3, 8000, 100);
  int64_t now = 0;
  for (int i = 0; i < 3; ++i) {
    backoff.Failed(1, now);
    EXPECT_FALSE(backoff.Blocked(1, now)) << "free failure " << i + 1;
  }
  // Each further failure blocks for 1, 2, 4, 8, 8 ... seconds.
  for (int64_t wait : {1000, 2000, 4000, 8000, 8000}) {
    backoff.Failed(1, now);
    EXPECT_TRUE(backoff.Blocked(1, now + wait - 1)) << wait;
    EXPECT_FALSE(backoff.Blocked(1, now + wait)) << wait;
    now += wait;
  }
  EXPECT_FALSE(backoff.Blocked(2, now)) << "other keys are not held";
  // Succeeded clears key 1's count, so the next failure is again the first of three free ones.
  backoff.Succeeded(1);
  backoff.Failed(1, now);
  EXPECT_FALSE(backoff.Blocked(1, now)) << "a success starts the count again";

  // Waiting out a block does not buy fresh free failures; a quiet hour does.
  FailureBackoff<int> patient(1, 8000, 100);
  // With one free failure, the failure at 0 is free and the second at 0 blocks for 1000 ms.
  patient.Failed(5, 0);
  patient.Failed(5, 0);  // blocked 1 s
  // The third failure comes at 9000, long after the first block ended, yet it waits 2000 ms,
  // blocking through 10999.
  patient.Failed(5, 9000);
  EXPECT_TRUE(patient.Blocked(5, 9000 + 1999)) << "the third failure doubles the wait";
  // Only after an hour with no failures is the record forgotten, so this failure counts as the
  // free first one again.
  patient.Failed(5, 9000 + 3600000);
  EXPECT_FALSE(patient.Blocked(5, 9000 + 3600000)) << "forgotten after a quiet hour";

  // A longest wait of 0 turns the back-off off, however many failures pile up.
  FailureBackoff<int> off(0, 0, 100);
  for (int i = 0; i < 100; ++i) off.Failed(1, 0);
  EXPECT_FALSE(off.Blocked(1, 0));
}

TEST(Admission, HashesArePerAddressAndOverallBounded) {
  TestClock clock;
  AdmissionLimits limits;
  limits.hashesPerMinute = 4;
  limits.hashQueue = 6;
  // An address queue of 0 sets no per-address share, and the large free-failure counts keep
  // back-off out of this test.
  limits.addressHashQueue = 0;
  limits.accountFreeFailures = 1000;
  limits.addressFreeFailures = 1000;
  Admission admission(limits, clock.Fn());
  ClientKey flood = Address("192.0.2.1"), other = Address("192.0.2.2");

  // Each live SlotPtr holds a place in the hash queue, and Pending counts them, so `held` keeps
  // the admitted ones alive.
  std::vector<Admission::SlotPtr> held;
  auto signIn = [&](const ClientKey& address, int64_t user) {
    Admission::SlotPtr slot;
    Refusal refusal = admission.AdmitSignIn(address, user, &slot);
    // Only an admitted attempt gets a slot; a refused one leaves `slot` null.
    if (slot) held.push_back(slot);
    return refusal;
  };
  // 50 attempts against a budget of 4 hashes per minute admit 4.
  EXPECT_EQ(Admitted(50, [&] { return signIn(flood, 1) == Refusal::None; }), 4);
  EXPECT_EQ(admission.SignInPossible(flood), Refusal::AddressRate) << "known before anything is looked up";
  EXPECT_EQ(signIn(flood, 2), Refusal::AddressRate) << "the budget is the address's, whatever the account";
  EXPECT_EQ(signIn(other, 1), Refusal::None) << "another address has its own budget";
  EXPECT_EQ(signIn(other, 3), Refusal::None);
  // Four places are held by `flood` and two by `other`, which fills the queue of 6.
  EXPECT_EQ(admission.Pending(), 6);
  // The new address still has budget, but the overall queue refuses it first.
  EXPECT_EQ(signIn(Address("192.0.2.3"), 4), Refusal::Busy) << "the overall queue is full";
  // Dropping the last reference to a slot gives its place back, without any explicit call.
  held.pop_back();
  EXPECT_EQ(admission.Pending(), 5) << "a finished (or dropped) hash frees its place";
  EXPECT_EQ(signIn(Address("192.0.2.3"), 4), Refusal::None);

  // One address may hold only part of the overall queue.
  held.clear();
  // With addressHashQueue at 2, one address may hold two of the six places.
  limits.addressHashQueue = 2;
  Admission shared(limits, clock.Fn());
  Admission::SlotPtr a, b, c;
  EXPECT_EQ(shared.AdmitSignIn(flood, 1, &a), Refusal::None);
  EXPECT_EQ(shared.AdmitSignIn(flood, 1, &b), Refusal::None);
  EXPECT_EQ(shared.AdmitSignIn(flood, 1, &c), Refusal::AddressBusy);
  EXPECT_EQ(shared.SignInPossible(flood), Refusal::AddressBusy);
  EXPECT_EQ(shared.AdmitSignIn(other, 1, &c), Refusal::None);
  // Resetting `a` frees one of flood's two places, so flood may take one again.
  a.reset();
  EXPECT_EQ(shared.AdmitSignIn(flood, 1, &a), Refusal::None) << "a place of its own came free";

  // Registrations spend the same hash budget and one of their own.
  held.clear();
  // Each registration takes a hash token as well as a registration token, so after two
  // registrations one of the three hashes a minute is left.
  limits.registrationsPerHour = 2;
  limits.hashesPerMinute = 3;
  Admission rows(limits, clock.Fn());
  auto registration = [&](const ClientKey& address) {
    Admission::SlotPtr slot;
    // The registration's slot is dropped when the lambda returns, so the queue never fills here.
    return rows.AdmitRegistration(address, &slot);
  };
  EXPECT_EQ(registration(flood), Refusal::None);
  EXPECT_EQ(registration(flood), Refusal::None);
  // A hash token remains, but the hourly registration budget of 2 is spent.
  EXPECT_EQ(registration(flood), Refusal::RowRate);
  Admission::SlotPtr slot;
  EXPECT_EQ(rows.AdmitSignIn(flood, 9, &slot), Refusal::None) << "one hash left";
  EXPECT_EQ(rows.AdmitSignIn(flood, 9, &slot), Refusal::AddressRate);
  // An hour refills both the hourly registration budget and the per-minute hash budget.
  clock.ms += 3600000;
  EXPECT_EQ(registration(flood), Refusal::None) << "an hour later";
}

TEST(Admission, FailedSignInsBackOffPerAccountAndPerAddress) {
  TestClock clock;
  AdmissionLimits limits;
  // A rate of 0 turns off the hash budget, so only back-off can refuse.
  limits.hashesPerMinute = 0;
  limits.accountFreeFailures = 2;
  limits.addressFreeFailures = 2;
  limits.failureBackoffMaxMs = 60000;
  Admission admission(limits, clock.Fn());
  ClientKey owner = Address("198.51.100.1"), guesser = Address("203.0.113.9"), third = Address("203.0.113.10");
  // The outcome is reported only for an admitted attempt, and the slot is dropped at once.
  auto attempt = [&](const ClientKey& address, int64_t user, bool right) {
    Admission::SlotPtr slot;
    Refusal refusal = admission.AdmitSignIn(address, user, &slot);
    if (refusal == Refusal::None) admission.SignInOutcome(address, user, right);
    return refusal;
  };
  // This success makes (owner, 7) a known pair, which later lets the owner past the account's
  // back-off.
  ASSERT_EQ(attempt(owner, 7, true), Refusal::None);  // the owner signed in from here before

  // Three failures with 2 free: the third starts a 1 s wait for both the guesser's address and
  // account 7.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(attempt(guesser, 7, false), Refusal::None) << i;
  EXPECT_EQ(attempt(guesser, 8, false), Refusal::AddressBackoff) << "3 failures from one address: back off 1 s";
  EXPECT_EQ(attempt(third, 7, false), Refusal::AccountBackoff) << "3 failures of one account: back off 1 s";
  EXPECT_EQ(attempt(owner, 7, true), Refusal::None) << "the account's owner is not locked out by the guessing";
  EXPECT_EQ(attempt(third, 7, false), Refusal::AccountBackoff)
      << "the owner's success clears only its own pair, not the account's count for everyone";

  // After 1000 ms the first one-second wait has ended.
  clock.ms += 1000;
  EXPECT_EQ(attempt(guesser, 8, false), Refusal::None) << "the wait is over";
  // The attempt just admitted was the address's 4th failure, so the wait doubled to 2000 ms. The
  // refusal comes before any password check.
  EXPECT_EQ(attempt(guesser, 8, true), Refusal::AddressBackoff) << "the 4th failure doubled it, right or not";
  // 1999 ms into the 2000 ms wait, the address is still held.
  clock.ms += 1999;
  EXPECT_EQ(attempt(guesser, 8, false), Refusal::AddressBackoff);
  clock.ms += 1;
  EXPECT_EQ(attempt(guesser, 8, true), Refusal::None);
  EXPECT_EQ(attempt(guesser, 9, false), Refusal::None)
      << "a right password does not clear the address: one valid account buys no fresh guesses";
  EXPECT_EQ(attempt(guesser, 9, false), Refusal::AddressBackoff);
}

TEST(Admission, GuessesCountWhenAdmittedNotWhenDone) {
  TestClock clock;
  AdmissionLimits limits;
  limits.hashesPerMinute = 0;
  limits.hashQueue = 1000;
  limits.addressHashQueue = 0;
  limits.accountFreeFailures = 5;
  limits.addressFreeFailures = 1000;
  limits.failureBackoffMaxMs = 300000;
  Admission admission(limits, clock.Fn());
  // 40 guesses at one account from 40 addresses, all admitted before any
  // hash is done: the 5 free ones and the one that begins the first wait.
  std::vector<Admission::SlotPtr> held;
  // Each attempt's slot, null or not, is pushed, so held.size() + 1 gives a fresh address from .1
  // to .40 every time.
  int admitted = Admitted(40, [&] {
    Admission::SlotPtr slot;
    ClientKey from = Address(("203.0.113." + std::to_string(held.size() + 1)).c_str());
    bool ok = admission.AdmitSignIn(from, 7, &slot) == Refusal::None;
    held.push_back(slot);
    return ok;
  });
  // Failures count at admission, before any outcome. Account 7's 5 free failures plus the one that
  // starts the wait make 6, and the other 34 are refused.
  EXPECT_EQ(admitted, 6);
  // The owner signs in from a new network: that attempt is held like any
  // stranger's, but once the owner has signed in there it is not.
  ClientKey home = Address("198.51.100.1");
  Admission::SlotPtr slot;
  EXPECT_EQ(admission.AdmitSignIn(home, 7, &slot), Refusal::AccountBackoff);
  // The trailing true tells Admission the pair is known from stored records, which lets it past
  // the account's back-off.
  EXPECT_EQ(admission.AdmitSignIn(home, 7, &slot, true), Refusal::None) << "a pair known from the records";
  // A successful outcome records the pair in memory, which RecentlyKnown then reports.
  admission.SignInOutcome(home, 7, true);
  EXPECT_TRUE(admission.RecentlyKnown(home, 7));
  EXPECT_EQ(admission.AdmitSignIn(Address("203.0.113.99"), 7, &slot), Refusal::AccountBackoff)
      << "the right password cleared only its own pair";
  EXPECT_EQ(admission.AdmitSignIn(home, 7, &slot), Refusal::None) << "known in memory now";
  admission.SignInOutcome(home, 7, true);

  // A valid token makes a pair known too.
  ClientKey phone = Address("192.0.2.77");
  EXPECT_EQ(admission.AdmitSignIn(phone, 7, &slot), Refusal::AccountBackoff);
  // A valid token makes the pair known just as a successful sign-in does.
  admission.NoteValidToken(phone, 7);
  EXPECT_EQ(admission.AdmitSignIn(phone, 7, &slot), Refusal::None);
}

TEST(Admission, KnownPairIsNotHeldByItsAddressesBackoff) {
  TestClock clock;
  AdmissionLimits limits;
  limits.hashesPerMinute = 0;
  limits.accountFreeFailures = 3;
  limits.addressFreeFailures = 2;
  limits.failureBackoffMaxMs = 60000;
  Admission admission(limits, clock.Fn());
  ClientKey nat = Address("100.64.0.1");  // the owner and a guesser share it
  Admission::SlotPtr slot;
  // This success makes (nat, 7) known before the guessing starts.
  ASSERT_EQ(admission.AdmitSignIn(nat, 7, &slot), Refusal::None);
  admission.SignInOutcome(nat, 7, true);
  // Each admission counts as a failure for the shared address. With 2 free, the third starts the
  // address's wait.
  for (int64_t user : {20, 21, 22}) ASSERT_EQ(admission.AdmitSignIn(nat, user, &slot), Refusal::None) << user;
  EXPECT_EQ(admission.AdmitSignIn(nat, 23, &slot), Refusal::AddressBackoff) << "the guesser waits";
  // A known pair is not held by its address's back-off, so the owner behind the same address still
  // gets in.
  EXPECT_EQ(admission.AdmitSignIn(nat, 7, &slot), Refusal::None) << "the owner does not";
  // But guesses at the owner's account from there have a back-off of their own.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(admission.AdmitSignIn(nat, 7, &slot), Refusal::None) << i;
  EXPECT_EQ(admission.AdmitSignIn(nat, 7, &slot), Refusal::AccountBackoff);
}

TEST(Admission, KnownPairsHaveAReserveAndASlotIsGivenUpOutsideTheLock) {
  TestClock clock;
  AdmissionLimits limits;
  limits.hashesPerMinute = 0;
  // Strangers may fill the queue of 2. Known pairs may go one place beyond it, into the reserve.
  limits.hashQueue = 2;
  limits.knownHashReserve = 1;
  limits.addressHashQueue = 0;
  Admission admission(limits, clock.Fn());
  Admission::SlotPtr a, b, c, d;
  ASSERT_EQ(admission.AdmitSignIn(Address("192.0.2.1"), 1, &a), Refusal::None);
  ASSERT_EQ(admission.AdmitSignIn(Address("192.0.2.2"), 2, &b), Refusal::None);
  EXPECT_EQ(admission.AdmitSignIn(Address("192.0.2.3"), 3, &c), Refusal::Busy);
  EXPECT_EQ(admission.AdmitSignIn(Address("192.0.2.4"), 4, &c, true), Refusal::None) << "the reserve";
  EXPECT_EQ(admission.AdmitSignIn(Address("192.0.2.5"), 5, &d, true), Refusal::Busy) << "the reserve is spent";
  // A slot that still holds a place gives it up before the new one is taken
  // (it used to wait for the lock its caller held: a deadlock).
  EXPECT_EQ(admission.AdmitSignIn(Address("192.0.2.4"), 4, &c, true), Refusal::None);
  // The old place of `c` was released before the new one was taken, so Pending stays at 2 + 1
  // rather than 4.
  EXPECT_EQ(admission.Pending(), 3);
  // Passing &a releases a's place first. The queue is then back at 2, which is full for a
  // stranger, so the registration is refused.
  EXPECT_EQ(admission.AdmitRegistration(Address("192.0.2.1"), &a), Refusal::Busy) << "a stranger's, over the queue";
  EXPECT_EQ(admission.Pending(), 2) << "the place `a` held was given up all the same";
}

TEST(FairQueue, KnownFirstThenOneJobPerNetworkAndAddressInTurn) {
  FairQueue queue;
  std::string order;
  auto job = [&](char name) {
    // Each job appends its name to `order`, which records the order of the pops.
    return [&order, name] {
      order += name;
    };
  };
  ClientKey a = Address("192.0.2.1"), b = Address("192.0.2.2"), c = Address("198.51.100.1"), d = Address("203.0.113.5");
  for (int i = 0; i < 3; ++i) queue.Push(a, false, job('a'));
  queue.Push(b, false, job('b'));
  queue.Push(c, false, job('c'));
  queue.Push(c, false, job('c'));
  // The second argument marks a job as known. Known jobs are popped before every other job.
  queue.Push(d, true, job('D'));
  // Pop returns false once the queue is empty, which ends the loop below.
  EXPECT_EQ(queue.Size(), 7u);
  FairQueue::Job next;
  while (queue.Pop(&next)) next();
  // a and b share a /24: they take its turns between them.
  EXPECT_EQ(order, "Dacbcaa");
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(Admission, ListensAndOrdersHaveBudgetsAndTheListensTableACeiling) {
  TestClock clock;
  AdmissionLimits limits;
  // Three listens per minute for each address, two orders per hour, and at most five listen rows
  // overall.
  limits.listensPerMinute = 3;
  limits.ordersPerHour = 2;
  limits.maxListens = 5;
  Admission admission(limits, clock.Fn());
  ClientKey a = Address("192.0.2.10"), b = Address("192.0.2.11");
  EXPECT_EQ(Admitted(10, [&] { return admission.AdmitListen(a) == Refusal::None; }), 3);
  EXPECT_EQ(admission.AdmitListen(a), Refusal::RowRate);
  // b has its own budget of 3, but only 2 of the table's 5 rows remain.
  EXPECT_EQ(Admitted(10, [&] { return admission.AdmitListen(b) == Refusal::None; }), 2) << "5 rows at most";
  EXPECT_EQ(admission.AdmitListen(Address("192.0.2.12")), Refusal::TableFull);
  // SetListenRows sets the row count that the ceiling is checked against.
  admission.SetListenRows(1);  // the purge made room
  EXPECT_EQ(admission.AdmitListen(Address("192.0.2.12")), Refusal::None);

  EXPECT_EQ(Admitted(5, [&] { return admission.AdmitOrder(a) == Refusal::None; }), 2);
  // Two orders an hour earn one token every 1800000 ms, so half an hour buys exactly one.
  clock.ms += 1800000;
  EXPECT_EQ(Admitted(5, [&] { return admission.AdmitOrder(a) == Refusal::None; }), 1) << "half an hour: one more";
}

TEST(LogRepeats, FirstLineOfAWindowIsWrittenTheRestCounted) {
  std::ostringstream out;
  Logger log(out, LogLevel::Info);
  int64_t now = 0;
  // Lines are grouped in 60000 ms windows, and the table keeps at most 3 event and address
  // entries.
  LogRepeats repeats(log, 60000, 3, [&] { return now; });
  auto line = [&](const char* event, const std::string& address, LogLevel level = LogLevel::Warn) {
    if (repeats.Admit(level, event, address)) LogLine(log, level, event).Str("peer", address);
  };
  // Of 50 identical lines, the first is written and 49 are counted.
  for (int i = 0; i < 50; ++i) line("rejected", "192.0.2.1");
  for (int i = 0; i < 5; ++i) line("timeout", "192.0.2.1");
  // The same event from another address is a separate entry, so it is written too.
  line("rejected", "192.0.2.2");
  line("ignored", "192.0.2.3", LogLevel::Debug);  // below the log level: neither written nor kept
  std::string text = out.str();
  EXPECT_EQ(vtest::CountOf(text, "\"event\":\"rejected\""), 2u);
  EXPECT_EQ(vtest::CountOf(text, "\"event\":\"timeout\""), 1u);
  EXPECT_EQ(vtest::CountOf(text, "ignored"), 0u);

  // Flush with no argument writes only the windows that have closed, and none has yet.
  repeats.Flush();
  EXPECT_EQ(vtest::CountOf(out.str(), "repeated"), 0u) << "windows still open";
  now += 60000;
  // The key's window has now closed, so its count of 49 is written before the new line.
  line("rejected", "192.0.2.1");  // a new window: the old one's count first, then this line
  text = out.str();
  EXPECT_NE(text.find("\"event\":\"repeated\",\"of\":\"rejected\",\"peer\":\"192.0.2.1\",\"count\":49"),
            std::string::npos)
      << text;
  // Three lines are written: two in the first window and the one that opens the new window.
  EXPECT_EQ(vtest::CountOf(text, "\"event\":\"rejected\""), 3u);
  // The timeout window has closed too, so Flush writes its count of 4.
  repeats.Flush();
  EXPECT_NE(out.str().find("\"of\":\"timeout\",\"peer\":\"192.0.2.1\",\"count\":4"), std::string::npos);
  EXPECT_EQ(vtest::CountOf(out.str(), "\"of\":\"rejected\",\"peer\":\"192.0.2.2\""), 0u) << "nothing held back";

  // More addresses than the table holds are counted together.
  for (int i = 0; i < 10; ++i) line("rejected", "198.51.100." + std::to_string(i));
  // Flush(true) also writes the windows that are still open.
  repeats.Flush(true);
  text = out.str();
  EXPECT_NE(text.find("\"peer\":\"*\",\"count\":"), std::string::npos) << text;

  std::ostringstream all;
  Logger allLog(all, LogLevel::Info);
  // A window of 0 turns summarising off: Admit returns true for every line.
  LogRepeats off(allLog, 0);
  int written = 0;
  for (int i = 0; i < 20; ++i) written += off.Admit(LogLevel::Warn, "rejected", "192.0.2.1") ? 1 : 0;
  EXPECT_EQ(written, 20) << "a window of 0 writes every line";
}

TEST(LogRepeats, ManyAddressesOfOneEventWriteNoMoreThanItsBudget) {
  std::ostringstream out;
  Logger log(out, LogLevel::Info);
  int64_t now = 0;
  LogRepeats repeats(
      log, 60000, 4096, [&] { return now; }, 8);
  auto line = [&](const char* event, const std::string& address) {
    if (repeats.Admit(LogLevel::Warn, event, address)) LogLine(log, LogLevel::Warn, event).Str("peer", address);
  };
  // A flood from a thousand addresses, well inside the table's size.
  for (int i = 0; i < 1000; ++i)
    line("payment_notice_refused", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  line("web_csrf_refused", "192.0.2.1");  // another event keeps a budget of its own
  std::string text = out.str();
  // The table holds all 1000 addresses, but only 8 lines are written. The other 992 appear in a
  // single "*" summary.
  EXPECT_EQ(vtest::CountOf(text, "\"event\":\"payment_notice_refused\""), 8u) << text;
  EXPECT_EQ(vtest::CountOf(text, "\"event\":\"web_csrf_refused\""), 1u);
  repeats.Flush(true);
  EXPECT_NE(out.str().find("\"of\":\"payment_notice_refused\",\"peer\":\"*\",\"count\":992"), std::string::npos)
      << out.str();
  // The next window has its budget again.
  now += 60000;
  line("payment_notice_refused", "10.9.9.9");
  // The new window restores the budget, so a ninth line is written.
  EXPECT_EQ(vtest::CountOf(out.str(), "\"event\":\"payment_notice_refused\""), 9u);
}

TEST(Admission, ASignInThatCouldNotBeCheckedCountsNothing) {
  TestClock clock;
  AdmissionLimits limits;
  // Two hashes a minute and one free failure each, for both the account and the address.
  limits.hashesPerMinute = 2;
  limits.accountFreeFailures = 1;
  limits.addressFreeFailures = 1;
  Admission admission(limits, clock.Fn());
  ClientKey a = Address("127.0.0.2");
  Admission::SlotPtr slot;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(admission.AdmitSignIn(a, 7, &slot), Refusal::None) << i;
    slot.reset();
    // SignInNotChecked takes back both the failure and the hash token that admission counted, so
    // all five rounds are admitted.
    admission.SignInNotChecked(a, 7);
  }
  EXPECT_EQ(admission.AdmitSignIn(a, 7, &slot), Refusal::None) << "no failure, no hash of the budget was counted";
  slot.reset();
  EXPECT_EQ(admission.AdmitSignIn(a, 7, &slot), Refusal::None) << "the budget's second hash";
  slot.reset();
  // Either limit may refuse here: the two hashes are spent, and two failures are counted against
  // one free failure.
  EXPECT_NE(admission.AdmitSignIn(a, 7, &slot), Refusal::None) << "two counted failures past one free one";
}

TEST(Admission, NamelessRegistrationsSpendTheRegistrationBudget) {
  TestClock clock;
  AdmissionLimits limits;
  limits.registrationsPerHour = 3;
  Admission admission(limits, clock.Fn());
  ClientKey a = Address("127.0.0.2"), b = Address("127.0.1.2");
  // Nameless registrations and AdmitRegistration draw from one budget of 3 an hour for each
  // address.
  EXPECT_EQ(Admitted(5, [&] { return admission.AdmitNamelessRegistration(a) == Refusal::None; }), 3);
  Admission::SlotPtr slot;
  EXPECT_EQ(admission.AdmitRegistration(a, &slot), Refusal::RowRate) << "one budget with the account port";
  EXPECT_EQ(admission.AdmitNamelessRegistration(b), Refusal::None);
  // Three an hour earn one token every 20 minutes.
  clock.ms += 20 * 60 * 1000;
  EXPECT_EQ(admission.AdmitNamelessRegistration(a), Refusal::None) << "one more after a third of the hour";
}

}  // namespace
