// Validly signed payments that pay no order here (the order was purged,
// it is another application's, or the notification id was used before for
// another order or amount): each is recorded once, logged, answered so the
// provider stops re-sending (or, for a reused id, 409), and an operator can
// credit it to a user once, extending the membership once.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <atomic>

#include "Harness.h"
#include "server/AccountService.h"
#include "server/Calendar.h"
#include "server/Secrets.h"
#include "server/web/NotifyEndpoint.h"

using namespace vtest;
using namespace vsrv;
using namespace vsrv::web;

namespace {

constexpr int64_t kT0 = 1700000000;
const char kSecret[] = "relay-secret-of-the-tests-0123";

std::string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
  return text;
}

class UnmatchedTest : public ::testing::TestWithParam<Backend> {
public:
  void SetUp() override {
    ASSERT_TRUE(InitSecrets());
    m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "unmatched");
    StoreSettings s;
    s.db = m_db->uri();
    s.fullSync = false;
    s.poolSize = 4;
    s.orderReuse = 86400;
    s.defaultMonthly = 1990;
    s.defaultYearly = 19900;
    m_store = std::make_unique<Store>(s, [this] { return m_now; });
    m_endpoint = std::make_unique<NotifyEndpoint>(*m_store, m_log, "CNY");
    m_endpoint->Add(MakeRelayProvider(kSecret, "https://relay.invalid/pay"));
  }

  // A user with an open order: its number (letter M).
  std::string NewOrder(const std::string& name, int64_t* user) {
    *user = m_store->CreateUser(name, "", "hash").value();
    Offer offer = m_store->OfferFor(*user);
    return AccountService::OrderPrefix("VM", offer.serial) + "M" + Hex(offer.value);
  }

  NoticeAnswer Send(const std::string& id, const std::string& order, int64_t amount) {
    std::string body = NoticeBody(NoticeFact{id, order, amount, "CNY", "txn-" + id});
    std::string ts = std::to_string(m_now);
    return m_endpoint->Take(
        "relay", NoticeRequest{{{"x-vomsa-timestamp", ts}, {"x-vomsa-signature", SignNotice(kSecret, ts, body)}}, body},
        "127.0.0.1");
  }

  int64_t Count(const std::string& sql) { return std::stoll(m_db->Column(sql).at(0)); }
  int64_t VipEnd(int64_t user) {
    return std::stoll(m_db->Column("SELECT vip_end FROM users WHERE id = " + std::to_string(user)).at(0));
  }

protected:
  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  std::ostringstream m_logText;
  Logger m_log{m_logText, LogLevel::Info};
  int64_t m_now = kT0;
  std::unique_ptr<Store> m_store;
  std::unique_ptr<NotifyEndpoint> m_endpoint;
};

struct Case {
  const char* name;
  const char* why;
  int status;
  const char* body;
  // Sends what is to be recorded; returns the order number it named.
  std::function<std::string(UnmatchedTest&)> send;
};

}  // namespace

