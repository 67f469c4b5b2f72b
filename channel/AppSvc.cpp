// The account service: requests, message map and result table.
#include <cstring>

#include "channel/MsgMap.h"
#include "channel/WireFormat.h"
#include "hostenv/NoThrow.h"
#include "vomsa/Services.h"

namespace {

constexpr long kAccountServerList = 1;

// A name or inviter must fit its 16-byte field with its terminator; a longer
// one is refused rather than cut into a different name.
bool FitsName(const char* text) { return !text || std::strlen(text) <= 15; }

}  // namespace

AppSvc* AppSvc::s_lpThis = nullptr;

#define IMX(fn) static_cast<IMX_HANDLER>(&AppSvc::fn)
const _stImxMsgItem AppSvc::s_lstImxMsg[] = {
    {0x9001, 1, 84, 4, nullptr},
    {0x9002, 1, 20, 4, nullptr},
    {1, 1, 92, 1, nullptr},
    {1, 0x1001, 16, 1, IMX(OnRegUp)},
    {1, 0x1002, 52, 1, IMX(OnRegUpOk)},
    {2, 0x1001, 16, 1, IMX(OnLoginUP)},
    {2, 0x1002, 56, 1, IMX(OnLoginUPOk)},
    {3, 0x1001, 16, 1, IMX(OnLogout)},
    {4, 0x1001, 28, 1, IMX(OnVip)},
    {5, 0x1001, 16, 1, nullptr},
    {6, 0x1001, 636, 1, IMX(OnAppCfg)},
    {6, 0x1002, 42, 1, IMX(OnQRSLsn)},
    {6, 0x1003, 20, 1, IMX(OnQRSQry)},
    {6, 0x1004, 64, 1, IMX(OnQRSQryOk)},
    {6, 0x1005, 460, 1, IMX(OnQROCfg)},
    {6, 0x1006, 20, 1, IMX(OnQRIpnQry)},
    {0, 0, 0, 0, nullptr},
};
#undef IMX

const stErrRsc AppSvc::s_lstErrRsc[11] = {
    {1, 0x1001, 2, 5, 0x005},   // registration refused
    {1, 0x1002, 0, 4, 0x020},   // registered: sign in with the same name and password
    {2, 0x1001, 3, 2, 0x005},   // login refused
    {2, 0x1001, 4, 3, 0x005},   // login refused
    {2, 0x1002, 0, 1, 0x008},   // signed in: ask for the membership
    {4, 0x1001, 0, 1, 0x007},   // membership known
    {3, 0x1001, 0, 1, 0x014},   // signed out
    {6, 0x1002, 0, -1, 0x044},  // QR listen opened
    {6, 0x1003, 0, -1, 0x080},  // QR not confirmed yet
    {6, 0x1004, 0, 1, 0x508},   // QR sign-in confirmed
    {6, 0x1005, 0, -1, 0x204},  // payment order received
};

AppSvc::AppSvc() : RmSvc(VOMSA_WM_ACCOUNT_REPLY, kAccountServerList), m_hIpnWnd(nullptr) {}

AppSvc* AppSvc::GetInst() {
  return GetOrStart(s_lpThis, [] { return new AppSvc(); });
}

void AppSvc::Destroy() { StopAndFree(s_lpThis); }

void AppSvc::ForgetSink(IASNSink* sink) {
  if (s_lpThis && sink) s_lpThis->ForgetSinkPtr(sink);
}

int AppSvc::HoldsSink(const IASNSink* sink) { return s_lpThis && s_lpThis->HoldsSinkPtr(sink) ? 1 : 0; }

int AppSvc::GetIpcLen() { return static_cast<int>(sizeof(wire::AccountReplyHeader)); }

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

void AppSvc::SetIpnWnd(HWND hWnd) { m_hIpnWnd = hWnd; }

