/*
 * Builds the raw reply bytes the loopback servers send, and reads the kind and code of the
 * requests they receive. Reply zeroes a wire struct and stamps its header with the struct's own
 * size, kind and code. Each named helper then fills that reply's fields, and Bytes turns the
 * struct into a string of exactly sizeof bytes, padding included. Because every struct starts
 * zeroed, a text written by Put ends in NULs whenever it is shorter than its field.
 */
#pragma once
// Replies of the account and version servers, byte for byte as the wire
// layouts say, for the tests' loopback servers.
#include <cstring>
#include <string>

#include "channel/WireFormat.h"

namespace dlgtest {

// Copies text into a fixed field, NUL-padded, cut at the field's size.
template <size_t N>
void Put(char (&field)[N], const char* text) {
  // strnlen caps the copy at N, so a text of N or more bytes fills the field with no terminator;
  // the NUL padding comes from the zeroing in Reply, not from here.
  const size_t n = strnlen(text, N);
  std::memcpy(field, text, n);
}

template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Reply(int kind, int code) {
  T r;
  // Zeroing first fixes the padding and every unset field, so the same arguments always give the
  // same byte string.
  std::memset(&r, 0, sizeof r);
  r.header.length = int32_t(sizeof r);
  r.header.kind = uint16_t(kind);
  r.header.code = uint16_t(code);
  return r;
}

inline std::string ResultOf(int kind, int code, int result) {
  auto r = Reply<wire::ResultReply>(kind, code);
  r.result = result;
  return Bytes(r);
}

inline std::string RegisteredOk() { return Bytes(Reply<wire::RegUPOkReply>(1, 0x1002)); }

inline std::string LoginOk(int uid, const char* token) {
  auto r = Reply<wire::LoginUPOkReply>(2, 0x1002);
  r.userId = uid;
  Put(r.token, token);
  r.loginMark = 1;
  return Bytes(r);
}

inline std::string Membership(int seconds, int level, int year = 2024, int month = 3, int day = 5) {
  auto r = Reply<wire::VipReply>(4, 0x1001);
  r.seconds = seconds;
  r.level = level;
  r.start.year = uint16_t(year);
  r.start.month = uint8_t(month);
  r.start.day = uint8_t(day);
  r.start.hour = 7;
  r.start.minute = 8;
  r.start.second = 9;
  return Bytes(r);
}

inline std::string AppConfig(const char* uriText, const char* uriFormat, const char* payHost, const char* payPath) {
  auto r = Reply<wire::AppCfgReply>(6, 0x1001);
  Put(r.qrUriText, uriText);
  Put(r.qrUriFormat, uriFormat);
  Put(r.payHost, payHost);
  Put(r.payPath, payPath);
  r.switchValue = 0;
  return Bytes(r);
}

inline std::string QrListen(int id, const char* code8, const char* tag18) {
  auto r = Reply<wire::QRSLsnReply>(6, 0x1002);
  r.listenId = id;
  // Copies exactly each field's size with no terminator check, so both pointers must reach at
  // least that many bytes.
  std::memcpy(r.listenCode, code8, sizeof r.listenCode);
  std::memcpy(r.listenTag, tag18, sizeof r.listenTag);
  return Bytes(r);
}

inline std::string QrWaiting(int seconds) {
  auto r = Reply<wire::QRSQryWaitReply>(6, 0x1003);
  r.nextQuerySeconds = seconds;
  return Bytes(r);
}

inline std::string QrConfirmed(int uid, const char* token, int number) {
  auto r = Reply<wire::QRSQryOkReply>(6, 0x1004);
  r.userId = uid;
  Put(r.token, token);
  r.loginMark = 1;
  r.userNumber = number;
  return Bytes(r);
}

inline std::string PayOrder(int monthly, int yearly, const char* prefix, long long value) {
  auto r = Reply<wire::QROCfgReply>(6, 0x1005);
  r.amount0 = monthly;
  r.amount1 = yearly;
  r.orderValue = value;
  Put(r.orderPrefix, prefix);
  return Bytes(r);
}

inline std::string PayState(int state, int seconds) {
  auto r = Reply<wire::QRIpnQryReply>(6, 0x1006);
  r.paymentState = state;
  r.nextQuerySeconds = seconds;
  return Bytes(r);
}

inline std::string Versions(int minMajor, int minMinor, int latestMajor, int latestMinor) {
  wire::LastVerSReply r;
  std::memset(&r, 0, sizeof r);
  r.header.length = int32_t(sizeof r);
  r.header.kind = 1;
  r.header.code = 0x1001;
  // Major goes in the high 16 bits and minor in the low ones: 2 and 5 give 0x20005.
  r.minVersion = (minMajor << 16) | minMinor;
  r.latestVersion = (latestMajor << 16) | latestMinor;
  return Bytes(r);
}

// Kind and code of a request the library sent.
inline int RequestKind(const std::string& req) {
  // Kind is read little-endian from bytes 8 and 9, and code from 10 and 11; bytes 0x02 0x00 at 8
  // and 9 give kind 2. A request shorter than 12 bytes gives 0.
  return req.size() >= 12 ? int(uint8_t(req[8])) | int(uint8_t(req[9])) << 8 : 0;
}
inline int RequestCode(const std::string& req) {
  return req.size() >= 12 ? int(uint8_t(req[10])) | int(uint8_t(req[11])) << 8 : 0;
}

}  // namespace dlgtest
