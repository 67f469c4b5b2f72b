#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/AnsiText.h"
#include "account/LoginGate.h"
#include "account/PayCodes.h"
#include "channel/WireFormat.h"
#include "hostenv/StaticRoom.h"
#include "vomsa/Account.h"

namespace {

constexpr int kOrderBuffer = 64;
constexpr int kPayTextBuffer = 256;
constexpr int kOrderPrefixChars = sizeof(wire::QROCfgReply::orderPrefix);  // the whole field of the reply

// Copies a fixed field of the server whole: up to its size, or up to its
// terminator when a caller hands a shorter text (zeros after it).
void CopyField(char* out, const char* in, size_t size) {
  std::memset(out, 0, size);
  if (in) std::memcpy(out, in, strnlen(in, size));
}

// snprintf that reports a cut: a half-written address or order number would
// send the payer elsewhere, so callers treat a text that does not fit as none.
template <typename... Args>
bool FormatWhole(char* out, size_t size, const char* format, Args... args) {
  int n = std::snprintf(out, size, format, args...);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    std::memset(out, 0, size);
    return false;
  }
  return true;
}

}  // namespace

AppCfg* AppCfg::s_lpThis = nullptr;
static StaticRoom<AppCfg> s_configRoom;

AppCfg::AppCfg()
    : m_bPayUrl(1), m_nListenId(0), m_nQueryMs(60000), m_bPayReady(0), m_nState(kNotRequested), m_nListenSerial(0) {
  std::memset(m_szUriText, 0, sizeof m_szUriText);
  std::memset(m_szUriFormat, 0, sizeof m_szUriFormat);
  // The record keeps the configuration reply's fields whole.
  static_assert(sizeof m_szUriText == sizeof(wire::AppCfgReply::qrUriText) &&
                    sizeof m_szUriFormat == sizeof(wire::AppCfgReply::qrUriFormat) &&
                    sizeof m_szPrefix == sizeof(wire::QROCfgReply::orderPrefix) + 1,
                "configuration fields");
  static_assert(sizeof m_szPayUrl == wire::kPayUrlSize, "the reference server checks the pay address against it");
  std::memset(m_szPayUrl, 0, sizeof m_szPayUrl);
  std::memset(m_szListenCode, 0, sizeof m_szListenCode);
  std::memset(m_szListenTag, 0, sizeof m_szListenTag);
  std::memset(m_szPrefix, 0, sizeof m_szPrefix);
  m_nAmount[0] = m_nAmount[1] = kNoPrice;
}

AppCfg::~AppCfg() = default;

AppCfg* AppCfg::GetInst() {
  if (!s_lpThis) s_lpThis = new (s_configRoom.Place()) AppCfg();
  return s_lpThis;
}

void AppCfg::Destroy() {
  if (!s_lpThis) return;
  s_lpThis->~AppCfg();
  s_lpThis = nullptr;
}

void AppCfg::SetMsgWnd(HWND) {}

void AppCfg::ReqAppCfg(IASNSink* sink) {
  m_nState = kRequested;
  ASEasy::ReqAppCfg(sink);
}

int AppCfg::OnAppCfg(const char* uriText, const char* uriFormat, unsigned long long switchValue, const char*,
                     const char* payHost, const char* payPath) {
  CopyField(m_szUriText, uriText, sizeof m_szUriText);
  CopyField(m_szUriFormat, uriFormat, sizeof m_szUriFormat);
  m_nState = kReceived;
  if (switchValue == 0) {
    // The record keeps the configuration reply's fields whole.
    static_assert(sizeof m_szUriText == sizeof(wire::AppCfgReply::qrUriText) &&
                      sizeof m_szUriFormat == sizeof(wire::AppCfgReply::qrUriFormat) &&
                      sizeof m_szPrefix == sizeof(wire::QROCfgReply::orderPrefix) + 1,
                  "configuration fields");
    static_assert(sizeof m_szPayUrl == wire::kPayUrlSize, "the reference server checks the pay address against it");
    std::memset(m_szPayUrl, 0, sizeof m_szPayUrl);
    // An address longer than the field is not kept at all (see FormatWhole).
    FormatWhole(m_szPayUrl, sizeof m_szPayUrl, "https://%s/%s", payHost ? payHost : "", payPath ? payPath : "");
    m_bPayUrl = 1;
  } else {
    m_bPayUrl = 0;
  }
  return 0;
}

int AppCfg::AppayTest() const { return m_bPayUrl != 0 && m_szPayUrl[0] != 0 ? 1 : 0; }

void AppCfg::ReqQRSLsn(IASNSink* sink) { ASEasy::ReqQRSLsn(sink); }

int AppCfg::OnQRSLsn(int listenId, const char* code, const char* tag) {
  std::memset(m_szListenCode, 0, sizeof m_szListenCode);
  std::memset(m_szListenTag, 0, sizeof m_szListenTag);
  m_nListenId = listenId;
  ++m_nListenSerial;
  // The listen opens a QR sign-in; a sign-out before its confirmation ends it.
  account::LoginSent(account::LoginWay::kQr);
  if (code) std::memcpy(m_szListenCode, code, 8);
  if (tag) std::memcpy(m_szListenTag, tag, 18);
  return 0;
}

