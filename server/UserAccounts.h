#pragma once
// The users' accounts as the sign-in path sees them: the store's
// credentials, and the pairs of address and account that signed in before.

#include "server/SignIn.h"
#include "server/Store.h"

namespace vsrv {

class UserAccounts : public SignInAccounts {
public:
  explicit UserAccounts(Store& store) : m_store(store) {}
  std::optional<Account> Find(const std::string& name) override;
  bool SignedInBefore(int64_t id, const ClientKey& address) override;
  void Remember(int64_t id, const ClientKey& address) override;
  void ReplaceHash(int64_t id, const std::string& pwhash) override;

private:
  Store& m_store;
};

}  // namespace vsrv
