/*
 * Connects the sign-in path's account interface to the store. A name is validated before any
 * lookup. Client addresses become byte-string keys for the records of earlier sign-ins from an
 * address.
 */
#include "server/UserAccounts.h"

#include "server/TextRules.h"

namespace vsrv {

namespace {
// The address's raw bytes as a string key, in the same form for lookups and for saving.
std::string AddressKeyBytes(const ClientKey& address) {
  return std::string(address.bytes.begin(), address.bytes.end());
}
}  // namespace

std::optional<SignInAccounts::Account> UserAccounts::Find(const std::string& name) {
  // A name the binary sign-in could never send is refused without asking the store.
  if (!ValidUserName(name)) return std::nullopt;
  auto creds = m_store.FindCredentials(name);
  if (!creds) return std::nullopt;
  return Account{creds->userId, creds->pwhash};
}

bool UserAccounts::SignedInBefore(int64_t id, const ClientKey& address) {
  return m_store.KnownSignIn(id, AddressKeyBytes(address));
}

void UserAccounts::Remember(int64_t id, const ClientKey& address) {
  m_store.RememberSignIn(id, AddressKeyBytes(address));
}

void UserAccounts::ReplaceHash(int64_t id, const std::string& pwhash) { m_store.ReplacePasswordHash(id, pwhash); }

}  // namespace vsrv
