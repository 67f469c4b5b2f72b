#pragma once
// How every exported function of the C interface runs its body: no
// exception leaves the DLL, and a call before the start or from another
// thread than the session's is refused with its status.

#include <windows.h>

#include "capi/Session.h"
#include "hostenv/NoThrow.h"
#include "vomsa/VomsaC.h"

namespace capi {

template <typename Body>
int Shielded(Body&& body) noexcept {
  return boundary::NoThrow(static_cast<int>(VOMSA_E_FAILED), body);
}

// body(Session&) runs on the session's thread; afterwards the host hears,
// from its message loop, whether the call changed the user record.
template <typename Body>
int OnSession(Body&& body) noexcept {
  return Shielded([&] {
    Session* session = Session::Active();
    if (!session) return static_cast<int>(VOMSA_E_NOT_STARTED);
    if (GetCurrentThreadId() != Session::OwnerThread()) return static_cast<int>(VOMSA_E_WRONG_THREAD);
    int status = body(*session);
    if (Session* still = Session::Active()) still->CheckUserSoon();
    return status;
  });
}

// For the getters: a null out pointer is the caller's mistake.
template <typename T, typename Get>
int ReadInto(T* out, Get get) noexcept {
  if (!out) return VOMSA_E_ARGUMENT;
  return OnSession([&](Session&) {
    *out = get();
    return static_cast<int>(VOMSA_OK);
  });
}

}  // namespace capi
