// The requests of the C interface: each checks what the wire can carry,
// registers the host's reply procedure and hands the request to the
// library's classes.
#include <cstring>

#include "capi/Entry.h"
#include "capi/TextRules.h"
#include "capi/UserState.h"
#include "channel/WireFormat.h"
#include "vomsa/Account.h"

using capi::OnSession;
using capi::Session;

// The C header names the protocol and the user's state for hosts in any
// language; its numbers are the library's own.
// Compared as int: the two sides are different enumerations.
static constexpr bool Same(int a, int b) { return a == b; }
static_assert(Same(VOMSA_KIND_REGISTER, wire::RegUPRequest::kKind) &&
                  Same(VOMSA_KIND_SIGN_IN, wire::LoginUPRequest::kKind) &&
                  Same(VOMSA_KIND_SIGN_OUT, wire::LogoutRequest::kKind) &&
                  Same(VOMSA_KIND_MEMBERSHIP, wire::VipRequest::kKind) &&
                  Same(VOMSA_KIND_CONFIG, wire::AppCfgRequest::kKind) &&
                  Same(VOMSA_KIND_CONFIG, wire::QROCfgRequest::kKind) &&
                  Same(VOMSA_KIND_VERSION, wire::LastVerSReply::kKind),
              "request kinds of the C interface");
static_assert(Same(VOMSA_CODE_REFUSED, wire::RegUPReply::kCode) &&
                  Same(VOMSA_CODE_REFUSED, wire::LoginUPReply::kCode) &&
                  Same(VOMSA_CODE_REPLY, wire::LogoutReply::kCode) && Same(VOMSA_CODE_REPLY, wire::VipReply::kCode) &&
                  Same(VOMSA_CODE_REPLY, wire::AppCfgReply::kCode) &&
                  Same(VOMSA_CODE_REPLY, wire::LastVerSReply::kCode) &&
                  Same(VOMSA_CODE_ACCEPTED, wire::RegUPOkReply::kCode) &&
                  Same(VOMSA_CODE_ACCEPTED, wire::LoginUPOkReply::kCode) &&
                  Same(VOMSA_CODE_PAYMENT_ORDER, wire::QROCfgReply::kCode) &&
                  Same(VOMSA_CODE_QR_CONFIRMED, wire::QRSQryOkReply::kCode),
              "reply codes of the C interface");
static_assert(Same(VOMSA_USER_SIGNED_OUT, AppUser::kSignedOut) && Same(VOMSA_USER_SIGNED_IN, AppUser::kSignedIn) &&
                  Same(VOMSA_USER_MEMBERSHIP_KNOWN, AppUser::kMembershipKnown),
              "user states of the C interface");

namespace {

// Issues a request with the sink just registered for its reply; a request
// that fails to go out takes its sink back, so that nothing answers it.
template <typename Sink, typename Issue>
int Send(Session& session, Sink* sink, Issue issue) {
  try {
    issue(sink);
  } catch (...) {
    session.Replies().Discard(sink);
    throw;
  }
  return VOMSA_OK;
}

template <typename Issue>
int SendAccount(Session& session, int kind, VomsaReplyProc proc, void* context, Issue issue) {
  return Send(session, session.Replies().AddAccount(kind, proc, context), issue);
}

bool SignedIn() { return capi::UserState() != VOMSA_USER_SIGNED_OUT; }

// One sign-in at a time: the record takes the name of the request and the id
// and token of the reply, and a reply does not say which request it answers.
// A later sign-in waits (VOMSA_E_BUSY) until the earlier one is answered,
// even one a sign-out cancelled.
bool SignInOpen(Session& session) { return session.Replies().Has(VOMSA_KIND_SIGN_IN); }

// The digest of a checked password, wiped when it goes.
struct Digest {
  char hex[account::kDigestBuffer] = {};
  ~Digest() { SecureZeroMemory(hex, sizeof hex); }
};

}  // namespace

extern "C" int VOMSA_CALL VomsaRegister(const wchar_t* name, const wchar_t* password, const wchar_t* inviter,
                                        VomsaReplyProc proc, void* context) {
  return OnSession([&](Session& session) {
    int status = capi::CheckName(name);
    Digest digest;
    if (status == VOMSA_OK) status = capi::DigestPassword(password, digest.hex);
    capi::AnsiText ansiInviter;
    if (status == VOMSA_OK) status = capi::ConvertInviter(inviter, ansiInviter);
    if (status != VOMSA_OK) return status;
    return SendAccount(session, VOMSA_KIND_REGISTER, proc, context, [&](IASNSink* sink) {
      AppUser::GetInst()->RegUP(name, digest.hex, ansiInviter.bytes[0] ? ansiInviter.bytes : nullptr, sink);
    });
  });
}

