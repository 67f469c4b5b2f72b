// The version service: the last-version query and its reply.
#include <cstring>

#include "channel/HostLinks.h"
#include "channel/MsgMap.h"
#include "channel/UiBridge.h"
#include "channel/VersionCheck.h"
#include "channel/WireFormat.h"
#include "hostenv/NoThrow.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Services.h"

// The single instance, created through GetOrStart and released by StopAndFree.
VerSvc* VerSvc::s_lpThis = nullptr;

// The one row maps the last-version reply to OnLastVerS; the row whose way is kWayEnd ends the
// table for the lookup helpers.
const _stImxMsgItem VerSvc::s_lstImxMsg[] = {
    channel::MsgRow<wire::LastVerSReply>(wire::kWayOther, static_cast<IMX_HANDLER>(&VerSvc::OnLastVerS)),
    {0, 0, 0, wire::kWayEnd, nullptr},
};

// The base class gets the window message that carries replies and the package list that names the
// version servers.
VerSvc::VerSvc() : RmSvc(VOMSA_WM_VERSION_REPLY, pkg::kListVersionServers) {}

VerSvc* VerSvc::GetInst() {
  return GetOrStart(s_lpThis, [] { return new VerSvc(); });
}

void VerSvc::Destroy() { StopAndFree(s_lpThis); }

// Does nothing when no instance exists or the sink is null.
void VerSvc::ForgetSink(IVSNSink* sink) {
  if (s_lpThis && sink) s_lpThis->ForgetSinkPtr(sink);
}

int VerSvc::HoldsSink(const IVSNSink* sink) { return s_lpThis && s_lpThis->HoldsSinkPtr(sink) ? 1 : 0; }

int VerSvc::GetIpcLen() { return static_cast<int>(sizeof(wire::VersionReplyHeader)); }

const _stImxMsgItem* VerSvc::imxGetMsgMap() { return s_lstImxMsg; }
const _stImxMsgItem* VerSvc::imxQueryMsgItem(int kind, int code) {
  return channel::FindMsgItem(s_lstImxMsg, kind, code);
}
int VerSvc::imxQueryMsgSize(int kind, int code) { return channel::MsgItemSize(s_lstImxMsg, kind, code); }
int VerSvc::imxQueryMsgDoWay(int kind, int code) { return channel::MsgItemWay(s_lstImxMsg, kind, code); }
IMX_HANDLER VerSvc::imxQueryMsgDoFun(int kind, int code) { return channel::MsgItemHandler(s_lstImxMsg, kind, code); }

void VerSvc::ReqLastVerS(int appId, int src, int a, int b, int c, int d, int osMajor, int osMinor, int reserved,
                         IVSNSink* sink) {
  wire::LastVerSRequest req;
  // Zeroing first sends any field not set below, and any padding, as zeros; the length covers the
  // whole request.
  std::memset(&req, 0, sizeof req);
  req.header.length = static_cast<int32_t>(sizeof req);
  req.header.kind = wire::LastVerSRequest::kKind;
  req.header.code = wire::LastVerSRequest::kCode;
  std::memcpy(req.header.tag, wire::kVersionTag, sizeof req.header.tag);
  req.appId = appId;
  req.source = src;
  // The four values a, b, c and d fill the host slots in the order given.
  req.host[0] = a;
  req.host[1] = b;
  req.host[2] = c;
  req.host[3] = d;
  req.osMajor = osMajor;
  req.osMinor = osMinor;
  req.reserved = reserved;
  Submit(&req, sizeof req, sink);
}

void VerSvc::OnDspMsg(WPARAM, LPARAM lParam) {
  // The offsets let Dispatch read kind and code from the raw reply header and match them against
  // s_lstImxMsg.
  Dispatched d =
      Dispatch(lParam, offsetof(wire::VersionReplyHeader, kind), offsetof(wire::VersionReplyHeader, code), s_lstImxMsg);
  // The sink hears the end of the request only when the dispatch is valid and a sink was kept.
  if (d.bValid && d.pSink)
    boundary::NoThrow([&] { static_cast<IVSNSink*>(d.pSink)->EndOfVSR(d.nKind, d.nCode, d.nResult); });
}

int VerSvc::OnLastVerS(const char* msg, int) {
  const auto& reply = *reinterpret_cast<const wire::LastVerSReply*>(msg);
  int minor = 0;
  // AppVersion returns the major number and writes the minor one; the packed pair is compared with
  // the reply's minimum and latest versions.
  int major = hostlink::AppVersion(&minor);
  switch (channel::CompareVersion(channel::PackVersion(major, minor), reply.minVersion, reply.latestVersion)) {
    // A forced update shows the modal dialog and then ends the process with code 0; an optional
    // one only shows the dialog.
    case channel::UpdateNeed::kForced:
      channel::UiBeep(MB_OK);  // the system's default sound, not the speaker's
      channel::UiRunUpdateDialog();
      channel::UiEndProcess(0);
      break;
    case channel::UpdateNeed::kOptional:
      channel::UiBeep(MB_OK);  // the system's default sound, not the speaker's
      channel::UiRunUpdateDialog();
      break;
    case channel::UpdateNeed::kNone:
      break;
  }
  return 0;
}
