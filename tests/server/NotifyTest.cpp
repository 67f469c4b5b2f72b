// Payment notifications on both backends, through the notify endpoint's
// whole path (signature, window, match, store) on a real database: each row
// of the table either pays once or is refused with its reason and leaves
// the database as it was. Two instances taking notifications of one order
// at once extend the membership once.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Harness.h"
#include "server/AccountService.h"
#include "server/Calendar.h"
#include "server/LogRepeats.h"
#include "server/Secrets.h"
#include "server/web/NotifyEndpoint.h"

using namespace vtest;
using namespace vsrv;
using namespace vsrv::web;

namespace {

constexpr int64_t kT0 = 1700000000;
// Both providers built in the fixture verify with this secret, and the rows sign with it unless
// they test a foreign one.
const char kSecret[] = "sandbox-secret-for-the-tests";

// Formats the value as uppercase hex with no leading zeros, for example 255 gives "FF", for the
// check part that Order appends after the plan letter.
std::string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
  return text;
}

// The signature covers the secret, the timestamp text and the body together, so a row that edits
// the body or the timestamp after this call is refused as a bad signature.
NoticeRequest Signed(const std::string& secret, int64_t timestamp, const std::string& body) {
  std::string ts = std::to_string(timestamp);
  return NoticeRequest{{{"x-vomsa-timestamp", ts}, {"x-vomsa-signature", SignNotice(secret, ts, body)}}, body};
}

// The fixture is parameterized by backend, so every test below runs once on SQLite and once on
// PostgreSQL.
class NotifyTest : public ::testing::TestWithParam<Backend> {
public:
  // The order matters: secrets are set up first, then the database, then the store on it, then the
  // endpoint on that store, and last the order, which needs the store.
  void SetUp() override {
    ASSERT_TRUE(InitSecrets());
    m_db = std::make_unique<TestDatabase>(GetParam(), m_dir, "notify");
    m_store = Instance();
    m_endpoint = Endpoint(*m_store);
    NewOrder();
  }

  // A new user with an open order; notification ids from here on are new too.
  void NewOrder() {
    // The counter keeps user names and notification ids unique within one database, for example
    // "buyer3" and ids "o3-n1", so a row never meets an earlier row's notice.
    ++m_orders;
    m_idPrefix = "o" + std::to_string(m_orders) + "-";
    m_user = m_store->CreateUser("buyer" + std::to_string(m_orders), "", "hash").value();
    // The offer's serial and value are the two numbers an order number is built from, and the
    // notify path must match them.
    Offer offer = m_store->OfferFor(m_user);
    ASSERT_GT(offer.serial, 0);
    m_serial = offer.serial;
    m_value = offer.value;
  }

  // The default prices of 1990 monthly and 19900 yearly are the amounts the rows send. The clock
  // always answers kT0, so every window case is an offset from it.
  std::unique_ptr<Store> Instance() {
    StoreSettings s;
    s.db = m_db->uri();
    s.fullSync = false;
    s.poolSize = 4;
    s.defaultMonthly = 1990;
    s.defaultYearly = 19900;
    return std::make_unique<Store>(s, [] { return kT0; });
  }

  // The endpoint accepts only CNY, so the USD row is refused. Only the sandbox provider is added,
  // so a notice for "relay" on this endpoint gets 404.
  std::unique_ptr<NotifyEndpoint> Endpoint(Store& store) {
    auto e = std::make_unique<NotifyEndpoint>(store, m_log, "CNY");
    e->Add(MakeSandboxProvider(kSecret, "/sandbox/checkout"));
    return e;
  }

  // Zero stands for the fixture's own serial or value, so Order('M', 0, Value() ^ 1) keeps the
  // serial and flips the lowest bit of the check value.
  std::string Order(char letter, int64_t serial = 0, int64_t value = 0) {
    return AccountService::OrderPrefix("VM", serial ? serial : m_serial) + letter + Hex(value ? value : m_value);
  }

  // The id gets the current order's prefix, and the transaction id is derived from the unprefixed
  // id.
  std::string Body(const std::string& id, const std::string& order, int64_t amount, const std::string& currency) {
    return NoticeBody(NoticeFact{m_idPrefix + id, order, amount, currency, "txn-" + id});
  }

