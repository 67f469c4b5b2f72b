#pragma once
// The server's data: accounts, login sessions, QR-login listens, payment
// orders, prices and versions, in an SQLite file or a PostgreSQL database.
// One Store serves all worker threads, each on a pooled connection of its
// own; other instances and the operator's command line work on the same
// database at the same time. Every rule that must hold across them (an
// order pays once, a listen hands out one login, a name belongs to one
// user) is kept by the database: a transaction with row locks, a unique
// constraint or a conditional update, never by a lock in this process.
//
// Secrets never reach the database as they came: login tokens and listen
// codes are kept as BLAKE2b digests, passwords as argon2id hashes made by
// the caller before it calls in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/Database.h"

namespace vsrv {

using Clock = std::function<int64_t()>;  // Unix seconds
// The process's calendar clock (CalendarClock): the wall clock, unless it
// jumped.
int64_t SystemClock();
// Seconds the system's wall clock stands off the calendar's time; 0 while
// in step.
int64_t SystemClockJump();

// A user's number (shown for users without a name) is derived from the id.
constexpr int64_t kUserNumberBase = 100000;
// How long a pair of address and account that signed in stays known.
constexpr int64_t kKnownSignInSeconds = 180 * 86400;
// Order serials travel as the last eight decimal digits of the order prefix.
constexpr size_t kOrderSerialDigits = 8;
constexpr int64_t kMaxOrderSerial = 99999999;

struct StoreSettings {
  std::string db;                      // SQLite file path or postgresql:// URI
  bool fullSync = true;                // SQLite only
  size_t poolSize = 8;                 // database connections at most
  int64_t statementTimeoutMs = 0;      // PostgreSQL: longest statement; 0: the database's own
  int64_t lockTimeoutMs = 0;           // PostgreSQL: longest wait for a lock; 0: the database's own
  int64_t tokenLifetime = 30 * 86400;  // seconds a login token stays valid after its last use
  int64_t listenIdle = 300;            // a listen nobody polled for this long has expired
  int64_t listenMax = 3600;            // no listen lives longer than this
  int64_t orderReuse = 86400;          // an open order younger than this is offered again
  int64_t maxSessionsPerUser = 0;      // the oldest go beyond this; 0: no cap
  int32_t defaultMonthly = 1990;       // prices seeded into a new database, hundredths
  int32_t defaultYearly = 19900;
};

struct NewSession {
  int64_t userId = 0;
  std::string token;  // 32 characters, handed out once and then only kept as a digest
  int32_t mark = 0;   // login mark: the session's number
  int32_t userNumber = 0;
};

struct Membership {
  std::optional<int64_t> start;  // none: never a member
  int64_t end = 0;               // membership runs until this instant
};

struct ListenTicket {
  int64_t id = 0;
  std::string code;  // 8 characters
  std::string tag;   // 18 characters
};

enum class ListenState { Waiting, Confirmed, Expired, Unknown };

struct ListenPoll {
  ListenState state = ListenState::Unknown;
  NewSession session;  // set when Confirmed
};

enum class ConfirmResult { Confirmed, NoListen, NotWaiting, NoUser };

struct Prices {
  int32_t monthly = 0;  // plan 0, hundredths
  int32_t yearly = 0;   // plan 1
};

struct Offer {
  Prices prices;
  int64_t serial = 0;  // 0: no order (unknown user)
  int64_t value = 0;   // random check value, printed in the order number
};

enum class OrderState { Paid = 0, Open = 1, Unknown = 2 };
enum class PayResult { Paid, AlreadyPaid, NoOrder, ValueMismatch, AmountMismatch };

// A payment notification as its provider's adapter verified it.
struct PaymentNotice {
  std::string provider;  // the adapter's name
  std::string noticeId;  // the provider's id of this notification
  int64_t serial = 0;
  int plan = 0;
  int64_t value = 0;   // the order number's check value
  int64_t amount = 0;  // hundredths
  std::string currency;
  std::string txn;  // the provider's transaction id
  bool sandbox = false;
};
// Duplicate: this notification id was taken in before, for the same order
// and amount; nothing changed. Conflict: it was taken in before for another
// order or amount; nothing changed.
enum class NoticeResult { Paid, AlreadyPaid, Duplicate, Conflict, NoOrder, ValueMismatch, AmountMismatch };
const char* NoticeResultName(NoticeResult result);

// A validly signed payment that paid no order here (StoreUnmatched.cpp).
struct UnmatchedPayment {
  int64_t id = 0;
  std::string provider, noticeId, txn, orderNumber;
  int64_t amount = 0;  // hundredths
  std::string currency;
  std::string why;  // no_order, value_mismatch or conflict
  int64_t receivedAt = 0;
  std::optional<int64_t> creditedAt, creditedUser, creditedSerial;
  std::string creditedBy;
};
enum class CreditResult { Credited, AlreadyCredited, NoPayment, NoUser };
const char* CreditResultName(CreditResult result);

struct VersionPair {
  int32_t minimum = 0;
  int32_t latest = 0;
};

struct UserRow {
  int64_t id;
  std::optional<std::string> name;
  std::string inviter;
  int64_t createdAt;
  Membership membership;
};
struct OrderRow {
  int64_t serial, userId, value, createdAt;
  std::optional<int64_t> paidAt, plan, amount;
};
struct ListenRow {
  int64_t id;
  std::string tag;
  int64_t appId, source, createdAt, polledAt, state;
  std::optional<int64_t> userId;
};
struct VersionRow {
  int64_t appId;
  VersionPair versions;
};

// Who made a change, and why: an operator of the console, "admin-cli" for
// the command line, or a payment provider's name.
struct Actor {
  std::string name;
  std::string reason;
};
constexpr const char* kCommandLineActor = "admin-cli";

struct AuditEntry {
  int64_t id = 0;
  int64_t at = 0;
  std::string actor;
  std::string action;
  std::optional<int64_t> userId;
  std::optional<int64_t> orderSerial;
  std::string before, after, reason;
};

enum class OperatorRole { Viewer, Admin };
const char* RoleName(OperatorRole role);
std::optional<OperatorRole> ParseRole(const std::string& text);

struct OperatorRow {
  std::string name;
  std::string pwhash;
  OperatorRole role = OperatorRole::Viewer;
};

struct SessionRow {
  int64_t id, createdAt, expiresAt;
};

// One UTC day of the console's overview.
struct DayFigures {
  int64_t day = 0;  // Unix seconds at 00:00 UTC
  int64_t registrations = 0;
  int64_t signIns = 0;         // sessions opened
  int64_t activeMembers = 0;   // memberships running at the end of the day
  int64_t revenueMonthly = 0;  // hundredths, paid that day
  int64_t revenueYearly = 0;
};

class Store {
public:
  Store(const StoreSettings& settings, Clock clock = SystemClock, Clock jump = SystemClockJump);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int64_t Now() const { return m_clock(); }
  // How far (seconds) the wall clock jumped away from the calendar's time;
  // 0 while in step. Nothing is purged while it is not 0.
  int64_t ClockJump() const { return m_jump(); }
  Database& database() { return *m_db; }

