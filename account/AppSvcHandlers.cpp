// Reply handlers of the account service. Each gets the whole reply in a
// zeroed 1024-byte buffer, so fields of a short reply read as 0; text fields
// that fill their size without a terminator are copied into terminated
// buffers before they go on.
#include <cstring>

#include "account/LoginGate.h"
#include "account/Notices.h"
#include "channel/HostLinks.h"
#include "channel/UiBridge.h"
#include "channel/WireFormat.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"
#include "vomsa/Services.h"

namespace {

template <typename Reply>
const Reply& As(const char* msg) {
  static_assert(sizeof(Reply) <= 1024, "replies fit the dispatch buffer");
  return *reinterpret_cast<const Reply*>(msg);
}

// A terminated copy of a fixed field that may be full.
template <size_t N>
struct FieldText {
  char text[N + 1];
  explicit FieldText(const char (&field)[N]) {
    std::memcpy(text, field, N);
    text[N] = 0;
  }
};

// A sign-in confirmed after the user signed out stays out of the record and
// the store; the server is told to forget the login it made, which nobody
// holds any more.
bool AcceptLogin(account::LoginWay way, int uid, const char* token) {
  if (account::LoginReplyValid(way)) return true;
  if (uid != 0) ASEasy::Logout(uid, token, nullptr);
  return false;
}

}  // namespace

int AppSvc::OnRegUp(const char* msg, int) { return As<wire::RegUPReply>(msg).result; }

int AppSvc::OnRegUpOk(const char* msg, int) { return As<wire::RegUPOkReply>(msg).result; }

int AppSvc::OnLoginUP(const char* msg, int) {
  account::LoginEnded(account::LoginWay::kPassword);  // refused
  return As<wire::LoginUPReply>(msg).result;
}

int AppSvc::OnLoginUPOk(const char* msg, int) {
  const auto& reply = As<wire::LoginUPOkReply>(msg);
  FieldText<sizeof reply.token> token(reply.token);
  if (!AcceptLogin(account::LoginWay::kPassword, reply.userId, token.text)) return reply.result;
  AppUser::GetInst()->OnLoginUPOk(reply.userId, token.text, reply.loginMark);
  return reply.result;
}

int AppSvc::OnLogout(const char*, int) { return 0; }

int AppSvc::OnVip(const char* msg, int) {
  const auto& reply = As<wire::VipReply>(msg);
  if (reply.seconds == wire::kSecondsTokenRejected) {
    // The server no longer accepts the login token: sign the user out. The
    // message box runs a modal loop in which the host may tear the library
    // down; then the sign-out is the host's, and nothing here goes on. A host
    // that takes the notices hears of it by the signed-out message alone.
    if (!account::NoticesToHost()) {
      channel::UiShowMessage(nullptr, hostlink::Text(pkg::kTextTokenRejected), MB_OK);
      if (TornDown()) return 0;
    }
    AppUser* user = AppUser::GetInst();
    char token[sizeof(wire::LogoutRequest::token) + 1];
    std::memcpy(token, user->GetToken(), sizeof token);
    ASEasy::Logout(user->GetUID(), token, nullptr);
    user->OnLogout();
    HWND hWnd = GetMsgWnd();
    if (hWnd) PostMessageW(hWnd, VOMSA_WM_SIGNED_OUT, 0, 0);
    return 0;
  }
  _stMpfDateTime start;
  std::memcpy(&start, &reply.start, sizeof start);
  AppUser::GetInst()->OnVip(reply.seconds, reply.level, start);
  return 0;
}

int AppSvc::OnAppCfg(const char* msg, int) {
  const auto& reply = As<wire::AppCfgReply>(msg);
  FieldText<sizeof reply.text> text(reply.text);
  FieldText<sizeof reply.payHost> host(reply.payHost);
  FieldText<sizeof reply.payPath> path(reply.payPath);
  AppCfg::GetInst()->OnAppCfg(reply.qrUriText, reply.qrUriFormat, reply.switchValue, text.text, host.text, path.text);
  return 0;
}

int AppSvc::OnQRSLsn(const char* msg, int) {
  const auto& reply = As<wire::QRSLsnReply>(msg);
  AppCfg::GetInst()->OnQRSLsn(reply.listenId, reply.listenCode, reply.listenTag);
  return 0;
}

int AppSvc::OnQRSQry(const char* msg, int) {
  AppCfg::GetInst()->OnQRSQry(As<wire::QRSQryWaitReply>(msg).nextQuerySeconds);
  return 0;
}

int AppSvc::OnQRSQryOk(const char* msg, int) {
  const auto& reply = As<wire::QRSQryOkReply>(msg);
  AppCfg::GetInst()->OnQRSQryOk();  // the listen is used up either way
  FieldText<sizeof reply.token> token(reply.token);
  if (!AcceptLogin(account::LoginWay::kQr, reply.userId, token.text)) return 0;
  AppUser::GetInst()->OnLoginOk(reply.userId, token.text, reply.userNumber, reply.loginMark);
  return 0;
}

int AppSvc::OnQROCfg(const char* msg, int) {
  const auto& reply = As<wire::QROCfgReply>(msg);
  FieldText<sizeof reply.text1> text1(reply.text1);
  FieldText<sizeof reply.text2> text2(reply.text2);
  FieldText<sizeof reply.orderPrefix> prefix(reply.orderPrefix);
  AppCfg::GetInst()->OnQROCfg(reply.amount0, reply.amount1, text1.text, text2.text, prefix.text, reply.orderValue);
  return 0;
}

int AppSvc::OnQRIpnQry(const char* msg, int) {
  const auto& reply = As<wire::QRIpnQryReply>(msg);
  HWND hWnd = m_hIpnWnd;
  if (hWnd) {
    PostMessageW(hWnd, VOMSA_WM_PAYMENT_STATE, static_cast<WPARAM>(static_cast<UINT>(reply.paymentState)),
                 static_cast<LPARAM>(reply.nextQuerySeconds));
  }
  return 0;
}
