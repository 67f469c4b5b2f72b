/*
 * Decides under one mutex whether a client may start expensive or row-creating work. Each public
 * method reads the clock once and runs every check before it spends any budget, so a refused
 * request spends nothing. An admitted hash returns a shared Slot, and destroying the last copy
 * calls Release, so m_pending follows the live slots. A sign-in's failure is counted when it is
 * admitted, and later taken back by SignInOutcome on a right password or by SignInNotChecked.
 * m_known records when a pair was last proven right, and entries older than kKnownPairMs count as
 * unknown.
 */
#include "server/Admission.h"

namespace vsrv {

namespace {
constexpr int64_t kMinuteMs = 60 * 1000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
// How long a right password or a valid token keeps a pair known in memory.
constexpr int64_t kKnownPairMs = 30 * 24 * kHourMs;
}  // namespace

// Gives the log names of the refusals; any value that matches no case, such as a cast integer,
// yields "?".
const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
      return "none";
    case Refusal::Busy:
      return "hash_queue_full";
    case Refusal::AddressBusy:
      return "address_hash_queue_full";
    case Refusal::AddressRate:
      return "address_hash_budget";
    case Refusal::AddressBackoff:
      return "address_backoff";
    case Refusal::AccountBackoff:
      return "account_backoff";
    case Refusal::RowRate:
      return "address_budget";
    case Refusal::TableFull:
      return "table_full";
  }
  return "?";
}

// Runs when the last SlotPtr copy goes away. Release takes m_mutex, so no slot may be destroyed
// while this object's lock is held.
Admission::Slot::~Slot() { m_owner.Release(m_address); }

Admission::Admission(const AdmissionLimits& limits, MsClock now)
    : m_limits(limits), m_now(std::move(now)), m_hashes(limits.hashesPerMinute, kMinuteMs, limits.trackedKeys),
      m_registrations(limits.registrationsPerHour, kHourMs, limits.trackedKeys),
      m_listens(limits.listensPerMinute, kMinuteMs, limits.trackedKeys),
      m_listenPrefixes(limits.listensPrefixPerMinute, kMinuteMs, limits.trackedKeys),
      m_orders(limits.ordersPerHour, kHourMs, limits.trackedKeys),
      m_cheap(limits.cheapPerMinute, kMinuteMs, limits.trackedKeys),
      m_cheapPrefixes(limits.cheapPrefixPerMinute, kMinuteMs, limits.trackedKeys),
      m_addressFailures(limits.addressFreeFailures, limits.failureBackoffMaxMs, limits.trackedKeys),
      m_accountFailures(limits.accountFreeFailures, limits.failureBackoffMaxMs, limits.trackedKeys),
      m_pairFailures(limits.accountFreeFailures, limits.failureBackoffMaxMs, limits.trackedKeys),
      m_known(limits.trackedKeys) {}

// The caller holds m_mutex. For example, with hashQueue 32 and knownHashReserve 8, a known pair is
// turned away at 40 pending and a stranger at 32. With hashQueue 0 there is no overall ceiling,
// and then the reserve does nothing. Available only checks the budget; it does not spend it.
Refusal Admission::HashRefusal(const ClientKey& address, int64_t nowMs, bool known) {
  // Queues first: a full queue turns the request away without spending its
  // address's budget. Known pairs have a reserve that strangers cannot fill.
  int64_t queue = m_limits.hashQueue + (known ? m_limits.knownHashReserve : 0);
  if (m_limits.hashQueue > 0 && m_pending >= queue) return Refusal::Busy;
  if (m_limits.addressHashQueue > 0) {
    auto it = m_pendingByAddress.find(address);
    if (it != m_pendingByAddress.end() && it->second >= m_limits.addressHashQueue) return Refusal::AddressBusy;
  }
  if (!m_hashes.Available(address, nowMs)) return Refusal::AddressRate;
  return Refusal::None;
}

