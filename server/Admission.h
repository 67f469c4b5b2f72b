#pragma once
// Who may have expensive work done or rows created right now. Password
// hashing (each sign-in of an existing account, each registration) costs
// about a tenth of a second and tens of MiB, so it is admitted per client
// address (a budget per minute, back-off after failed sign-ins), per account
// (back-off after failed sign-ins) and overall (a bounded number waiting
// for the hashing threads). Rows that anyone can create without a token
// (QR-login listens, registrations, payment orders) have budgets per
// address, and the listens table a ceiling. Everything lives in memory,
// in bounded tables; a restart forgets it.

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
  int64_t addressHashQueue = 4;          // of those, from one address
  int64_t accountFreeFailures = 5;       // failed sign-ins of one account before back-off
  int64_t addressFreeFailures = 20;      // failed sign-ins from one address before back-off
  int64_t failureBackoffMaxMs = 300000;  // longest back-off; 0: none
  int64_t registrationsPerHour = 20;     // per address; 0: no limit
  int64_t listensPerMinute = 10;         // per address; 0: no limit
  int64_t maxListens = 100000;           // rows of the listens table; 0: no limit
  int64_t ordersPerHour = 60;            // order configuration requests per address; 0: no limit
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
  // A sign-in of an existing account; on None `slot` holds its place.
  Refusal AdmitSignIn(const ClientKey& address, int64_t userId, SlotPtr* slot);
  // The verdict of an admitted sign-in's hash.
  void SignInOutcome(const ClientKey& address, int64_t userId, bool passwordRight);
  Refusal AdmitRegistration(const ClientKey& address, SlotPtr* slot);
  Refusal AdmitListen(const ClientKey& address);
  Refusal AdmitOrder(const ClientKey& address);

  // The listens table as counted by the housekeeping; admitted listens add
  // to it until the next count.
  void SetListenRows(int64_t rows);
  // Drops table entries that no longer limit anybody.
  void Sweep();
  int64_t Pending();

private:
  Refusal HashRefusal(const ClientKey& address, int64_t nowMs);
  Refusal TakeHash(const ClientKey& address, int64_t nowMs, SlotPtr* slot);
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
  TokenBuckets<ClientKey, ClientKeyHash> m_orders;
  FailureBackoff<ClientKey, ClientKeyHash> m_addressFailures;
  FailureBackoff<int64_t> m_accountFailures;
  // The address each account last signed in from: its owner is not held up
  // by the back-off that someone else's guessing put on the account.
  BoundedTable<int64_t, ClientKey, std::hash<int64_t>> m_lastGood;
};

}  // namespace vsrv
