// The reference server against the shared wire records: every request record
// the client sends is taken at its own length and answered with one of the
// reply records of its exchange, and the same identity at another length is
// not taken. One row per request; the rows name the records, not numbers, so
// a record whose identity or size the server does not agree with shows here.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "Harness.h"
#include "channel/WireFormat.h"

using namespace vtest;

namespace {

template <typename Request, typename... Replies>
struct Row {
  using RequestRecord = Request;
};

using AccountRows =
    std::tuple<Row<wire::RegUPRequest, wire::RegUPReply, wire::RegUPOkReply>,
               Row<wire::LoginUPRequest, wire::LoginUPReply, wire::LoginUPOkReply>,
               Row<wire::LogoutRequest, wire::LogoutReply>, Row<wire::VipRequest, wire::VipReply>,
               Row<wire::AppCfgRequest, wire::AppCfgReply>, Row<wire::QRSLsnRequest, wire::QRSLsnReply>,
               Row<wire::QRSQryRequest, wire::QRSQryWaitReply, wire::QRSQryOkReply>,
               Row<wire::QROCfgRequest, wire::QROCfgReply>, Row<wire::QRIpnQryRequest, wire::QRIpnQryReply>>;
using VersionRows = std::tuple<Row<wire::LastVerSRequest, wire::LastVerSReply>>;

// The rows cover the services' request lists, each request once.
template <typename Rows>
struct RequestsOf;
template <typename... Rows>
struct RequestsOf<std::tuple<Rows...>> {
  using type = wire::RecordList<typename Rows::RequestRecord...>;
};
static_assert(std::is_same<RequestsOf<AccountRows>::type, wire::AccountRequests>::value, "a row per account request");
static_assert(std::is_same<RequestsOf<VersionRows>::type, wire::VersionRequests>::value, "a row per version request");

template <typename Record, typename = void>
struct IsAccount : std::false_type {};
template <typename Record>
struct IsAccount<Record, std::void_t<decltype(std::declval<Record&>().base)>> : std::true_type {};

// The request of a record, zero-filled, declaring `length` bytes and that
// long: the tag, the identity and the length are what frame it.
template <typename Request>
Bytes Framed(size_t length) {
  Request r{};
  if constexpr (IsAccount<Request>::value) {
    r.base.header.length = static_cast<int32_t>(length);
    r.base.header.kind = Request::kKind;
    r.base.header.code = Request::kCode;
    std::memcpy(r.base.header.tag, wire::kAccountTag, sizeof r.base.header.tag);
  } else {
    r.header.length = static_cast<int32_t>(length);
    r.header.kind = Request::kKind;
    r.header.code = Request::kCode;
    std::memcpy(r.header.tag, wire::kVersionTag, sizeof r.header.tag);
  }
  Bytes bytes(length, 0);
  std::memcpy(bytes.data(), &r, std::min(length, sizeof r));
  return bytes;
}

// Whether the bytes are the reply record, its header naming it.
template <typename Reply>
bool IsReply(const Bytes& bytes) {
  if (bytes.size() != sizeof(Reply)) return false;
  Reply r;
  std::memcpy(&r, bytes.data(), sizeof r);
  return r.header.length == static_cast<int32_t>(sizeof(Reply)) && r.header.kind == Reply::kKind &&
         r.header.code == Reply::kCode;
}

std::string Name(uint16_t kind, uint16_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "%u/0x%x", static_cast<unsigned>(kind), static_cast<unsigned>(code));
  return text;
}

class RecordsTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_db = std::make_unique<TestDatabase>(Backend::Sqlite, m_dir, "records");
    m_server = std::make_unique<LiveServer>(TestConfig(m_db->uri()));
  }

  template <typename Request, typename... Replies>
  void Check(Row<Request, Replies...>, uint16_t port) {
    const std::string name = Name(Request::kKind, Request::kCode);
    Exchange answered = Send(port, Framed<Request>(sizeof(Request)));
    ASSERT_TRUE(answered.connected) << name;
    EXPECT_TRUE((IsReply<Replies>(answered.reply) || ...))
        << name << " answered with " << answered.reply.size() << " bytes, not one of its reply records";
    // Another length under the same identity frames nothing the server takes.
    for (size_t length : {sizeof(Request) - 4, sizeof(Request) + 4}) {
      Exchange refused = Send(port, Framed<Request>(length));
      ASSERT_TRUE(refused.connected) << name;
      EXPECT_TRUE(refused.reply.empty()) << name << " taken at " << length << " bytes";
    }
  }

  template <typename... Rows>
  void CheckAll(std::tuple<Rows...>, uint16_t port) {
    (Check(Rows{}, port), ...);
  }

  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  std::unique_ptr<LiveServer> m_server;
};

TEST_F(RecordsTest, EveryAccountRequestRecordIsAnsweredWithAReplyRecordOfItsExchange) {
  CheckAll(AccountRows{}, m_server->account());
}

TEST_F(RecordsTest, TheVersionRequestRecordIsAnsweredWithItsReplyRecord) {
  CheckAll(VersionRows{}, m_server->version());
}

}  // namespace