int AppCfg::GetQRSLsn(char* code, int codeLen, char* tag, int tagLen) const {
  if (code && codeLen > 0) {
    std::memset(code, 0, static_cast<size_t>(codeLen));
    std::memcpy(code, m_szListenCode, static_cast<size_t>(codeLen - 1 < 8 ? codeLen - 1 : 8));
  }
  if (tag && tagLen > 0) {
    std::memset(tag, 0, static_cast<size_t>(tagLen));
    std::memcpy(tag, m_szListenTag, static_cast<size_t>(tagLen - 1 < 18 ? tagLen - 1 : 18));
  }
  return m_nListenId;
}

void AppCfg::ReqQRSQry(IASNSink* sink) { ASEasy::ReqQRSQry(m_nListenId, m_szListenCode, sink); }

void AppCfg::OnQRSQry(int seconds) {
  // The server's seconds are cut to what an int of milliseconds holds.
  constexpr int kMaxSeconds = INT_MAX / 1000;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  if (seconds < -kMaxSeconds) seconds = -kMaxSeconds;
  m_nQueryMs = seconds * 1000;
}

void AppCfg::OnQRSQryOk() { m_nListenId = 0; }

int AppCfg::GetQRSUri(char* text, int textLen, char* format, int formatLen) const {
  if (text && textLen > 0) {
    std::memset(text, 0, static_cast<size_t>(textLen));
    std::memcpy(text, m_szUriText, std::min(static_cast<size_t>(textLen), sizeof m_szUriText));
  }
  if (format && formatLen > 0) {
    std::memset(format, 0, static_cast<size_t>(formatLen));
    std::memcpy(format, m_szUriFormat, std::min(static_cast<size_t>(formatLen), sizeof m_szUriFormat));
  }
  size_t n = 0;
  while (n < sizeof m_szUriFormat && m_szUriFormat[n]) ++n;
  return static_cast<int>(n);
}

void AppCfg::ReqQROCfg(IASNSink* sink) { ASEasy::ReqQROCfg(AppUser::GetInst()->GetUID(), sink); }

void AppCfg::OnQROCfg(int amount0, int amount1, const char* text1, const char* text2, const char* prefix,
                      long long orderValue) {
  std::memset(m_szPrefix, 0, sizeof m_szPrefix);
  // A prefix may fill the reply's whole field. A longer one is not
  // kept: order numbers built from a cut prefix would name another order.
  if (account::CopyBounded(m_szPrefix, kOrderPrefixChars, prefix)) {
    UpdateQROCfg(amount0, amount1, text1, text2, m_szPrefix, orderValue);
  } else {
    std::memset(m_szPrefix, 0, sizeof m_szPrefix);
    account::StorePayCode(m_qrPay[0], nullptr);
    account::StorePayCode(m_qrPay[1], nullptr);
  }
  m_nAmount[0] = amount0;
  m_nAmount[1] = amount1;
  m_bPayReady = 1;
}

void AppCfg::UpdateQROCfg(int amount0, int amount1, const char* text1, const char* text2, const char* prefix,
                          long long orderValue) {
  char yearly[kOrderBuffer];
  char monthly[kOrderBuffer];
  const char* p = prefix ? prefix : "";
  unsigned long long bits = static_cast<unsigned long long>(orderValue);
  if (!FormatWhole(yearly, sizeof yearly, "%sY%llX", p, bits) ||
      !FormatWhole(monthly, sizeof monthly, "%sM%llX", p, bits)) {
    account::StorePayCode(m_qrPay[0], nullptr);
    account::StorePayCode(m_qrPay[1], nullptr);
    return;
  }
  if (AppayTest()) {
    UpdateQROCfgAppay(yearly, monthly);
  } else {
    UpdateQROCfg360(amount0, amount1, text1, text2, yearly, monthly, orderValue);
  }
}

void AppCfg::UpdateQROCfgAppay(const char* yearlyOrder, const char* monthlyOrder) {
  char yearly[kPayTextBuffer];
  char monthly[kPayTextBuffer];
  bool yearlyOk = FormatWhole(yearly, sizeof yearly, "%s?tnox=%s", m_szPayUrl, yearlyOrder ? yearlyOrder : "");
  bool monthlyOk = FormatWhole(monthly, sizeof monthly, "%s?tnox=%s", m_szPayUrl, monthlyOrder ? monthlyOrder : "");
  account::StorePayCode(m_qrPay[1], yearlyOk ? yearly : nullptr);
  account::StorePayCode(m_qrPay[0], monthlyOk ? monthly : nullptr);
}

// Without a pay address there is nothing to encode; the fields stay as they are.
void AppCfg::UpdateQROCfg360(int, int, const char*, const char*, const char*, const char*, long long) {}

void AppCfg::QRPayReset() {
  m_bPayReady = 0;
  m_qrPay[0].ReleaseImage();
  m_qrPay[1].ReleaseImage();
}

int AppCfg::GetAmount(int plan) const {
  if (plan == 0 || plan == 1) return m_nAmount[plan];
  return kNoPrice;
}

int AppCfg::GetOSN() const {
  size_t n = 0;
  while (n < sizeof m_szPrefix && m_szPrefix[n]) ++n;
  if (n < 8) return 0;
  char tail[9];
  std::memset(tail, 0, sizeof tail);
  std::memcpy(tail, m_szPrefix + n - 8, 8);
  return std::atoi(tail);
}