// The caller holds m_mutex. The budget, both pending counts and the new slot are taken only after
// every check has passed.
Refusal Admission::TakeHash(const ClientKey& address, int64_t nowMs, SlotPtr* slot, bool known) {
  Refusal refusal = HashRefusal(address, nowMs, known);
  if (refusal != Refusal::None) return refusal;
  m_hashes.Take(address, nowMs);
  ++m_pending;
  ++m_pendingByAddress[address];
  *slot = std::make_shared<Slot>(*this, address);
  return Refusal::None;
}

// The pre-check uses no account and no known flag, so it applies only the address back-off and a
// stranger's queue ceiling.
Refusal Admission::SignInPossible(const ClientKey& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  if (m_addressFailures.Blocked(address, nowMs)) return Refusal::AddressBackoff;
  return HashRefusal(address, nowMs);
}

// The caller holds m_mutex. A stale entry stays in the table until Sweep or a later Get replaces
// it.
bool Admission::KnownLocked(const Pair& pair, int64_t nowMs) {
  const int64_t* seen = m_known.Find(pair);
  return seen && nowMs - *seen < kKnownPairMs;
}

Refusal Admission::AdmitSignIn(const ClientKey& address, int64_t userId, SlotPtr* slot, bool knownPair) {
  // Outside the lock: the slot given up takes it to release its place.
  slot->reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  Pair pair{address, userId};
  // The pair counts as known if the caller says so or if memory still holds a recent success.
  bool known = knownPair || KnownLocked(pair, nowMs);
  // The pair's own back-off is checked before known-ness, so even a known pair is held by it.
  if (m_pairFailures.Blocked(pair, nowMs)) return Refusal::AccountBackoff;
  if (!known) {
    if (m_addressFailures.Blocked(address, nowMs)) return Refusal::AddressBackoff;
    if (m_accountFailures.Blocked(userId, nowMs)) return Refusal::AccountBackoff;
  }
  Refusal refusal = TakeHash(address, nowMs, slot, known);
  if (refusal != Refusal::None) return refusal;
  // Counted as failed until the hash says otherwise.
  m_pairFailures.Failed(pair, nowMs);
  m_addressFailures.Failed(address, nowMs);
  m_accountFailures.Failed(userId, nowMs);
  return Refusal::None;
}

void Admission::SignInOutcome(const ClientKey& address, int64_t userId, bool passwordRight) {
  // A wrong password needs no lock or update, since its failure was recorded at admission.
  if (!passwordRight) return;  // counted when it was admitted
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  Pair pair{address, userId};
  // Only this pair starts over: the account's and the address's counts
  // lose just this attempt, so that the owner signing in does not hand the
  // guessers elsewhere a fresh set of tries.
  m_pairFailures.Succeeded(pair);
  m_addressFailures.Refund(address);
  m_accountFailures.Refund(userId);
  // The staleness test goes to the table together with the pair, and the pair's entry is stamped
  // with the current time.
  m_known.Get(pair, nowMs, [&](int64_t seen) { return nowMs - seen >= kKnownPairMs; }) = nowMs;
}

// This takes back the hash budget as well as the three failure counts. The pending place is freed
// separately, when the caller drops the slot.
void Admission::SignInNotChecked(const ClientKey& address, int64_t userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hashes.Refund(address, m_now());
  m_pairFailures.Refund(Pair{address, userId});
  m_addressFailures.Refund(address);
  m_accountFailures.Refund(userId);
}

void Admission::NoteValidToken(const ClientKey& address, int64_t userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  m_known.Get(Pair{address, userId}, nowMs, [&](int64_t seen) { return nowMs - seen >= kKnownPairMs; }) = nowMs;
}

bool Admission::RecentlyKnown(const ClientKey& address, int64_t userId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return KnownLocked(Pair{address, userId}, m_now());
}

