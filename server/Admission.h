#pragma once
// Who may have expensive work done or rows created right now. Password
// hashing (each sign-in of an existing account, each registration) costs
// about a tenth of a second and tens of MiB, so it is admitted per client
// address (a budget per minute, back-off after failed sign-ins), per account
// (back-off after failed sign-ins) and overall (a bounded number waiting
// for the hashing threads). Rows that anyone can create without a token
// (QR-login listens, registrations, payment orders) have budgets per
// address, and the listens table a ceiling. Everything lives in memory,
// in bounded tables; a restart forgets it (the caller keeps the pairs of
// address and account that signed in before, and says so).
//
// A guess counts against the back-offs when it is admitted, not when its
// hash is done, so that many guesses at once cannot all slip in before the
// first one fails. A right password takes back its own count and makes its
// pair of address and account known: a known pair is held only by its own
// back-off, not by the one that other people's guessing put on the account
// or the address.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "server/ClientAddress.h"
#include "server/RateLimits.h"

namespace vsrv {

struct AdmissionLimits {
  int64_t hashesPerMinute = 30;          // per address; 0: no limit
  int64_t hashQueue = 32;                // hashes admitted and not finished, overall
  int64_t knownHashReserve = 8;          // places beyond hashQueue only known pairs may take
  int64_t addressHashQueue = 4;          // of those, from one address
  int64_t accountFreeFailures = 5;       // failed sign-ins of one account before back-off
  int64_t addressFreeFailures = 20;      // failed sign-ins from one address before back-off
  int64_t failureBackoffMaxMs = 300000;  // longest back-off; 0: none
  int64_t registrationsPerHour = 20;     // per address; 0: no limit
  int64_t listensPerMinute = 10;         // per address; 0: no limit
  int64_t listensPrefixPerMinute = 30;   // per network (IPv4 /24, IPv6 /56 and /48); 0: no limit
  int64_t maxListens = 100000;           // rows of the listens table; 0: no limit
  int64_t ordersPerHour = 60;            // order configuration requests per address; 0: no limit
  int64_t cheapPerMinute = 120;          // cheap answers (see AdmitCheap) per address; 0: no limit
  int64_t cheapPrefixPerMinute = 600;    // the same per network (IPv4 /24, IPv6 /56 and /48); 0: no limit
  size_t trackedKeys = 65536;            // entries of each table
};

enum class Refusal { None, Busy, AddressBusy, AddressRate, AddressBackoff, AccountBackoff, RowRate, TableFull };
const char* RefusalName(Refusal refusal);

using MsClock = std::function<int64_t()>;

class Admission {
public:
  // Held while an admitted hash waits or runs; giving it up frees its place
  // in the overall queue.
  class Slot {
  public:
    Slot(Admission& owner, const ClientKey& address) : m_owner(owner), m_address(address) {}
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

  private:
    Admission& m_owner;
    ClientKey m_address;
  };
  using SlotPtr = std::shared_ptr<Slot>;

  explicit Admission(const AdmissionLimits& limits, MsClock now = SteadyMs);

  // Whether the address could have a sign-in hashed at all right now, before
  // anything is looked up for it: a flood that is refused anyway costs no
  // database work either.
  Refusal SignInPossible(const ClientKey& address);
  // A sign-in of an existing account; on None `slot` holds its place (what
  // it held before is given up first). `knownPair`: the address signed in
  // to this account before, as the caller's records say.
  Refusal AdmitSignIn(const ClientKey& address, int64_t userId, SlotPtr* slot, bool knownPair = false);
  // The verdict of an admitted sign-in's hash.
  void SignInOutcome(const ClientKey& address, int64_t userId, bool passwordRight);
  // An admitted sign-in whose hash could not be checked (out of memory):
  // neither right nor wrong, so its failure counted at admission and its
  // hash of the address's budget are taken back.
  void SignInNotChecked(const ClientKey& address, int64_t userId);
  // The address showed a valid token of the account: for a while the pair
  // counts as known.
  void NoteValidToken(const ClientKey& address, int64_t userId);
  // Whether the pair is known from this instance's memory (a right password
  // or a valid token recently).
  bool RecentlyKnown(const ClientKey& address, int64_t userId);
  Refusal AdmitRegistration(const ClientKey& address, SlotPtr* slot);
  // A new user made without a password (the phone's anonymous sign-in):
  // the registration budget of the address, without a hash.
  Refusal AdmitNamelessRegistration(const ClientKey& address);
  Refusal AdmitListen(const ClientKey& address);
  Refusal AdmitOrder(const ClientKey& address);
  // Answers that cost little each but tell or do something (an unknown
  // name, a taken name, a logout, a version check): budgets per address
  // and per network, so that probing and log flooding are not free.
  Refusal AdmitCheap(const ClientKey& address);

  // The listens table as counted by the housekeeping; admitted listens add
  // to it until the next count.
  void SetListenRows(int64_t rows);
  // Rows the caller removed to make room.
  void ListensRemoved(int64_t rows);
  // Drops table entries that no longer limit anybody.
  void Sweep();
  int64_t Pending();

private:
  struct Pair {
    ClientKey address;
    int64_t userId;
    bool operator==(const Pair& o) const { return address == o.address && userId == o.userId; }
  };
  struct PairHash {
    size_t operator()(const Pair& p) const { return ClientKeyHash()(p.address) ^ std::hash<int64_t>()(p.userId) * 31; }
  };

  Refusal HashRefusal(const ClientKey& address, int64_t nowMs, bool known = false);
  Refusal TakeHash(const ClientKey& address, int64_t nowMs, SlotPtr* slot, bool known = false);
  bool KnownLocked(const Pair& pair, int64_t nowMs);
  void Release(const ClientKey& address);

  AdmissionLimits m_limits;
  MsClock m_now;
  std::mutex m_mutex;
  int64_t m_pending = 0;
  // Admitted hashes per address; holds at most hashQueue entries.
  std::unordered_map<ClientKey, int64_t, ClientKeyHash> m_pendingByAddress;
  int64_t m_listenRows = 0;
  TokenBuckets<ClientKey, ClientKeyHash> m_hashes;
  TokenBuckets<ClientKey, ClientKeyHash> m_registrations;
  TokenBuckets<ClientKey, ClientKeyHash> m_listens;
  TokenBuckets<PrefixKey, PrefixKeyHash> m_listenPrefixes;
  TokenBuckets<ClientKey, ClientKeyHash> m_orders;
  TokenBuckets<ClientKey, ClientKeyHash> m_cheap;
  TokenBuckets<PrefixKey, PrefixKeyHash> m_cheapPrefixes;
  FailureBackoff<ClientKey, ClientKeyHash> m_addressFailures;
  FailureBackoff<int64_t> m_accountFailures;
  // Guesses of one pair: the only back-off a known pair is held by, so that
  // a guesser behind the owner's own address (NAT) cannot go on unchecked.
  FailureBackoff<Pair, PairHash> m_pairFailures;
  // Pairs known in memory, with when they were last seen right.
  BoundedTable<Pair, int64_t, PairHash> m_known;
};

}  // namespace vsrv
