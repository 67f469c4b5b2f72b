/*
 * Builds the byte images of the account and version servers' replies for loopback test servers,
 * and reads kind and code back out of the requests the library sends. Each account reply starts in
 * ReplyOf, which zeroes the struct and fills its header; a named builder then sets its fields, and
 * Bytes copies the raw struct into a string. The ...Reply forms return the struct so a test can
 * change fields before converting it, while the plain forms return the bytes at once.
 * PackedVersions fills its header by hand instead of through ReplyOf.
 */
#pragma once
// Replies of the account and version servers built from the wire layouts,
// for the tests' loopback servers: zero-filled, the header's length, kind and
// code set, then the fields a test names.
#include <cstddef>
#include <cstring>
#include <string>

#include "channel/WireFormat.h"

namespace testing_support {
namespace replies {

// Copies text into a fixed field, NUL-padded, cut at the field's size.
template <size_t N>
void Put(char (&field)[N], const char* text) {
  // strnlen stops at N, so a text as long as the field or longer fills it with no terminator.
  // Bytes past n are not written and keep the zeros ReplyOf put there.
  const size_t n = strnlen(text, N);
  std::memcpy(field, text, n);
}

template <typename T>
std::string Bytes(const T& value) {
  // Copies the struct's in-memory bytes, padding included, in host byte order, so the string is
  // exactly sizeof(T) long.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// An account reply of type T with its header filled.
template <typename T>
T ReplyOf(int kind, int code) {
  T r;
  // Zeroing first makes every field a test does not name 0 and keeps padding bytes defined for
  // Bytes.
  std::memset(&r, 0, sizeof r);
  // The length counts the whole reply, header included.
  r.header.length = int32_t(sizeof r);
  r.header.kind = uint16_t(kind);
  r.header.code = uint16_t(code);
  return r;
}

inline std::string ResultOf(int kind, int code, int result) {
  auto r = ReplyOf<wire::ResultReply>(kind, code);
  r.result = result;
  return Bytes(r);
}

inline std::string RegisteredOk() {
  // Sets no field past the header, so the rest of the reply stays zero.
  return Bytes(ReplyOf<wire::RegUPOkReply>(wire::kKindRegister, wire::kCodeReplyOk));
}

inline wire::LoginUPOkReply LoginOkReply(int uid, const char* token, int mark = 1) {
  auto r = ReplyOf<wire::LoginUPOkReply>(wire::kKindLogin, wire::kCodeReplyOk);
  r.userId = uid;
  Put(r.token, token);
  r.loginMark = mark;
  return r;
}
inline std::string LoginOk(int uid, const char* token) { return Bytes(LoginOkReply(uid, token)); }

inline wire::VipReply MembershipReply(int seconds, int level = 0) {
  auto r = ReplyOf<wire::VipReply>(wire::kKindVip, wire::kCodeReply);
  r.seconds = seconds;
  r.level = level;
  return r;
}
inline std::string Membership(int seconds, int level, int year = 2024, int month = 3, int day = 5) {
  auto r = MembershipReply(seconds, level);
  r.start.year = uint16_t(year);
  r.start.month = uint8_t(month);
  r.start.day = uint8_t(day);
  // The time of day is fixed at 07:08:09, so only the date varies between tests.
  r.start.hour = 7;
  r.start.minute = 8;
  r.start.second = 9;
  return Bytes(r);
}
// The membership reply of a server that no longer accepts the login token.
inline std::string TokenRejected() { return Bytes(MembershipReply(wire::kSecondsTokenRejected)); }

inline wire::AppCfgReply AppConfigReply(const char* uriText, const char* uriFormat, const char* payHost,
                                        const char* payPath) {
  auto r = ReplyOf<wire::AppCfgReply>(wire::kKindQr, wire::kCodeAppCfg);
  Put(r.qrUriText, uriText);
  Put(r.qrUriFormat, uriFormat);
  Put(r.payHost, payHost);
  Put(r.payPath, payPath);
  r.switchValue = 0;
  return r;
}
inline std::string AppConfig(const char* uriText, const char* uriFormat, const char* payHost, const char* payPath) {
  return Bytes(AppConfigReply(uriText, uriFormat, payHost, payPath));
}

inline std::string QrListen(int id, const char* code8, const char* tag18) {
  auto r = ReplyOf<wire::QRSLsnReply>(wire::kKindQr, wire::kCodeQRSLsn);
  r.listenId = id;
  // memcpy takes exactly the field's size from each argument and does not stop at a NUL, so
  // callers must pass at least that many bytes.
  std::memcpy(r.listenCode, code8, sizeof r.listenCode);
  std::memcpy(r.listenTag, tag18, sizeof r.listenTag);
  return Bytes(r);
}

inline std::string QrWaiting(int seconds) {
  auto r = ReplyOf<wire::QRSQryWaitReply>(wire::kKindQr, wire::kCodeQRSQryWait);
  r.nextQuerySeconds = seconds;
  return Bytes(r);
}

inline wire::QRSQryOkReply QrConfirmedReply(int uid, const char* token, int number, int mark = 1) {
  auto r = ReplyOf<wire::QRSQryOkReply>(wire::kKindQr, wire::kCodeQRSQryOk);
  r.userId = uid;
  Put(r.token, token);
  r.loginMark = mark;
  r.userNumber = number;
  return r;
}
inline std::string QrConfirmed(int uid, const char* token, int number) {
  return Bytes(QrConfirmedReply(uid, token, number));
}

inline wire::QROCfgReply PayOrderReply(int monthly, int yearly, const char* prefix, long long value) {
  auto r = ReplyOf<wire::QROCfgReply>(wire::kKindQr, wire::kCodeQROCfg);
  r.amount0 = monthly;
  r.amount1 = yearly;
  r.orderValue = value;
  Put(r.orderPrefix, prefix);
  return r;
}
inline std::string PayOrder(int monthly, int yearly, const char* prefix, long long value) {
  return Bytes(PayOrderReply(monthly, yearly, prefix, value));
}

inline std::string PayState(int state, int seconds) {
  auto r = ReplyOf<wire::QRIpnQryReply>(wire::kKindQr, wire::kCodeQRIpnQry);
  r.paymentState = state;
  r.nextQuerySeconds = seconds;
  return Bytes(r);
}

// The version server's reply with two versions packed as major << 16 | minor.
inline std::string PackedVersions(int minimum, int latest) {
  wire::LastVerSReply r;
  std::memset(&r, 0, sizeof r);
  r.header.length = int32_t(sizeof r);
  r.header.kind = wire::kKindLastVerReply;
  r.header.code = wire::kCodeReply;
  r.minVersion = minimum;
  r.latestVersion = latest;
  return Bytes(r);
}
inline std::string Versions(int minMajor, int minMinor, int latestMajor, int latestMinor) {
  // For example, minimum 2.5 packs to (2 << 16) | 5 = 131077. A minor must stay below 65536 to
  // keep out of the major's bits.
  return PackedVersions((minMajor << 16) | minMinor, (latestMajor << 16) | latestMinor);
}

// Kind and code of an account request the library sent (0 when the request
// is too short to hold them).
inline int RequestKind(const std::string& req) {
  wire::AccountRequestHeader h{};
  // The request must reach the end of the code field even to read the kind, so a shorter request
  // gives 0 from both functions. Copying with memcpy at the field's offset avoids an unaligned
  // read from the string.
  if (req.size() < offsetof(wire::AccountRequestHeader, code) + sizeof h.code) return 0;
  std::memcpy(&h.kind, req.data() + offsetof(wire::AccountRequestHeader, kind), sizeof h.kind);
  return h.kind;
}
inline int RequestCode(const std::string& req) {
  wire::AccountRequestHeader h{};
  if (req.size() < offsetof(wire::AccountRequestHeader, code) + sizeof h.code) return 0;
  std::memcpy(&h.code, req.data() + offsetof(wire::AccountRequestHeader, code), sizeof h.code);
  return h.code;
}

}  // namespace replies
}  // namespace testing_support