TEST_P(UnmatchedTest, SignedPaymentsForNoOrderHereAreRecordedAnsweredAndCreditedOnce) {
  int64_t buyer = 0;
  std::string order = NewOrder("buyer", &buyer);
  // The order is purged: 40 days on, nobody paid it.
  m_now = kT0 + 40 * 86400;
  ASSERT_EQ(m_store->PurgeStaleOrders(86400), 1);
  int64_t payer = 0, other = 0;
  std::string paidOrder = NewOrder("payer", &payer);
  std::string otherOrder = NewOrder("other", &other);
  ASSERT_EQ(Send("first", paidOrder, 1990).reason, "paid");
  int64_t payerEnd = VipEnd(payer);

  const std::vector<Case> cases = {
      {"purged_order", "no_order", 200, kRecordedBody,
       [&](UnmatchedTest& t) {
         EXPECT_EQ(t.Send("late", order, 1990).status, 200);
         return order;
       }},
      {"another_apps_order_same_serial", "value_mismatch", 200, kRecordedBody,
       [&](UnmatchedTest& t) {
         // Another application's prefix and check value on one of our serials.
         std::string foreign = otherOrder;
         foreign.replace(0, 2, "XQ");
         foreign.back() = foreign.back() == '0' ? '1' : '0';
         t.Send("foreign1", foreign, 1990);
         return foreign;
       }},
      {"another_apps_numbering", "no_order", 200, kRecordedBody,
       [&](UnmatchedTest& t) {
         t.Send("foreign2", "APP2-ORDER-77", 4990);
         return std::string("APP2-ORDER-77");
       }},
      {"reused_id_other_order", "conflict", 409, "conflict",
       [&](UnmatchedTest& t) {
         t.Send("first", otherOrder, 1990);
         return otherOrder;
       }},
      {"reused_id_other_amount", "conflict", 409, "conflict",
       [&](UnmatchedTest& t) {
         t.Send("first", paidOrder, 2990);
         return paidOrder;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_logText.str("");
    int64_t rows = Count("SELECT COUNT(*) FROM unmatched_payments");
    std::string named = c.send(*this);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM unmatched_payments"), rows + 1) << "recorded";
    auto recorded = m_store->ListUnmatched(1).at(0);
    EXPECT_EQ(recorded.orderNumber, named);
    EXPECT_EQ(recorded.why, c.why);
    EXPECT_EQ(recorded.provider, "relay");
    EXPECT_EQ(recorded.currency, "CNY");
    EXPECT_EQ(recorded.receivedAt, m_now);
    EXPECT_FALSE(recorded.creditedAt);
    std::string log = m_logText.str();
    EXPECT_NE(log.find("\"payment_unmatched\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"why\":\"" + std::string(c.why) + "\""), std::string::npos) << log;
    // The provider sends it again: the same answer, no second row.
    std::string body = NoticeBody(NoticeFact{recorded.noticeId, named, recorded.amount, "CNY", recorded.txn});
    std::string ts = std::to_string(m_now);
    NoticeAnswer again = m_endpoint->Take(
        "relay", NoticeRequest{{{"x-vomsa-timestamp", ts}, {"x-vomsa-signature", SignNotice(kSecret, ts, body)}}, body},
        "127.0.0.1");
    EXPECT_EQ(again.status, c.status);
    EXPECT_EQ(again.body, c.body);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM unmatched_payments"), rows + 1) << "a repeat is recorded once";
  }
  EXPECT_EQ(VipEnd(payer), payerEnd) << "a reused id paid nothing";
  EXPECT_EQ(VipEnd(other), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders WHERE paid_at IS NOT NULL"), 1);

  // The buyer of the purged order is credited, once.
  auto list = m_store->ListUnmatched(100);
  ASSERT_EQ(list.size(), cases.size());
  const UnmatchedPayment& late = list.back();  // the oldest: the purged order's
  ASSERT_EQ(late.orderNumber, order);
  int64_t serial = 0;
  EXPECT_EQ(m_store->CreditUnmatched(late.id, 999999, 0, Actor{"alice", "paid before the purge"}),
            CreditResult::NoUser);
  EXPECT_EQ(m_store->CreditUnmatched(late.id + 1000, buyer, 0, Actor{"alice", "x"}), CreditResult::NoPayment);
  ASSERT_EQ(m_store->CreditUnmatched(late.id, buyer, 0, Actor{"alice", "paid before the purge"}, &serial),
            CreditResult::Credited);
  EXPECT_EQ(VipEnd(buyer), AddMonths(m_now, 1));
  m_now += 60;
  EXPECT_EQ(m_store->CreditUnmatched(late.id, buyer, 0, Actor{"bob", "again"}), CreditResult::AlreadyCredited);
  EXPECT_EQ(m_store->CreditUnmatched(late.id, other, 1, Actor{"bob", "to another"}), CreditResult::AlreadyCredited);
  EXPECT_EQ(VipEnd(buyer), AddMonths(kT0 + 40 * 86400, 1)) << "extended once";
  EXPECT_EQ(VipEnd(other), 0);
  auto credited = m_store->ListUnmatched(100).back();
  EXPECT_EQ(credited.creditedUser, buyer);
  EXPECT_EQ(credited.creditedSerial, serial);
  EXPECT_EQ(credited.creditedBy, "alice");
  EXPECT_EQ(m_store->OrderStateOf(serial), OrderState::Paid);
  auto audit = m_store->SearchAudit(buyer, std::nullopt, 10);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].action, "credit_unmatched");
  EXPECT_EQ(audit[0].actor, "alice");
  EXPECT_EQ(audit[0].reason, "paid before the purge");
  EXPECT_EQ(audit[0].orderSerial, serial);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM audit_log WHERE action = 'payment_unmatched'"),
            static_cast<int64_t>(cases.size()));
}