  // What a refusal must leave alone, read behind the server's back.
  std::string Snapshot() {
    // Nulls read as -1, and all orders, all users and the notice count go into one string, so any
    // write a refusal makes shows up as a difference.
    std::string s;
    for (const auto& v : m_db->Column("SELECT serial || ':' || COALESCE(paid_at, -1) || ':' || COALESCE(amount, -1) "
                                      "|| ':' || sandbox FROM orders ORDER BY serial"))
      s += v + ";";
    for (const auto& v : m_db->Column("SELECT id || ':' || COALESCE(vip_start, -1) || ':' || vip_end FROM users"))
      s += v + ";";
    return s + m_db->Column("SELECT COUNT(*) FROM payment_notices").at(0);
  }

  int64_t Serial() const { return m_serial; }
  int64_t Value() const { return m_value; }

  // This reads the current user's vip_end straight from the database; the rows expect 0 when
  // nothing was paid.
  int64_t VipEnd() {
    return std::stoll(m_db->Column("SELECT vip_end FROM users WHERE id = " + std::to_string(m_user)).at(0));
  }

protected:
  // Members are destroyed in reverse order, so the endpoint goes before the store and the logger
  // it references, the logger before its stream, and the database before its directory.
  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  std::ostringstream m_logText;
  Logger m_log{m_logText, LogLevel::Info};
  std::unique_ptr<Store> m_store;
  std::unique_ptr<NotifyEndpoint> m_endpoint;
  int64_t m_user = 0, m_serial = 0, m_value = 0;
  int m_orders = 0;
  std::string m_idPrefix;
};

struct Row {
  const char* name;
  // The good notification has the id "first" with the monthly amount at kT0.
  bool paidBefore;  // a good notification "first" was taken in before
  // An HTTP status: 200 for paid, duplicate and already_paid, and 4xx for refusals.
  int status;
  const char* reason;
  // 0 means vip_end must still be 0. Otherwise the expected value is AddMonths(kT0, months).
  int months;  // membership after the row, from kT0
  // The request, given the fixture (its order number and helpers).
  std::function<NoticeRequest(NotifyTest&)> request;
};

}  // namespace