  // ---- accounts and sessions
  // The new user's id, or nothing when the name is taken.
  std::optional<int64_t> CreateUser(const std::string& name, const std::string& inviter, const std::string& pwhash);
  int64_t CreateNamelessUser();
  struct Credentials {
    int64_t userId;
    std::string pwhash;
  };
  std::optional<Credentials> FindCredentials(const std::string& name);
  std::optional<int64_t> FindUserByName(const std::string& name);
  bool UserExists(int64_t userId);
  void ReplacePasswordHash(int64_t userId, const std::string& pwhash);
  NewSession OpenSession(int64_t userId);
  // The membership of the session's user, or nothing when the token does not
  // belong to that user or has expired.
  std::optional<Membership> MembershipByToken(int64_t userId, const std::string& token);
  void CloseSession(int64_t userId, const std::string& token);
  // Pairs of client address key (16 bytes) and account that signed in with
  // the right password within `kKnownSignInSeconds`.
  bool KnownSignIn(int64_t userId, const std::string& addressKey);
  void RememberSignIn(int64_t userId, const std::string& addressKey);

  // ---- QR login
  ListenTicket OpenListen(int32_t appId, int32_t source);
  ListenPoll PollListen(int64_t listenId, const std::string& code);
  // Confirms a waiting listen for an existing user, or (userId empty) for a
  // new user without a name, created in the same transaction.
  ConfirmResult ConfirmListen(int64_t listenId, std::optional<int64_t> userId, int64_t* confirmedUser = nullptr);
  std::optional<int64_t> FindListenByTag(const std::string& tag);
  // What a phone that scanned the code sees of a listen, without touching
  // it: Waiting while it can be confirmed, Expired once it ended (expired,
  // confirmed or handed out), Unknown when the id, tag and code do not all
  // belong to one listen. `appId` is set when it is not Unknown.
  ListenState InspectListen(const std::string& tag, int64_t listenId, const std::string& code, int64_t* appId);

  // ---- payment
  Offer OfferFor(int64_t userId);
  OrderState OrderStateOf(int64_t serial);
  // Marks an open order paid and extends its user's membership by the plan
  // (0: one month, 1: one year), both in one transaction, so an order
  // extends a membership exactly once.
  PayResult PayOrder(int64_t serial, int plan, std::optional<int64_t> expectedValue = std::nullopt);
  // Takes in a provider's notification: records its id, then pays the order
  // as PayOrder does when the amount is the plan's price, all in one
  // transaction. A refused notification leaves no trace, so the provider
  // may send a corrected one under the same id.
  NoticeResult PayByNotice(const PaymentNotice& notice);
  // What the pay page shows of an order; nothing for an unknown one.
  struct OrderView {
    int64_t value = 0;
    bool paid = false;
    bool offered = false;  // unpaid and still handed out (within the reuse period, at least an hour)
  };
  std::optional<OrderView> FindOrder(int64_t serial);
  // The paid order's sandbox mark; nothing for an unknown order.
  std::optional<bool> OrderSandbox(int64_t serial);
  // The order's pay page led its buyer to a provider's checkout: the order
  // is kept, unpaid as it may be, at least `windowSeconds` from now, while
  // that provider may still report the payment.
  void NoteCheckout(int64_t serial, int64_t windowSeconds);
  Prices GetPrices();
  void SetPrices(const Prices& prices);