Refusal Admission::AdmitRegistration(const ClientKey& address, SlotPtr* slot) {
  slot->reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  // The registration budget is only checked here and is spent only if the hash is also admitted,
  // so a full queue costs the address no registration.
  if (!m_registrations.Available(address, nowMs)) return Refusal::RowRate;
  Refusal refusal = TakeHash(address, nowMs, slot);
  if (refusal == Refusal::None) m_registrations.Take(address, nowMs);
  return refusal;
}

Refusal Admission::AdmitNamelessRegistration(const ClientKey& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  if (!m_registrations.Available(address, nowMs)) return Refusal::RowRate;
  m_registrations.Take(address, nowMs);
  return Refusal::None;
}

Refusal Admission::AdmitListen(const ClientKey& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  // The table ceiling comes first, because it refuses everyone whatever their budgets.
  if (m_limits.maxListens > 0 && m_listenRows >= m_limits.maxListens) return Refusal::TableFull;
  if (!m_listens.Available(address, nowMs)) return Refusal::RowRate;
  // An address yields one or more network prefixes. Every prefix must have budget before any of
  // them is spent.
  std::vector<PrefixKey> prefixes = PrefixesOf(address);
  for (const PrefixKey& p : prefixes) {
    if (!m_listenPrefixes.Available(p, nowMs)) return Refusal::RowRate;
  }
  m_listens.Take(address, nowMs);
  for (const PrefixKey& p : prefixes) m_listenPrefixes.Take(p, nowMs);
  // This count grows with each admitted listen until SetListenRows replaces it with a fresh count.
  ++m_listenRows;
  return Refusal::None;
}

Refusal Admission::AdmitOrder(const ClientKey& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  if (!m_orders.Available(address, nowMs)) return Refusal::RowRate;
  m_orders.Take(address, nowMs);
  return Refusal::None;
}

Refusal Admission::AdmitCheap(const ClientKey& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  std::vector<PrefixKey> prefixes = PrefixesOf(address);
  // Uses the same check-all-then-take order as AdmitListen, but has no table ceiling.
  if (!m_cheap.Available(address, nowMs)) return Refusal::RowRate;
  for (const PrefixKey& p : prefixes) {
    if (!m_cheapPrefixes.Available(p, nowMs)) return Refusal::RowRate;
  }
  m_cheap.Take(address, nowMs);
  for (const PrefixKey& p : prefixes) m_cheapPrefixes.Take(p, nowMs);
  return Refusal::None;
}

void Admission::ListensRemoved(int64_t rows) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Clamped at zero, so removals counted twice cannot drive the count negative.
  m_listenRows = std::max<int64_t>(0, m_listenRows - rows);
}

void Admission::SetListenRows(int64_t rows) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Overwrites the count, which also drops the listens admitted since the last count.
  m_listenRows = rows;
}

void Admission::Sweep() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t nowMs = m_now();
  m_hashes.Sweep(nowMs);
  m_registrations.Sweep(nowMs);
  m_listens.Sweep(nowMs);
  m_listenPrefixes.Sweep(nowMs);
  m_orders.Sweep(nowMs);
  m_cheap.Sweep(nowMs);
  m_cheapPrefixes.Sweep(nowMs);
  m_addressFailures.Sweep(nowMs);
  m_accountFailures.Sweep(nowMs);
  m_pairFailures.Sweep(nowMs);
  // Only pairs last seen right at least kKnownPairMs ago are dropped.
  m_known.Sweep([&](int64_t seen) { return nowMs - seen >= kKnownPairMs; });
}

int64_t Admission::Pending() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending;
}

void Admission::Release(const ClientKey& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_pending;
  auto it = m_pendingByAddress.find(address);
  // The entry is erased at zero, so the map holds only addresses with hashes still in flight.
  if (it != m_pendingByAddress.end() && --it->second <= 0) m_pendingByAddress.erase(it);
}

}  // namespace vsrv