extern "C" int VOMSA_CALL VomsaSignIn(const wchar_t* name, const wchar_t* password, VomsaReplyProc proc,
                                      void* context) {
  return OnSession([&](Session& session) {
    int status = capi::CheckName(name);
    Digest digest;
    if (status == VOMSA_OK) status = capi::DigestPassword(password, digest.hex);
    if (status != VOMSA_OK) return status;
    if (SignInOpen(session)) return static_cast<int>(VOMSA_E_BUSY);
    // Followed even without a reply procedure, for the rule above.
    IASNSink* sink = session.Replies().AddAccount(VOMSA_KIND_SIGN_IN, proc, context, true);
    return Send(session, sink, [&](IASNSink* s) { AppUser::GetInst()->LoginUP(name, digest.hex, s); });
  });
}

extern "C" int VOMSA_CALL VomsaAutoSignIn(int* started, VomsaReplyProc proc, void* context) {
  if (started) *started = 0;
  return OnSession([&](Session& session) {
    if (SignInOpen(session)) return static_cast<int>(VOMSA_E_BUSY);
    int sent = 0;
    SendAccount(session, VOMSA_KIND_MEMBERSHIP, proc, context, [&](IASNSink* sink) {
      sent = AppUser::GetInst()->AutoLogin(sink);
      if (!sent) session.Replies().Discard(sink);  // nothing remembered, nothing asked
    });
    if (started) *started = sent;
    return static_cast<int>(VOMSA_OK);
  });
}

extern "C" int VOMSA_CALL VomsaRequestMembership(VomsaReplyProc proc, void* context) {
  return OnSession([&](Session& session) {
    if (!SignedIn()) return static_cast<int>(VOMSA_E_NOT_SIGNED_IN);
    return SendAccount(session, VOMSA_KIND_MEMBERSHIP, proc, context,
                       [](IASNSink* sink) { AppUser::GetInst()->ReqVip(sink); });
  });
}

extern "C" int VOMSA_CALL VomsaSignOut(VomsaReplyProc proc, void* context) {
  return OnSession([&](Session& session) {
    // A sign-out also cancels a sign-in on its way (the user changed their
    // mind): its reply, when it comes, signs nobody in.
    const bool cancelling = SignInOpen(session);
    if (!SignedIn() && !cancelling) return static_cast<int>(VOMSA_E_NOT_SIGNED_IN);
    return SendAccount(session, VOMSA_KIND_SIGN_OUT, proc, context, [&](IASNSink* sink) {
      AppUser* user = AppUser::GetInst();
      user->Logout(sink);
      user->OnLogout();
      session.Replies().CancelKind(VOMSA_KIND_SIGN_IN);
    });
  });
}

extern "C" int VOMSA_CALL VomsaRequestAppConfig(VomsaReplyProc proc, void* context) {
  return OnSession([&](Session& session) {
    return SendAccount(session, VOMSA_KIND_CONFIG, proc, context,
                       [](IASNSink* sink) { AppCfg::GetInst()->ReqAppCfg(sink); });
  });
}

extern "C" int VOMSA_CALL VomsaRequestPaymentOrder(VomsaReplyProc proc, void* context) {
  return OnSession([&](Session& session) {
    if (!SignedIn()) return static_cast<int>(VOMSA_E_NOT_SIGNED_IN);
    return SendAccount(session, VOMSA_KIND_CONFIG, proc, context,
                       [](IASNSink* sink) { AppCfg::GetInst()->ReqQROCfg(sink); });
  });
}

extern "C" int VOMSA_CALL VomsaEnablePaymentEvents(void) {
  return OnSession([](Session& session) {
    session.EnablePaymentEvents();
    return static_cast<int>(VOMSA_OK);
  });
}

extern "C" int VOMSA_CALL VomsaDisablePaymentEvents(void) {
  return OnSession([](Session& session) {
    session.DisablePaymentEvents();
    return static_cast<int>(VOMSA_OK);
  });
}

extern "C" int VOMSA_CALL VomsaCheckVersion(int a, int b, int c, int d, VomsaReplyProc proc, void* context) {
  return OnSession([&](Session& session) {
    return Send(session, session.Replies().AddVersion(proc, context),
                [&](IVSNSink* sink) { ASEasy::ReqLastVerS(a, b, c, d, sink); });
  });
}