  // ---- versions
  VersionPair VersionFor(int32_t appId);
  void SetVersion(int32_t appId, const VersionPair& versions);

  // ---- operator views and housekeeping
  std::vector<UserRow> ListUsers();
  std::vector<OrderRow> ListOrders(bool openOnly);
  std::vector<ListenRow> ListListens();
  std::vector<VersionRow> ListVersions();
  std::vector<int64_t> WaitingListensOlderThan(int64_t seconds);
  std::vector<int64_t> OpenOrdersOlderThan(int64_t seconds);
  // Deletes expired sessions, listens that ended more than a day ago and
  // sign-in pairs no longer known; nothing while the clock jumped.
  int Purge();

  // ---- the console's operators and the audit log (StoreConsole.cpp). Every
  // change below writes its audit row in the same transaction.
  // False when the name is taken.
  bool AddOperator(const std::string& name, const std::string& pwhash, OperatorRole role, const Actor& actor);
  // False when there is no such operator.
  bool RemoveOperator(const std::string& name, const Actor& actor);
  std::optional<OperatorRow> FindOperator(const std::string& name);
  void Audit(const AuditEntry& entry);
  // The newest entries first; either filter may be left out.
  std::vector<AuditEntry> SearchAudit(std::optional<int64_t> userId, std::optional<int64_t> orderSerial, size_t limit);
  std::optional<UserRow> FindUser(int64_t userId);
  std::vector<OrderRow> OrdersOf(int64_t userId);
  std::vector<SessionRow> SessionsOf(int64_t userId);
  // Extends a running membership from its end, a lapsed one from now; the
  // new membership, or nothing when there is no such user.
  std::optional<Membership> ExtendMembership(int64_t userId, int64_t days, const Actor& actor);
  // Ends every session of the user; how many there were.
  int64_t EndSessions(int64_t userId, const Actor& actor);
  // PayOrder, recorded for `actor`.
  PayResult PayOrderAs(int64_t serial, int plan, std::optional<int64_t> expectedValue, const Actor& actor);
  void SetPricesAs(const Prices& prices, const Actor& actor);
  void SetVersionAs(int32_t appId, const VersionPair& versions, const Actor& actor);
  // `days` UTC days ending with today's.
  std::vector<DayFigures> DailyFigures(int days);

  // ---- payments that matched no order (StoreUnmatched.cpp)
  // Records one, with its audit row; a second delivery of the same
  // notification (provider, id, order number and amount) adds nothing.
  // True when it was new.
  bool RecordUnmatched(const UnmatchedPayment& payment);
  // The newest first.
  std::vector<UnmatchedPayment> ListUnmatched(size_t limit);
  // Credits the payment to a user through the pay-once rule: a new order of
  // the user, paid at once for `plan`, the payment marked credited and an
  // audit row, in one transaction. A payment is credited once, from any
  // instance.
  CreditResult CreditUnmatched(int64_t id, int64_t userId, int plan, const Actor& actor,
                               int64_t* creditedSerial = nullptr);

  // ---- bounds on rows that anyone can create (StorePurge.cpp)
  // Deletes listens that ended (expired or handed out their login) more
  // than `keepSeconds` ago.
  int PurgeEndedListens(int64_t keepSeconds);
  // Deletes unpaid orders that have not been offered for `keepSeconds`,
  // and whose checkout's payment window (if one was started) has closed.
  int PurgeStaleOrders(int64_t keepSeconds);
  int64_t CountListens();
  // Deletes up to `count` of the oldest waiting listens that were never
  // polled (a client that means it polls within seconds); how many went.
  int EvictUnpolledListens(int count);

private:
  NewSession InsertSession(Connection& c, int64_t userId);
  // The pay-once rule, inside the caller's transaction.
  PayResult PayLocked(Connection& c, int64_t serial, int plan, std::optional<int64_t> expectedValue,
                      std::optional<int64_t> expectedAmount, bool sandbox);
  static void AuditIn(Connection& c, const AuditEntry& entry);
  static std::optional<Membership> MembershipOf(Connection& c, int64_t userId, bool forUpdate = false);
  bool ListenAlive(int64_t createdAt, int64_t polledAt, int64_t now) const;

  StoreSettings m_settings;
  Clock m_clock;
  Clock m_jump;
  std::unique_ptr<Database> m_db;
};

}  // namespace vsrv
