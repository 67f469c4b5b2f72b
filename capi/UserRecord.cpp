// The user record, the payment order and the package's reply messages
// through the C interface.
#include <vector>

#include "capi/Entry.h"
#include "capi/TextRules.h"
#include "capi/UserState.h"
#include "channel/HostLinks.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"

using capi::OnSession;
using capi::ReadInto;
using capi::Session;

namespace {

// Package texts are read into a buffer that grows until the whole item fits.
constexpr size_t kFirstMessageChars = 512;
constexpr size_t kMostMessageChars = 1u << 16;

std::vector<wchar_t> MessageItem(int index) {
  for (size_t chars = kFirstMessageChars;; chars *= 2) {
    std::vector<wchar_t> text(chars, L'\0');
    // The package cuts an item to the buffer and terminates it there; the
    // last unit stays a terminator besides. An item that fills what the
    // package could write may have been cut: read it again, larger.
    const long bytes = static_cast<long>((chars - 1) * sizeof(wchar_t));
    const int length = hostlink::MTextItem(pkg::kListMessages, index, text.data(), bytes);
    if (static_cast<size_t>(length) + 2 < chars || chars >= kMostMessageChars) return text;
  }
}

}  // namespace

extern "C" int VOMSA_CALL VomsaGetUserState(int* state) {
  return ReadInto(state, [] { return capi::UserState(); });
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
    // Rows without a message (index -1) and triples the table does not know
    // (no flags) have none.
    if (flags == 0 || index < 0) return capi::CopyOut(L"", buffer, chars, needed);
    return capi::CopyOut(MessageItem(index).data(), buffer, chars, needed);
  });
}
