// The account service: its life and its requests. What its replies do (the
// message map, the result table, the handlers and the dispatch through them)
// is the account model's, in account/AppSvcMap.cpp and AppSvcHandlers.cpp.
#include <cstring>

#include "channel/WireFormat.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Services.h"

namespace {

// A name or inviter must fit its field with its terminator; a longer one is
// refused rather than cut into a different name.
bool Fits(const char* text, size_t fieldSize) { return !text || std::strlen(text) < fieldSize; }

}  // namespace

AppSvc* AppSvc::s_lpThis = nullptr;

AppSvc::AppSvc() : RmSvc(VOMSA_WM_ACCOUNT_REPLY, pkg::kListAccountServers), m_hIpnWnd(nullptr) {}

AppSvc* AppSvc::GetInst() {
  return GetOrStart(s_lpThis, [] { return new AppSvc(); });
}

void AppSvc::Destroy() { StopAndFree(s_lpThis); }

void AppSvc::ForgetSink(IASNSink* sink) {
  if (s_lpThis && sink) s_lpThis->ForgetSinkPtr(sink);
}

int AppSvc::HoldsSink(const IASNSink* sink) { return s_lpThis && s_lpThis->HoldsSinkPtr(sink) ? 1 : 0; }

int AppSvc::GetIpcLen() { return static_cast<int>(sizeof(wire::AccountReplyHeader)); }

void AppSvc::SetIpnWnd(HWND hWnd) { m_hIpnWnd = hWnd; }

// ---- requests ------------------------------------------------------------

namespace {

// Every request goes out under the identity of its record.
template <typename Request>
void PutHeader(Request& req, int appId, int src) {
  std::memset(&req, 0, sizeof req);
  req.base.header.length = static_cast<int32_t>(sizeof req);
  req.base.header.kind = Request::kKind;
  req.base.header.code = Request::kCode;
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
  wire::RegUPRequest req;
  if (!Fits(name, sizeof req.name) || !Fits(inviter, sizeof req.inviter)) return;
  PutHeader(req, appId, src);
  wire::PutText(req.inviter, sizeof req.inviter, inviter);
  wire::PutText(req.name, sizeof req.name, name);
  PutRaw(req.digest, sizeof req.digest, digest);
  Submit(&req, sizeof req, sink);
}

void AppSvc::LoginUP(int appId, int src, const char* name, const char* digest, IASNSink* sink) {
  wire::LoginUPRequest req;
  if (!Fits(name, sizeof req.name)) return;
  PutHeader(req, appId, src);
  wire::PutText(req.name, sizeof req.name, name);
  PutRaw(req.digest, sizeof req.digest, digest);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqVip(int appId, int src, int uid, const char* token, IASNSink* sink) {
  wire::VipRequest req;
  PutHeader(req, appId, src);
  req.userId = uid;
  PutRaw(req.token, sizeof req.token, token);
  Submit(&req, sizeof req, sink);
}

void AppSvc::Logout(int appId, int src, int uid, const char* token, IASNSink* sink) {
  wire::LogoutRequest req;
  PutHeader(req, appId, src);
  req.userId = uid;
  PutRaw(req.token, sizeof req.token, token);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqAppCfg(int appId, int src, IASNSink* sink) {
  wire::AppCfgRequest req;
  PutHeader(req, appId, src);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQRSLsn(int appId, int src, IASNSink* sink) {
  wire::QRSLsnRequest req;
  PutHeader(req, appId, src);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQRSQry(int appId, int src, int listenId, const char* code, IASNSink* sink) {
  wire::QRSQryRequest req;
  PutHeader(req, appId, src);
  req.listenId = listenId;
  PutRaw(req.listenCode, sizeof req.listenCode, code);
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQROCfg(int appId, int src, int uid, IASNSink* sink) {
  wire::QROCfgRequest req;
  PutHeader(req, appId, src);
  req.value = uid;
  Submit(&req, sizeof req, sink);
}

void AppSvc::ReqQRIpnQry(int appId, int src, int serial, IASNSink* sink) {
  wire::QRIpnQryRequest req;
  PutHeader(req, appId, src);
  req.value = serial;
  Submit(&req, sizeof req, sink);
}