void AppSvc::OnDspMsg(WPARAM, LPARAM lParam) {
  Dispatched d =
      Dispatch(lParam, offsetof(wire::AccountReplyHeader, kind), offsetof(wire::AccountReplyHeader, code), s_lstImxMsg);
  // Nothing of the service is touched after the sink: it may tear it down.
  // The library's own sinks (its dialogs) are as bound not to throw.
  if (d.bValid && d.pSink)
    boundary::NoThrow([&] { static_cast<IASNSink*>(d.pSink)->EndOfASR(d.nKind, d.nCode, d.nResult); });
}

// ---- requests ------------------------------------------------------------

namespace {

template <typename Request>
void PutHeader(Request& req, int kind, int code, int appId, int src) {
  std::memset(&req, 0, sizeof req);
  req.base.header.length = static_cast<int32_t>(sizeof req);
  req.base.header.kind = static_cast<uint16_t>(kind);
  req.base.header.code = static_cast<uint16_t>(code);
  std::memcpy(req.base.header.tag, wire::kAccountTag, sizeof req.base.header.tag);
  req.base.appId = appId;
  req.base.source = src;
}

// Raw fields take exactly their size from the argument, NULs and all: a
// server may issue binary codes, and it must get back what it gave.
void PutRaw(char* field, size_t size, const char* bytes) {
  if (bytes)
    std::memcpy(field, bytes, size);
  else
    std::memset(field, 0, size);
}

}  // namespace

void AppSvc::RegUP(int appId, int src, const char* name, const char* digest, const char* inviter, IASNSink* sink) {
  if (!FitsName(name) || !FitsName(inviter)) return;
  wire::RegUPRequest req;
  PutHeader(req, wire::kKindRegister, wire::kCodeReqMain, appId, src);
  wire::PutText(req.inviter, sizeof req.inviter, inviter);
  wire::PutText(req.name, sizeof req.name, name);
  PutRaw(req.digest, sizeof req.digest, digest);
  Submit(&req, sizeof req, sink);
}

void AppSvc::LoginUP(int appId, int src, const char* name, const char* digest, IASNSink* sink) {
  if (!FitsName(name)) return;
  wire::LoginUPRequest req;
  PutHeader(req, wire::kKindLogin, wire::kCodeReqMain, appId, src);
  wire::PutText(req.name, sizeof req.name, name);
  PutRaw(req.digest, sizeof req.digest, digest);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqVip(int appId, int src, int uid, const char* token, IASNSink* sink) {
  wire::TokenRequest req;
  PutHeader(req, wire::kKindVip, wire::kCodeReqMain, appId, src);
  req.userId = uid;
  PutRaw(req.token, sizeof req.token, token);
  Submit(&req, sizeof req, sink);
}

void AppSvc::Logout(int appId, int src, int uid, const char* token, IASNSink* sink) {
  wire::TokenRequest req;
  PutHeader(req, wire::kKindLogout, wire::kCodeReqLogout, appId, src);
  req.userId = uid;
  PutRaw(req.token, sizeof req.token, token);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqAppCfg(int appId, int src, IASNSink* sink) {
  wire::BareRequest req;
  PutHeader(req, wire::kKindQr, wire::kCodeReqAppCfg, appId, src);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQRSLsn(int appId, int src, IASNSink* sink) {
  wire::BareRequest req;
  PutHeader(req, wire::kKindQr, wire::kCodeReqQRSLsn, appId, src);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQRSQry(int appId, int src, int listenId, const char* code, IASNSink* sink) {
  wire::QRSQryRequest req;
  PutHeader(req, wire::kKindQr, wire::kCodeReqQRSQry, appId, src);
  req.listenId = listenId;
  PutRaw(req.listenCode, sizeof req.listenCode, code);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQROCfg(int appId, int src, int uid, IASNSink* sink) {
  wire::IntRequest req;
  PutHeader(req, wire::kKindQr, wire::kCodeReqQROCfg, appId, src);
  req.value = uid;
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQRIpnQry(int appId, int src, int serial, IASNSink* sink) {
  wire::IntRequest req;
  PutHeader(req, wire::kKindQr, wire::kCodeReqQRIpnQry, appId, src);
  req.value = serial;
  Submit(&req, sizeof req, sink);
}
