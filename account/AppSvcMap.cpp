// The account service's message map, result table and dispatch: which
// handler (AppSvcHandlers.cpp) reads each reply into the account model, and
// what the dialogs do with its result. They live with the handlers; the
// channel below only sends the requests and carries the replies.
#include <cstddef>

#include "channel/MsgMap.h"
#include "channel/WireFormat.h"
#include "hostenv/NoThrow.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Services.h"

#define IMX(fn) static_cast<IMX_HANDLER>(&AppSvc::fn)
const _stImxMsgItem AppSvc::s_lstImxMsg[] = {
    {wire::kKindReserved9001, wire::kCodeReserved, wire::kReserved9001Size, wire::kWayOther, nullptr},
    {wire::kKindReserved9002, wire::kCodeReserved, wire::kReserved9002Size, wire::kWayOther, nullptr},
    channel::MsgRow<wire::RegUPRequest>(wire::kWayAccount),
    channel::MsgRow<wire::RegUPReply>(wire::kWayAccount, IMX(OnRegUp)),
    channel::MsgRow<wire::RegUPOkReply>(wire::kWayAccount, IMX(OnRegUpOk)),
    channel::MsgRow<wire::LoginUPReply>(wire::kWayAccount, IMX(OnLoginUP)),
    channel::MsgRow<wire::LoginUPOkReply>(wire::kWayAccount, IMX(OnLoginUPOk)),
    channel::MsgRow<wire::LogoutReply>(wire::kWayAccount, IMX(OnLogout)),
    channel::MsgRow<wire::VipReply>(wire::kWayAccount, IMX(OnVip)),
    channel::MsgRow<wire::Unused5Reply>(wire::kWayAccount),
    channel::MsgRow<wire::AppCfgReply>(wire::kWayAccount, IMX(OnAppCfg)),
    channel::MsgRow<wire::QRSLsnReply>(wire::kWayAccount, IMX(OnQRSLsn)),
    channel::MsgRow<wire::QRSQryWaitReply>(wire::kWayAccount, IMX(OnQRSQry)),
    channel::MsgRow<wire::QRSQryOkReply>(wire::kWayAccount, IMX(OnQRSQryOk)),
    channel::MsgRow<wire::QROCfgReply>(wire::kWayAccount, IMX(OnQROCfg)),
    channel::MsgRow<wire::QRIpnQryReply>(wire::kWayAccount, IMX(OnQRIpnQry)),
    {0, 0, 0, wire::kWayEnd, nullptr},
};
#undef IMX

// What the dialogs do with each (kind, code, result) of a reply: the message
// of multi-text 3 to show (-1: none) and the actions (RSC_*).
const stErrRsc AppSvc::s_lstErrRsc[13] = {
    channel::RscRow<wire::RegUPReply>(wire::kResultNameTaken, pkg::kMessageNameTaken, RSC_SHOW_MESSAGE | RSC_HIDE_BUSY),
    // Registered: sign in with the same name and password.
    channel::RscRow<wire::RegUPOkReply>(wire::kResultOk, pkg::kMessageRegistered, RSC_LOGIN_REGISTERED),
    channel::RscRow<wire::LoginUPReply>(wire::kResultUnknownUser, pkg::kMessageUnknownUser,
                                        RSC_SHOW_MESSAGE | RSC_HIDE_BUSY),
    channel::RscRow<wire::LoginUPReply>(wire::kResultWrongPassword, pkg::kMessageWrongPassword,
                                        RSC_SHOW_MESSAGE | RSC_HIDE_BUSY),
    // Signed in: ask for the membership, whose reply ends the dialog.
    channel::RscRow<wire::LoginUPOkReply>(wire::kResultOk, pkg::kMessageSignedIn, RSC_REQ_VIP),
    channel::RscRow<wire::VipReply>(wire::kResultOk, pkg::kMessageSignedIn,
                                    RSC_SHOW_MESSAGE | RSC_CLOSE_DIALOG | RSC_HIDE_BUSY),
    channel::RscRow<wire::LogoutReply>(wire::kResultOk, pkg::kMessageSignedIn, RSC_HIDE_BUSY | RSC_FIRST_PAGE),
    channel::RscRow<wire::QRSLsnReply>(wire::kResultOk, pkg::kMessageNone, RSC_HIDE_BUSY | RSC_SHOW_QR),
    // Not confirmed yet: ask again later.
    channel::RscRow<wire::QRSQryWaitReply>(wire::kResultOk, pkg::kMessageNone, RSC_QR_SCHEDULE),
    // Confirmed: the user is signed in; ask for the membership.
    channel::RscRow<wire::QRSQryOkReply>(wire::kResultOk, pkg::kMessageSignedIn,
                                         RSC_REQ_VIP | RSC_QR_CLEAR | RSC_SHOW_BUSY),
    channel::RscRow<wire::QROCfgReply>(wire::kResultOk, pkg::kMessageNone, RSC_HIDE_BUSY | RSC_REFRESH_PAYCODES),
    // The server did not check the password, or did not take the
    // registration (busy, or a limit): say so, and let the user try again.
    channel::RscRow<wire::LoginUPReply>(wire::kResultTryLater, pkg::kMessageBusy, RSC_SHOW_MESSAGE | RSC_HIDE_BUSY),
    channel::RscRow<wire::RegUPReply>(wire::kResultTryLater, pkg::kMessageBusy, RSC_SHOW_MESSAGE | RSC_HIDE_BUSY),
};

int AppSvc::QueryRsc(int kind, int code, int result, int* flags) {
  for (const stErrRsc& row : s_lstErrRsc) {
    if (row.nKind == kind && row.nCode == code && row.nResult == result) {
      if (flags) *flags = row.nFlags;
      return row.nMsgIndex;
    }
  }
  return 0;
}

const _stImxMsgItem* AppSvc::imxGetMsgMap() { return s_lstImxMsg; }
const _stImxMsgItem* AppSvc::imxQueryMsgItem(int kind, int code) {
  return channel::FindMsgItem(s_lstImxMsg, kind, code);
}
int AppSvc::imxQueryMsgSize(int kind, int code) { return channel::MsgItemSize(s_lstImxMsg, kind, code); }
int AppSvc::imxQueryMsgDoWay(int kind, int code) { return channel::MsgItemWay(s_lstImxMsg, kind, code); }
IMX_HANDLER AppSvc::imxQueryMsgDoFun(int kind, int code) { return channel::MsgItemHandler(s_lstImxMsg, kind, code); }

void AppSvc::OnDspMsg(WPARAM, LPARAM lParam) {
  Dispatched d =
      Dispatch(lParam, offsetof(wire::AccountReplyHeader, kind), offsetof(wire::AccountReplyHeader, code), s_lstImxMsg);
  // Nothing of the service is touched after the sink: it may tear it down.
  // The library's own sinks (its dialogs) are as bound not to throw.
  if (d.bValid && d.pSink)
    boundary::NoThrow([&] { static_cast<IASNSink*>(d.pSink)->EndOfASR(d.nKind, d.nCode, d.nResult); });
}
