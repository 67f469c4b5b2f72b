#pragma once
// Byte layout of the account and version protocols, shared by the client
// library and the reference servers. One TCP connection carries one request
// and one reply. Every message is little-endian, zero-filled before its fields
// are written, and starts with its total length (header included).
//
// Pure C++: no Windows dependency, builds in every tree.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the wire structures below are laid out for little-endian hosts"
#endif

namespace wire {

// Largest message either side ever sends or accepts.
constexpr int kMaxMessage = 1024;

// A message identity: kind in the low 16 bits, code in the high 16 bits.
constexpr uint32_t Identity(uint16_t kind, uint16_t code) {
  return static_cast<uint32_t>(kind) | (static_cast<uint32_t>(code) << 16);
}

// Fixed tags that open every request body after the length/identity.
constexpr char kAccountTag[8] = {'3', '3', '4', '7', '1', '1', '9', '5'};
constexpr char kVersionTag[8] = {'r', 'i', 'r', 'i', 'v', 'e', 0, 0};

// ---- identities ------------------------------------------------------------
// A message is named by its kind and its code (written kind/code). Requests
// carry codes from 1, replies from 0x1001; the same numbers mean different
// messages under different kinds, so each constant says where it belongs.
// Each record below carries its own as kKind and kCode: code that writes,
// reads or selects a message names the record, not these numbers.

// Kinds of the account service.
enum : uint16_t {
  kKindRegister = 1,  // RegUP
  kKindLogin = 2,     // LoginUP
  kKindLogout = 3,    // Logout
  kKindVip = 4,       // ReqVip, the membership status
  kKindUnused5 = 5,   // a reply the message map knows; nothing sends it
  kKindQr = 6,        // application configuration, QR login, payment order
  // Two rows of the message map for messages nothing in the library sends
  // or handles; kept so the map answers for them as it always has.
  kKindReserved9001 = 0x9001,
  kKindReserved9002 = 0x9002,
};

// Kinds of the version service.
enum : uint16_t {
  kKindLastVer = 3,       // the last-version request
  kKindLastVerReply = 1,  // its reply
};

// Request codes.
enum : uint16_t {
  kCodeReqMain = 1,      // 1/1, 2/1, 4/1 and the version request 3/1
  kCodeReqLogout = 2,    // 3/2
  kCodeReqAppCfg = 1,    // 6/1
  kCodeReqQRSLsn = 2,    // 6/2
  kCodeReqQRSQry = 3,    // 6/3
  kCodeReqQROCfg = 5,    // 6/5
  kCodeReqQRIpnQry = 6,  // 6/6
  kCodeReserved = 1,     // 0x9001/1 and 0x9002/1
};

// Reply codes.
enum : uint16_t {
  kCodeReply = 0x1001,       // the one reply of kinds 1 to 5 (a refusal for 1 and 2), and the version reply
  kCodeReplyOk = 0x1002,     // registration (1) and sign-in (2) accepted
  kCodeAppCfg = 0x1001,      // 6/0x1001
  kCodeQRSLsn = 0x1002,      // 6/0x1002
  kCodeQRSQryWait = 0x1003,  // 6/0x1003
  kCodeQRSQryOk = 0x1004,    // 6/0x1004
  kCodeQROCfg = 0x1005,      // 6/0x1005
  kCodeQRIpnQry = 0x1006,    // 6/0x1006
};

// A record's identity, as its kKind and kCode say it.
template <typename Record>
constexpr uint32_t IdentityOf() {
  return Identity(Record::kKind, Record::kCode);
}

// A record whose layout other records share: the layout under one identity.
// It adds no bytes, so sizes and offsets stay those of the layout.
template <typename Layout, uint16_t Kind, uint16_t Code>
struct Identified : Layout {
  static constexpr uint16_t kKind = Kind;
  static constexpr uint16_t kCode = Code;
};

#pragma pack(push, 1)

// ---- account service ----------------------------------------------------

struct AccountRequestHeader {  // 20 bytes
  int32_t length;
  int32_t reserved;  // always 0
  uint16_t kind;
  uint16_t code;
  char tag[8];  // kAccountTag, no terminator
};

struct AccountReplyHeader {  // 12 bytes
  int32_t length;
  int32_t unread;  // the server's; the client gives it no meaning
  uint16_t kind;
  uint16_t code;
};

// Every account request body starts with these two ints.
struct AccountRequestBase {
  AccountRequestHeader header;
  int32_t appId;
  int32_t source;
};

struct RegUPRequest {  // 1/1, 92 bytes
  static constexpr uint16_t kKind = kKindRegister;
  static constexpr uint16_t kCode = kCodeReqMain;
  AccountRequestBase base;
  char inviter[16];
  char name[16];
  char digest[32];  // raw, no terminator
};

struct LoginUPRequest {  // 2/1, 76 bytes
  static constexpr uint16_t kKind = kKindLogin;
  static constexpr uint16_t kCode = kCodeReqMain;
  AccountRequestBase base;
  char name[16];
  char digest[32];  // raw
};

// The layout of LogoutRequest and VipRequest.
struct TokenRequest {  // 64 bytes
  AccountRequestBase base;
  int32_t userId;
  char token[32];  // raw
};

// The layout of AppCfgRequest and QRSLsnRequest.
struct BareRequest {  // 28 bytes
  AccountRequestBase base;
};

struct QRSQryRequest {  // 6/3, 40 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeReqQRSQry;
  AccountRequestBase base;
  int32_t listenId;
  char listenCode[8];  // raw
};

// The layout of QROCfgRequest (the value: a user id) and QRIpnQryRequest
// (an order serial).
struct IntRequest {  // 32 bytes
  AccountRequestBase base;
  int32_t value;
};

// The layout of RegUPReply, LoginUPReply, LogoutReply and Unused5Reply.
struct ResultReply {  // 16 bytes
  AccountReplyHeader header;
  int32_t result;
};

struct RegUPOkReply {  // 1/0x1002, 52 bytes
  static constexpr uint16_t kKind = kKindRegister;
  static constexpr uint16_t kCode = kCodeReplyOk;
  AccountReplyHeader header;
  int32_t result;
  char unread[36];
};

struct LoginUPOkReply {  // 2/0x1002, 56 bytes
  static constexpr uint16_t kKind = kKindLogin;
  static constexpr uint16_t kCode = kCodeReplyOk;
  AccountReplyHeader header;
  int32_t result;
  int32_t userId;
  char token[32];  // NUL-terminated unless all 32 bytes are used
  int32_t loginMark;
};

struct MpfDateTime {  // 8 bytes, the membership start
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t unused;
};

struct VipReply {  // 4/0x1001, 28 bytes
  static constexpr uint16_t kKind = kKindVip;
  static constexpr uint16_t kCode = kCodeReply;
  AccountReplyHeader header;
  int32_t seconds;  // -1: the login token is no longer valid
  int32_t level;
  MpfDateTime start;
};

struct AppCfgReply {  // 6/0x1001, 636 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeAppCfg;
  AccountReplyHeader header;
  char qrUriText[128];    // percent-encoded
  char qrUriFormat[256];  // format with three %s: tag, decoded URI, content
  char text[32];          // passed on, not kept
  char payHost[32];
  char payPath[128];
  uint64_t switchValue;  // 0: the pay URL "https://host/path" is in use
  char reserved[40];
};

struct QRSLsnReply {  // 6/0x1002, 42 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeQRSLsn;
  AccountReplyHeader header;
  int32_t listenId;
  char listenCode[8];  // raw
  char listenTag[18];  // raw
};

struct QRSQryWaitReply {  // 6/0x1003, 20 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeQRSQryWait;
  AccountReplyHeader header;
  int32_t unread;
  int32_t nextQuerySeconds;
};

struct QRSQryOkReply {  // 6/0x1004, 64 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeQRSQryOk;
  AccountReplyHeader header;
  char unread[8];
  int32_t userId;
  char token[32];
  int32_t loginMark;
  int32_t userNumber;
};

struct QROCfgReply {  // 6/0x1005, 460 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeQROCfg;
  AccountReplyHeader header;
  int32_t amount0;  // plan 0 (monthly), hundredths of the currency unit
  int32_t amount1;  // plan 1 (yearly)
  char unread[16];
  char text1[64];   // UTF-8
  char text2[320];  // UTF-8
  int64_t orderValue;
  char orderPrefix[32];
};

struct QRIpnQryReply {  // 6/0x1006, 20 bytes
  static constexpr uint16_t kKind = kKindQr;
  static constexpr uint16_t kCode = kCodeQRIpnQry;
  AccountReplyHeader header;
  int32_t paymentState;  // 0 = paid
  int32_t nextQuerySeconds;
};

// ---- version service ----------------------------------------------------

struct VersionRequestHeader {  // 16 bytes
  int32_t length;
  uint16_t kind;
  uint16_t code;
  char tag[8];  // kVersionTag
};

struct VersionReplyHeader {  // 8 bytes
  int32_t length;
  uint16_t kind;
  uint16_t code;
};

struct LastVerSRequest {  // 3/1, 52 bytes
  static constexpr uint16_t kKind = kKindLastVer;
  static constexpr uint16_t kCode = kCodeReqMain;
  VersionRequestHeader header;
  int32_t appId;
  int32_t source;
  int32_t host[4];  // four values of the host, sent unchanged
  int32_t osMajor;
  int32_t osMinor;
  int32_t reserved;
};

struct LastVerSReply {  // 1/0x1001, 52 bytes
  static constexpr uint16_t kKind = kKindLastVerReply;
  static constexpr uint16_t kCode = kCodeReply;
  VersionReplyHeader header;
  int32_t minVersion;  // major << 16 | minor
  int32_t latestVersion;
  char unread[36];
};

#pragma pack(pop)

// ---- records of a shared layout ---------------------------------------------

using LogoutRequest = Identified<TokenRequest, kKindLogout, kCodeReqLogout>;  // 3/2
using VipRequest = Identified<TokenRequest, kKindVip, kCodeReqMain>;          // 4/1
using AppCfgRequest = Identified<BareRequest, kKindQr, kCodeReqAppCfg>;       // 6/1
using QRSLsnRequest = Identified<BareRequest, kKindQr, kCodeReqQRSLsn>;       // 6/2
using QROCfgRequest = Identified<IntRequest, kKindQr, kCodeReqQROCfg>;        // 6/5
using QRIpnQryRequest = Identified<IntRequest, kKindQr, kCodeReqQRIpnQry>;    // 6/6
using RegUPReply = Identified<ResultReply, kKindRegister, kCodeReply>;        // 1/0x1001, refused
using LoginUPReply = Identified<ResultReply, kKindLogin, kCodeReply>;         // 2/0x1001, refused
using LogoutReply = Identified<ResultReply, kKindLogout, kCodeReply>;         // 3/0x1001
using Unused5Reply = Identified<ResultReply, kKindUnused5, kCodeReply>;       // 5/0x1001

static_assert(sizeof(AccountRequestHeader) == 20, "account request header");
static_assert(sizeof(AccountReplyHeader) == 12, "account reply header");
static_assert(sizeof(AccountRequestBase) == 28, "account request base");
static_assert(sizeof(RegUPRequest) == 92 && offsetof(RegUPRequest, inviter) == 28 &&
                  offsetof(RegUPRequest, name) == 44 && offsetof(RegUPRequest, digest) == 60,
              "RegUP");
static_assert(sizeof(LoginUPRequest) == 76 && offsetof(LoginUPRequest, name) == 28 &&
                  offsetof(LoginUPRequest, digest) == 44,
              "LoginUP");
static_assert(sizeof(TokenRequest) == 64 && offsetof(TokenRequest, token) == 32, "token request");
static_assert(sizeof(BareRequest) == 28, "bare request");
static_assert(sizeof(QRSQryRequest) == 40 && offsetof(QRSQryRequest, listenCode) == 32, "QRSQry");
static_assert(sizeof(IntRequest) == 32, "int request");
static_assert(sizeof(ResultReply) == 16, "result reply");
static_assert(sizeof(RegUPOkReply) == 52, "RegUP ok");
static_assert(sizeof(LoginUPOkReply) == 56 && offsetof(LoginUPOkReply, token) == 20 &&
                  offsetof(LoginUPOkReply, loginMark) == 52,
              "LoginUP ok");
static_assert(sizeof(MpfDateTime) == 8, "date-time");
static_assert(sizeof(VipReply) == 28 && offsetof(VipReply, start) == 20, "Vip");
static_assert(sizeof(AppCfgReply) == 636 && offsetof(AppCfgReply, qrUriFormat) == 140 &&
                  offsetof(AppCfgReply, text) == 396 && offsetof(AppCfgReply, payHost) == 428 &&
                  offsetof(AppCfgReply, payPath) == 460 && offsetof(AppCfgReply, switchValue) == 588,
              "AppCfg");
static_assert(sizeof(QRSLsnReply) == 42 && offsetof(QRSLsnReply, listenTag) == 24, "QRSLsn");
static_assert(sizeof(QRSQryWaitReply) == 20 && offsetof(QRSQryWaitReply, nextQuerySeconds) == 16, "QRSQry wait");
static_assert(sizeof(QRSQryOkReply) == 64 && offsetof(QRSQryOkReply, userId) == 20 &&
                  offsetof(QRSQryOkReply, token) == 24 && offsetof(QRSQryOkReply, loginMark) == 56 &&
                  offsetof(QRSQryOkReply, userNumber) == 60,
              "QRSQry ok");
static_assert(sizeof(QROCfgReply) == 460 && offsetof(QROCfgReply, text1) == 36 && offsetof(QROCfgReply, text2) == 100 &&
                  offsetof(QROCfgReply, orderValue) == 420 && offsetof(QROCfgReply, orderPrefix) == 428,
              "QROCfg");
static_assert(sizeof(QRIpnQryReply) == 20, "QRIpnQry");
static_assert(sizeof(VersionRequestHeader) == 16, "version request header");
static_assert(sizeof(VersionReplyHeader) == 8, "version reply header");
static_assert(sizeof(LastVerSRequest) == 52 && offsetof(LastVerSRequest, osMajor) == 40, "LastVerS");
static_assert(sizeof(LastVerSReply) == 52, "LastVerS reply");

// ---- the records of each service --------------------------------------------
// Every request a client sends and every reply it takes, per service. The
// reference server's request table is made from these lists.

template <typename... Records>
struct RecordList {
  static constexpr size_t kCount = sizeof...(Records);
};

using AccountRequests = RecordList<RegUPRequest, LoginUPRequest, LogoutRequest, VipRequest, AppCfgRequest,
                                   QRSLsnRequest, QRSQryRequest, QROCfgRequest, QRIpnQryRequest>;
using AccountReplies =
    RecordList<RegUPReply, RegUPOkReply, LoginUPReply, LoginUPOkReply, LogoutReply, VipReply, Unused5Reply, AppCfgReply,
               QRSLsnReply, QRSQryWaitReply, QRSQryOkReply, QROCfgReply, QRIpnQryReply>;
using VersionRequests = RecordList<LastVerSRequest>;
using VersionReplies = RecordList<LastVerSReply>;

// Whether no two records of a list share an identity: a message is told
// apart by its identity alone.
template <typename... Records>
constexpr bool DistinctIdentities(RecordList<Records...>) {
  const uint32_t ids[] = {IdentityOf<Records>()...};
  for (size_t i = 0; i < sizeof...(Records); ++i) {
    for (size_t j = i + 1; j < sizeof...(Records); ++j) {
      if (ids[i] == ids[j]) return false;
    }
  }
  return true;
}

static_assert(DistinctIdentities(AccountRequests{}) && DistinctIdentities(AccountReplies{}),
              "an identity names one account message");
// What the server issues comes back whole in the requests.
static_assert(sizeof(LoginUPOkReply::token) == sizeof(TokenRequest::token) &&
                  sizeof(QRSQryOkReply::token) == sizeof(TokenRequest::token) &&
                  sizeof(QRSLsnReply::listenCode) == sizeof(QRSQryRequest::listenCode),
              "issued fields fit the requests that carry them back");
static_assert(sizeof(LogoutRequest) == sizeof(TokenRequest) && sizeof(QRIpnQryRequest) == sizeof(IntRequest) &&
                  sizeof(AppCfgRequest) == sizeof(BareRequest) && sizeof(LoginUPReply) == sizeof(ResultReply),
              "a record of a shared layout adds no bytes");

// The client keeps the pay address "https://payHost/payPath" in this many
// bytes with its terminator.
constexpr size_t kPayUrlSize = 128;

// Declared sizes of the two reserved rows (no layout is known for them).
constexpr int kReserved9001Size = 84;
constexpr int kReserved9002Size = 20;

// The "way" of a message-map row. The client acts only on kWayEnd, which
// ends a table; the others say which exchange a row belongs to and are
// reported as they are by imxQueryMsgDoWay.
enum : int {
  kWayEnd = 0,      // ends the table
  kWayAccount = 1,  // a request or reply of the account exchange
  kWayOther = 4,    // outside it: the version reply and the reserved rows
};

// ---- field values ----------------------------------------------------------

// Result field of the registration and sign-in replies (1/0x1001, 1/0x1002,
// 2/0x1001, 2/0x1002). The client's result table knows 2, 3 and 4, and 8 for a
// sign-in (a busy message); the others are the reference server's own (the
// client shows no message for them and lets the user try again).
enum AccountResult : int32_t {
  kResultOk = 0,
  kResultNameTaken = 2,
  kResultUnknownUser = 3,
  kResultWrongPassword = 4,
  kResultBadName = 5,
  kResultBadInviter = 6,
  kResultBadDigest = 7,
  kResultTryLater = 8,  // refused for now (busy, or a limit): try again later
  kResultServerError = 9,
};

// VipReply::seconds when the server no longer accepts the login token.
constexpr int32_t kSecondsTokenRejected = -1;
// QRIpnQryReply::paymentState once the order is paid.
constexpr int32_t kPaymentPaid = 0;

// Copies text into a fixed NUL-padded field; never writes past the field and
// keeps one byte for the terminator. Returns false when the text was cut.
inline bool PutText(char* field, size_t fieldSize, const char* text) {
  std::memset(field, 0, fieldSize);
  if (!text || fieldSize == 0) return true;
  size_t n = 0;
  while (n + 1 < fieldSize && text[n]) ++n;
  std::memcpy(field, text, n);
  return text[n] == 0;
}

// Reads a fixed text field that may fill its whole size without a terminator.
inline size_t FieldLength(const char* field, size_t fieldSize) {
  size_t n = 0;
  while (n < fieldSize && field[n]) ++n;
  return n;
}

}  // namespace wire
