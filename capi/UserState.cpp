#include "capi/UserState.h"

#include "vomsa/Account.h"
#include "vomsa/VomsaC.h"

namespace capi {

int UserState() {
  const AppUser* user = AppUser::s_lpThis;
  if (!user || user->GetUID() == 0) return VOMSA_USER_SIGNED_OUT;
  // A QR sign-in gives an id without touching the model's state.
  return user->GetState() == AppUser::kMembershipKnown ? VOMSA_USER_MEMBERSHIP_KNOWN : VOMSA_USER_SIGNED_IN;
}

}  // namespace capi