TEST_P(NotifyTest, EachNotificationPaysOnceOrIsRefusedForItsReason) {
  // The returned builder reads t.Order only when the row runs, after NewOrder, so it uses that
  // row's serial and value.
  auto good = [](const std::string& id, int64_t amount, const std::string& currency, int64_t at) {
    return [=](NotifyTest& t) {
      return Signed(kSecret, at, t.Body(id, t.Order('M'), amount, currency));
    };
  };
  // The window is inclusive: kT0 ± kNoticeWindowSeconds is paid, and one second further is too_old
  // or in_future.
  const std::vector<Row> rows = {
      {"good", false, 200, "paid", 1, good("n1", 1990, "CNY", kT0)},
      {"oldest_accepted", false, 200, "paid", 1, good("n1", 1990, "CNY", kT0 - kNoticeWindowSeconds)},
      {"latest_accepted", false, 200, "paid", 1, good("n1", 1990, "CNY", kT0 + kNoticeWindowSeconds)},
      {"yearly", false, 200, "paid", 12,
       [](NotifyTest& t) {
         // The letter Y with 19900 pays twelve months.
         return Signed(kSecret, kT0, t.Body("n1", t.Order('Y'), 19900, "CNY"));
       }},
      {"bad_signature", false, 401, "bad_signature", 0,
       [](NotifyTest& t) {
         return Signed("another-secret-of-16-bytes", kT0, t.Body("n1", t.Order('M'), 1990, "CNY"));
       }},
      {"body_changed_after_signing", false, 401, "bad_signature", 0,
       [](NotifyTest& t) {
         NoticeRequest r = Signed(kSecret, kT0, t.Body("n1", t.Order('M'), 1990, "CNY"));
         // Replaces the first "1990" with "0001" after signing. The length is unchanged, so only
         // the signature check can catch it.
         r.body.replace(r.body.find("1990"), 4, "0001");
         return r;
       }},
      {"no_signature", false, 401, "bad_signature", 0,
       [](NotifyTest& t) {
         // Only the timestamp header is sent; the missing signature gives the same reason as a
         // wrong one.
         return NoticeRequest{{{"x-vomsa-timestamp", std::to_string(kT0)}}, t.Body("n1", t.Order('M'), 1990, "CNY")};
       }},
      {"too_old", false, 401, "too_old", 0, good("n1", 1990, "CNY", kT0 - kNoticeWindowSeconds - 1)},
      {"in_future", false, 401, "in_future", 0, good("n1", 1990, "CNY", kT0 + kNoticeWindowSeconds + 1)},
      {"replay_same_id", true, 200, "duplicate", 1, good("first", 1990, "CNY", kT0)},
      {"second_id_for_paid_order", true, 200, "already_paid", 1, good("n2", 1990, "CNY", kT0)},
      {"amount_low", false, 422, "amount_mismatch", 0, good("n1", 1989, "CNY", kT0)},
      {"amount_high", false, 422, "amount_mismatch", 0, good("n1", 1991, "CNY", kT0)},
      {"yearly_letter_monthly_amount", false, 422, "amount_mismatch", 0,
       [](NotifyTest& t) {
         // The amount is checked against the plan letter, so Y with the monthly 1990 is a
         // mismatch, not a monthly payment.
         return Signed(kSecret, kT0, t.Body("n1", t.Order('Y'), 1990, "CNY"));
       }},
      {"wrong_currency", false, 422, "currency_mismatch", 0, good("n1", 1990, "USD", kT0)},
      {"unknown_order", false, 404, "unknown_order", 0,
       [](NotifyTest& t) {
         return Signed(kSecret, kT0, t.Body("n1", t.Order('M', t.Serial() + 1000), 1990, "CNY"));
       }},
      {"wrong_check_value", false, 404, "unknown_order", 0,
       [](NotifyTest& t) {
         // The serial is right but the check value is wrong, and that reads as unknown_order, the
         // same as a serial that does not exist.
         return Signed(kSecret, kT0, t.Body("n1", t.Order('M', 0, t.Value() ^ 1), 1990, "CNY"));
       }},
      {"bare_serial", false, 404, "unknown_order", 0,
       [](NotifyTest& t) {
         return Signed(kSecret, kT0, t.Body("n1", std::to_string(t.Serial()), 1990, "CNY"));
       }},
      {"body_too_large", false, 413, "too_large", 0,
       [](NotifyTest& t) {
         // The signature is computed over the padded body, so it is valid and only the size
         // refuses it.
         return Signed(kSecret, kT0, t.Body("n1", t.Order('M'), 1990, "CNY") + "&pad=" + std::string(2100, 'x'));
       }},
      {"malformed_missing_field", false, 400, "malformed", 0,
       [](NotifyTest& t) {
         // Everything is present but txn.
         return Signed(kSecret, kT0, "notice=n1&order=" + t.Order('M') + "&amount=1990&currency=CNY");
       }},
      {"malformed_amount", false, 400, "malformed", 0,
       [](NotifyTest& t) {
         return Signed(kSecret, kT0, "notice=n1&order=" + t.Order('M') + "&amount=19.90&currency=CNY&txn=t1");
       }},
      {"malformed_encoding", false, 400, "malformed", 0,
       [](NotifyTest&) {
         // "%zz" is not a valid percent escape.
         return Signed(kSecret, kT0, "notice=n1&order=%zz&amount=1990&currency=CNY&txn=t1");
       }},
      {"malformed_timestamp", false, 400, "malformed", 0,
       [](NotifyTest& t) {
         std::string body = t.Body("n1", t.Order('M'), 1990, "CNY");
         // "17e8" is signed correctly, so the refusal is about its format and not the signature.
         return NoticeRequest{{{"x-vomsa-timestamp", "17e8"}, {"x-vomsa-signature", SignNotice(kSecret, "17e8", body)}},
                              body};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh order, user and id prefix, so no row sees an earlier row's payment.
    NewOrder();  // a fresh order and user per row
    // With this set, the row id "first" replays the same notice (duplicate), and "n2" is a second
    // notice for a paid order (already_paid). Both are 200 with one month kept.
    if (row.paidBefore) {
      NoticeAnswer first = m_endpoint->Take("sandbox", good("first", 1990, "CNY", kT0)(*this), "127.0.0.1");
      ASSERT_EQ(first.status, 200);
      ASSERT_EQ(first.reason, "paid");
    }
    std::string before = Snapshot();
    // The log is cleared so that only this row's lines are searched for its reason.
    m_logText.str("");
    NoticeAnswer answer = m_endpoint->Take("sandbox", row.request(*this), "127.0.0.1");
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.reason, row.reason);
    std::string log = m_logText.str();
    EXPECT_NE(log.find(std::string("\"") + row.reason + "\""), std::string::npos) << log;
    // 200 answers, duplicates included, must say OK; only 4xx answers are checked against the
    // snapshot.
    if (row.status >= 400) {
      EXPECT_EQ(Snapshot(), before) << "a refusal changed the store";
      EXPECT_NE(log.find("payment_notice_refused"), std::string::npos) << log;
    } else {
      EXPECT_EQ(answer.body, "OK");
    }
    EXPECT_EQ(VipEnd(), row.months ? AddMonths(kT0, row.months) : 0);
    if (row.months) {
      EXPECT_EQ(m_store->OrderSandbox(m_serial), true) << "a sandbox payment is marked as one";
      EXPECT_NE(log.find("\"sandbox\":true"), std::string::npos) << log;
    }
  }
}

TEST_P(NotifyTest, AdminPayAfterANotificationFindsTheOrderPaid) {
  NoticeAnswer a = m_endpoint->Take("sandbox", Signed(kSecret, kT0, Body("n1", Order('M'), 1990, "CNY")), "peer");
  ASSERT_EQ(a.reason, "paid");
  // An operator payment after a notification is refused as AlreadyPaid and adds no second month.
  EXPECT_EQ(m_store->PayOrder(m_serial, 0, m_value), PayResult::AlreadyPaid);
  EXPECT_EQ(VipEnd(), AddMonths(kT0, 1));
}

TEST_P(NotifyTest, AnOrderIsShownForPayingWhileItIsOffered) {
  int64_t now = kT0;
  StoreSettings settings;
  settings.db = m_db->uri();
  settings.fullSync = false;
  settings.orderReuse = 7200;
  // This separate store has a clock the test moves and a reuse period of 7200, on the same
  // database as the fixture's order.
  Store store(settings, [&now] { return now; });
  auto view = store.FindOrder(m_serial);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->value, m_value);
  EXPECT_FALSE(view->paid);
  EXPECT_TRUE(view->offered);
  // At exactly kT0 + 7200 the order is no longer offered.
  now = kT0 + 7200;  // a new offer makes a new order from here on
  EXPECT_FALSE(store.FindOrder(m_serial)->offered);
  EXPECT_FALSE(store.FindOrder(m_serial + 1000)) << "unknown";
  // An order that is no longer offered can still be paid.
  ASSERT_EQ(store.PayOrder(m_serial, 0, m_value), PayResult::Paid);
  view = store.FindOrder(m_serial);
  EXPECT_TRUE(view->paid);
  EXPECT_FALSE(view->offered);
  EXPECT_EQ(store.OrderSandbox(m_serial), false) << "paid by the operator, not in a sandbox";
}

