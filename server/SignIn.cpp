#include "server/SignIn.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vsrv {

namespace {
constexpr size_t kNameKeyLength = 32;
constexpr size_t kMaxHashBytes = 64;  // of a stored hash's tag; this server's are 32
}  // namespace

namespace {

// The parts of an argon2id hash in the text form this server stores:
// $argon2id$v=19$m=KIB,t=OPS,p=1$SALT$HASH (unpadded base64).
struct StoredHash {
  unsigned long long ops = 0;
  size_t memKib = 0;
  unsigned char salt[crypto_pwhash_SALTBYTES] = {};
  std::vector<unsigned char> hash;
};

std::optional<StoredHash> ParseStoredHash(const std::string& stored) {
  unsigned version = 0, memKib = 0, ops = 0, lanes = 0;
  int head = 0;
  if (std::sscanf(stored.c_str(), "$argon2id$v=%u$m=%u,t=%u,p=%u$%n", &version, &memKib, &ops, &lanes, &head) != 4 ||
      head <= 0 || version != 19 || lanes != 1) {
    return std::nullopt;
  }
  std::string rest = stored.substr(static_cast<size_t>(head));
  size_t dollar = rest.find('$');
  if (dollar == std::string::npos) return std::nullopt;
  StoredHash out;
  out.ops = ops;
  out.memKib = memKib;
  size_t length = 0;
  if (sodium_base642bin(out.salt, sizeof(out.salt), rest.data(), dollar, nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      length != sizeof(out.salt)) {
    return std::nullopt;
  }
  out.hash.resize(kMaxHashBytes);
  if (sodium_base642bin(out.hash.data(), out.hash.size(), rest.data() + dollar + 1, rest.size() - dollar - 1, nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      length < crypto_pwhash_BYTES_MIN) {
    return std::nullopt;
  }
  out.hash.resize(length);
  return out;
}

}  // namespace

HashCheck CheckPasswordHash(const std::string& stored, const std::string& secret) {
  // Not crypto_pwhash_str_verify: it answers a hash whose memory could not
  // be had as a mismatch, and a user would be told a right password is
  // wrong. The stored hash is computed again here and compared.
  std::optional<StoredHash> parsed = ParseStoredHash(stored);
  if (!parsed) return {HashOutcome::NotChecked, "stored_hash_unreadable"};
  std::vector<unsigned char> computed(parsed->hash.size());
  errno = 0;
  if (crypto_pwhash(computed.data(), computed.size(), secret.data(), secret.size(), parsed->salt, parsed->ops,
                    parsed->memKib * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return {HashOutcome::NotChecked, errno == ENOMEM ? "out_of_memory" : "hash_error"};
  }
  bool same = sodium_memcmp(computed.data(), parsed->hash.data(), computed.size()) == 0;
  sodium_memzero(computed.data(), computed.size());
  return {same ? HashOutcome::Match : HashOutcome::Mismatch, ""};
}

SignIn::SignIn(SignInAccounts& accounts, Admission& admission, std::atomic<int64_t>& hashes,
               const SignInSettings& settings)
    : m_accounts(accounts), m_admission(admission), m_hashes(hashes), m_settings(settings),
      m_nameKey(RandomText(kNameKeyLength)), m_decoy(HashPassword(RandomText(16), settings.cost)),
      m_random(std::random_device{}()) {}

int64_t SignIn::UnknownId(const std::string& name) const {
  std::string keyed = m_nameKey;
  keyed += '\0';
  keyed += name;
  std::vector<uint8_t> digest = SecretDigest(keyed);
  uint64_t value = 0;
  std::memcpy(&value, digest.data(), sizeof(value));
  return -1 - static_cast<int64_t>(value >> 2);
}

SignIn::Attempt SignIn::Admit(const ClientKey& address, const std::string& name, bool knownBrowser) {
  Attempt attempt;
  attempt.address = address;
  attempt.refusal = m_admission.SignInPossible(address);
  // A full queue or an address in back-off may still admit a known pair;
  // only a spent budget turns the request away before the name is looked up.
  if (attempt.refusal != Refusal::None && attempt.refusal != Refusal::Busy &&
      attempt.refusal != Refusal::AddressBackoff) {
    return attempt;
  }
  std::optional<SignInAccounts::Account> account = m_accounts.Find(name);
  attempt.exists = account.has_value();
  attempt.accountId = account ? account->id : UnknownId(name);
  bool known = account && (knownBrowser || m_admission.RecentlyKnown(address, account->id) ||
                           m_accounts.SignedInBefore(account->id, address));
  attempt.refusal = m_admission.AdmitSignIn(address, attempt.accountId, &attempt.slot, known);
  if (attempt.refusal != Refusal::None) return attempt;
  attempt.priority = known;
  attempt.pwhash = account ? account->pwhash : m_decoy;
  return attempt;
}

SignIn::Result SignIn::Check(Attempt attempt, const std::string& secret) {
  Result result;
  ++m_hashes;
  HashCheck check = CheckPasswordHash(attempt.pwhash, secret);
  // The place is free once the hash is done: the client's next attempt
  // must find it free.
  attempt.slot.reset();
  if (check.outcome == HashOutcome::NotChecked) {
    // Neither right nor wrong: the failure counted at admission is taken back.
    m_admission.SignInNotChecked(attempt.address, attempt.accountId);
    result.verdict = SignInVerdict::NotChecked;
    result.reason = check.reason;
    return result;
  }
  bool right = check.outcome == HashOutcome::Match && attempt.exists;
  m_admission.SignInOutcome(attempt.address, attempt.accountId, right);
  if (!right) return result;
  if (NeedsRehash(attempt.pwhash, m_settings.cost)) {
    std::string hash = HashPassword(secret, m_settings.cost);
    if (!hash.empty()) m_accounts.ReplaceHash(attempt.accountId, hash);
  }
  m_accounts.Remember(attempt.accountId, attempt.address);
  result.verdict = SignInVerdict::SignedIn;
  result.accountId = attempt.accountId;
  return result;
}

std::chrono::milliseconds SignIn::Floor() {
  int64_t jitter = 0;
  if (m_settings.jitterMs > 0) {
    std::lock_guard<std::mutex> lock(m_randomMutex);
    jitter = std::uniform_int_distribution<int64_t>(0, m_settings.jitterMs)(m_random);
  }
  return std::chrono::milliseconds(m_settings.floorMs + jitter);
}

}  // namespace vsrv
