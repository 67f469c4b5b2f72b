#pragma once
// The user's state as the C interface reports it: what is true, not what
// is hoped. The account model marks a sign-in as signed in while it is on its
// way and keeps the mark when it is refused or never answered; here a user is
// signed in only once a server has given a user id.

namespace capi {

// VOMSA_USER_SIGNED_OUT, VOMSA_USER_SIGNED_IN or VOMSA_USER_MEMBERSHIP_KNOWN.
int UserState();

}  // namespace capi