TEST_P(NotifyTest, AnUnknownProviderIsNotServed) {
  // No "relay" provider was added to this endpoint, so it answers 404 and pays nothing.
  NoticeAnswer a = m_endpoint->Take("relay", Signed(kSecret, kT0, Body("n1", Order('M'), 1990, "CNY")), "peer");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(VipEnd(), 0);
}

TEST_P(NotifyTest, NotificationsOfOneOrderOnTwoInstancesExtendOnce) {
  // A second Store and endpoint on the same database stand for a second server instance.
  auto other = Instance();
  auto otherEndpoint = Endpoint(*other);
  NotifyEndpoint* endpoints[] = {m_endpoint.get(), otherEndpoint.get()};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int64_t user = m_store->CreateUser("racer" + std::to_string(round), "", "hash").value();
    Offer offer = other->OfferFor(user);
    std::string order = AccountService::OrderPrefix("VM", offer.serial) + "Y" + Hex(offer.value);
    std::atomic<int> paid{0}, taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // Two deliveries of one notification, and two notifications.
      std::string id = "r" + std::to_string(round) + "-" + std::to_string(i % 3);
      NoticeRequest request = Signed(kSecret, kT0, Body(id, order, 19900, "CNY"));
      // The request and i are copied into the thread; the counters and the endpoint array are
      // shared by reference.
      threads.emplace_back([&, i, request] {
        NoticeAnswer a = endpoints[i % 2]->Take("sandbox", request, "peer");
        if (a.status == 200) ++taken;
        if (a.reason == "paid") ++paid;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), 4) << "every delivery is acknowledged";
    // Exactly one of the four is "paid"; the rest must be duplicate or already_paid, still with
    // 200.
    EXPECT_EQ(paid.load(), 1);
    // Twelve months, once, from the single payment.
    EXPECT_EQ(std::stoll(m_db->Column("SELECT vip_end FROM users WHERE id = " + std::to_string(user)).at(0)),
              AddMonths(kT0, 12));
  }
}