TEST_P(UnmatchedTest, TwoCreditsAtOnceCreditOnce) {
  int64_t user = 0;
  NewOrder("racer", &user);
  ASSERT_EQ(Send("gone", "VM99999990M1A2B3C4D5E6", 19900).status, 200);
  int64_t id = m_store->ListUnmatched(1).at(0).id;
  std::atomic<int> credited{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (m_store->CreditUnmatched(id, user, 1, Actor{"op", "race"}) == CreditResult::Credited) ++credited;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(credited.load(), 1);
  EXPECT_EQ(VipEnd(user), AddMonths(kT0, 12));
}

INSTANTIATE_TEST_SUITE_P(Backends, UnmatchedTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

// copy-from carries the table, credited or not, and new rows continue past
// the copied ids.
TEST_P(UnmatchedTest, CopyFromCarriesUnmatchedPayments) {
  int64_t user = 0;
  NewOrder("kept", &user);
  ASSERT_EQ(Send("a", "VM99999990M1A2B3C4D5E6", 1990).status, 200);
  ASSERT_EQ(Send("b", "VM99999991Y1A2B3C4D5E6", 19900).status, 200);
  int64_t first = m_store->ListUnmatched(10).back().id;
  ASSERT_EQ(m_store->CreditUnmatched(first, user, 0, Actor{"alice", "checked"}), CreditResult::Credited);
  auto source = m_store->ListUnmatched(10);
  m_store.reset();
  m_endpoint.reset();

  TestDatabase target(GetParam() == Backend::Postgres ? Backend::Sqlite : Backend::Postgres, m_dir, "copy");
  ProcessResult copy = RunServerTool({"--db=" + target.uri(), "admin", "copy-from", m_db->uri()});
  ASSERT_EQ(copy.status, 0) << copy.err;
  StoreSettings s;
  s.db = target.uri();
  s.fullSync = false;
  Store after(s, [] { return kT0; });
  auto copied = after.ListUnmatched(10);
  ASSERT_EQ(copied.size(), source.size());
  for (size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].id, source[i].id);
    EXPECT_EQ(copied[i].noticeId, source[i].noticeId);
    EXPECT_EQ(copied[i].orderNumber, source[i].orderNumber);
    EXPECT_EQ(copied[i].amount, source[i].amount);
    EXPECT_EQ(copied[i].why, source[i].why);
    EXPECT_EQ(copied[i].creditedUser, source[i].creditedUser);
    EXPECT_EQ(copied[i].creditedSerial, source[i].creditedSerial);
    EXPECT_EQ(copied[i].creditedBy, source[i].creditedBy);
  }
  EXPECT_EQ(after.CreditUnmatched(first, user, 0, Actor{"bob", "again"}), CreditResult::AlreadyCredited);
  UnmatchedPayment next;
  next.provider = "relay";
  next.noticeId = "c";
  next.txn = "t";
  next.orderNumber = "X";
  next.amount = 1;
  next.currency = "CNY";
  next.why = "no_order";
  ASSERT_TRUE(after.RecordUnmatched(next));
  EXPECT_GT(after.ListUnmatched(1).at(0).id, source.front().id);
}
