// The user record, the payment order and the package's reply messages
// through the C interface.
#include "capi/Entry.h"
#include "capi/TextRules.h"
#include "channel/HostLinks.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"

using capi::OnSession;
using capi::ReadInto;
using capi::Session;

namespace {

constexpr int kMessageChars = 512;

}  // namespace

extern "C" int VOMSA_CALL VomsaGetUserState(int* state) {
  return ReadInto(state, [] { return AppUser::GetInst()->GetState(); });
}

extern "C" int VOMSA_CALL VomsaGetUserId(int* userId) {
  return ReadInto(userId, [] { return AppUser::GetInst()->GetUID(); });
}

extern "C" int VOMSA_CALL VomsaGetUserNumber(int* userNumber) {
  return ReadInto(userNumber, [] { return AppUser::GetInst()->GetENO(); });
}

extern "C" int VOMSA_CALL VomsaGetMembershipLevel(int* level) {
  return ReadInto(level, [] { return AppUser::GetInst()->GetVLevel(); });
}

extern "C" int VOMSA_CALL VomsaGetMembershipSeconds(int* seconds) {
  return ReadInto(seconds, [] { return AppUser::GetInst()->GetVSeconds(); });
}

extern "C" int VOMSA_CALL VomsaGetMembershipStart(VomsaDateTime* start) {
  return ReadInto(start, [] {
    _stMpfDateTime raw;
    AppUser::GetInst()->GetVStart(&raw);
    return VomsaDateTime{raw.wYear, raw.bMonth, raw.bDay, raw.bHour, raw.bMinute, raw.bSecond};
  });
}

extern "C" int VOMSA_CALL VomsaGetPaymentOrder(VomsaPaymentOrder* order) {
  return ReadInto(order, [] {
    AppCfg* cfg = AppCfg::GetInst();
    return VomsaPaymentOrder{cfg->QRPayTest(), cfg->GetOSN(), cfg->GetAmount(0), cfg->GetAmount(1)};
  });
}

extern "C" int VOMSA_CALL VomsaGetUserName(wchar_t* buffer, int chars, int* needed) {
  return OnSession([&](Session&) { return capi::CopyOut(AppUser::GetInst()->GetName(), buffer, chars, needed); });
}

extern "C" int VOMSA_CALL VomsaMinuteTick(void) {
  return OnSession([](Session&) {
    AppUser::GetInst()->OnTimerMinute();
    return static_cast<int>(VOMSA_OK);
  });
}

extern "C" int VOMSA_CALL VomsaGetReplyMessage(int kind, int code, int result, wchar_t* buffer, int chars,
                                               int* needed) {
  return OnSession([&](Session&) {
    int flags = 0;
    int index = AppSvc::QueryRsc(kind, code, result, &flags);
    wchar_t text[kMessageChars] = {};
    // Rows without a message (index -1) and triples the table does not know
    // (no flags) have none.
    if (flags != 0 && index >= 0) {
      hostlink::MTextItem(pkg::kListMessages, index, text, static_cast<long>(sizeof text - sizeof(wchar_t)));
    }
    return capi::CopyOut(text, buffer, chars, needed);
  });
}