TEST_P(NotifyTest, ARefusedSandboxPaymentWritesNoAuditRowAndARefusedRealOneDoes) {
  auto audit = [&] {
    return std::stoll(m_db->Column("SELECT COUNT(*) FROM audit_log").at(0));
  };
  int64_t before = audit();
  // Anyone with a checkout link can make the sandbox refuse: a wrong amount,
  // over and over.
  for (int i = 0; i < 5; ++i) {
    NoticeAnswer a = m_endpoint->Take(
        "sandbox", Signed(kSecret, kT0, Body("cheap" + std::to_string(i), Order('M'), 1, "CNY")), "peer");
    EXPECT_EQ(a.reason, "amount_mismatch");
  }
  // Refusals from the sandbox leave the audit_log count unchanged.
  EXPECT_EQ(audit(), before);
  EXPECT_EQ(VipEnd(), 0);
  // A provider taking real money keeps its refusals on record.
  const char kRelaySecret[] = "relay-secret-of-the-tests-0123";
  // The same store and log are used, but with a real-money provider.
  auto relay = std::make_unique<NotifyEndpoint>(*m_store, m_log, "CNY");
  relay->Add(MakeRelayProvider(kRelaySecret, "https://relay.invalid/pay"));
  NoticeAnswer a = relay->Take("relay", Signed(kRelaySecret, kT0, Body("real", Order('M'), 1, "CNY")), "peer");
  EXPECT_EQ(a.reason, "amount_mismatch");
  // One refusal adds exactly one audit row.
  EXPECT_EQ(audit(), before + 1);
}

TEST_P(NotifyTest, RefusalsAnyoneCanSendAreFilteredByKindAndAddress) {
  std::ostringstream text;
  Logger log(text, LogLevel::Info);
  LogRepeats repeats(log, 60000);
  // With repeats passed in, refusal lines are filtered per kind and per address.
  NotifyEndpoint endpoint(*m_store, log, "CNY", &repeats);
  endpoint.Add(MakeRelayProvider("relay-secret-of-the-tests-0123", "https://relay.invalid/pay"));
  // There are no headers, so every send is 401 bad_signature.
  NoticeRequest unsigned_{{}, Body("flood", Order('M'), 1990, "CNY")};
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(endpoint.Take("relay", unsigned_, "192.0.2.7:4000", "192.0.2.7").status, 401);
  }
  EXPECT_EQ(CountOf(text.str(), "\"payment_notice_refused\""), 1u) << "one address: one line a window";
  // One byte over kMaxNoticeBody gives too_large, a different kind, from the same flooding
  // address.
  NoticeRequest large{{}, std::string(kMaxNoticeBody + 1, 'x')};
  EXPECT_EQ(endpoint.Take("relay", large, "192.0.2.7:4000", "192.0.2.7").status, 413);
  EXPECT_EQ(CountOf(text.str(), "\"reason\":\"too_large\""), 1u) << "another reason is not hidden by the flood";
  for (int i = 0; i < 500; ++i) {
    std::string address = "198.51." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    endpoint.Take("relay", unsigned_, address + ":4000", address);
  }
  EXPECT_LE(CountOf(text.str(), "\"payment_notice_refused\""), 40u) << "many addresses: the kind's budget";
  repeats.Flush(true);
  EXPECT_NE(text.str().find("\"of\":\"payment_notice_refused:bad_signature\",\"peer\":\"192.0.2.7\",\"count\":2999"),
            std::string::npos);
  EXPECT_EQ(VipEnd(), 0);
}

// BackendName gives each instance its backend's name.
INSTANTIATE_TEST_SUITE_P(Backends, NotifyTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);
