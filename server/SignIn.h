#pragma once
// The one sign-in sequence of every port that takes a name and a password:
// the binary account port, the phone's sign-in form and (with its own
// accounts and its own Admission) the operators' console.
//
// Admit() runs before any hashing: the address's budgets, the name looked
// up, known pairs, back-offs and a place in the hash queue. An unknown name
// is admitted and counted exactly as a known one (its back-off is keyed by
// a secret digest of the name) and its check verifies a decoy hash of the
// same cost, so neither the answer, nor its time, nor the budgets tell a
// guesser which names exist. Check() runs on a hashing thread: verify, then
// for a right password rehash and remember the pair. Every answer leaves
// no sooner than Floor() after its request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "server/Admission.h"
#include "server/ClientAddress.h"
#include "server/Secrets.h"

namespace vsrv {

// A password check has three outcomes: a check that could not run (out of
// memory, a stored hash that cannot be read) is neither right nor wrong.
enum class HashOutcome { Match, Mismatch, NotChecked };
struct HashCheck {
  HashOutcome outcome = HashOutcome::NotChecked;
  const char* reason = "";  // why it was not checked
};
HashCheck CheckPasswordHash(const std::string& stored, const std::string& secret);

// The accounts one sign-in path signs in to, and what it keeps of them.
class SignInAccounts {
public:
  struct Account {
    int64_t id = 0;
    std::string pwhash;
  };
  virtual ~SignInAccounts() = default;
  // Nothing for a name that is unknown or not a valid name at all.
  virtual std::optional<Account> Find(const std::string& name) = 0;
  // Whether the address signed in to the account before, as the records say.
  virtual bool SignedInBefore(int64_t id, const ClientKey& address) = 0;
  virtual void Remember(int64_t id, const ClientKey& address) = 0;
  virtual void ReplaceHash(int64_t id, const std::string& pwhash) = 0;
};

struct SignInSettings {
  PwHashCost cost;
  int64_t floorMs = 600;
  int64_t jitterMs = 300;
};

enum class SignInVerdict { SignedIn, Refused, NotChecked };

class SignIn {
public:
  // What was admitted: a place in the hash queue and what to check against.
  struct Attempt {
    Refusal refusal = Refusal::None;  // None: Check() it on a hashing thread
    bool priority = false;            // a known pair: ahead of strangers in the hash queue
    ClientKey address;
    int64_t accountId = 0;  // of an unknown name: its back-off key, never a real id
    bool exists = false;

  private:
    friend class SignIn;
    Admission::SlotPtr slot;
    std::string pwhash;
  };
  struct Result {
    SignInVerdict verdict = SignInVerdict::Refused;
    int64_t accountId = 0;    // when signed in
    const char* reason = "";  // when not checked
  };

  // `hashes` counts the checks run.
  SignIn(SignInAccounts& accounts, Admission& admission, std::atomic<int64_t>& hashes, const SignInSettings& settings);

  // `knownBrowser`: the caller holds proof that this client signed in to the
  // account before (the console's browser cookie); it counts as a known pair.
  Attempt Admit(const ClientKey& address, const std::string& name, bool knownBrowser = false);
  // On a hashing thread; releases the attempt's place before it returns.
  Result Check(Attempt attempt, const std::string& secret);
  // How long after its request a sign-in's answer may leave: the floor and a
  // random part of up to the jitter.
  std::chrono::milliseconds Floor();

  // The back-off key of an unknown name; negative, so no real id is hit.
  int64_t UnknownId(const std::string& name) const;

private:
  SignInAccounts& m_accounts;
  Admission& m_admission;
  std::atomic<int64_t>& m_hashes;
  SignInSettings m_settings;
  std::string m_nameKey;  // keys UnknownId, so nobody can aim at another name's back-off
  std::string m_decoy;    // checked for unknown names: a hash of the same cost as a real one
  std::mutex m_randomMutex;
  std::mt19937_64 m_random;
};

}  // namespace vsrv
