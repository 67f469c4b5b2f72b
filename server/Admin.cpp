/*
 * Runs the administrator's command-line commands against the database named by the configuration.
 * RunAdmin picks the command: backup runs alone, without a Store, and every other command opens
 * one Store and passes through AdminCommands::Run to a single method. Each method first checks its
 * arguments with SplitArgs or a plain count, then calls the Store and prints tab-separated rows or
 * one line of result. The exit status is 0 on success, 1 when the database refuses the change and
 * 2 for bad usage or an exception. The parsers below turn typed text into the integers the Store
 * keeps, and the formatters turn them back.
 */
#include "server/Admin.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>

#include "server/AccountService.h"
#include "server/Backup.h"
#include "server/DatabaseCopy.h"
#include "server/Secrets.h"
#include "server/Server.h"
#include "server/Store.h"
#include "server/TextRules.h"

namespace vsrv {

namespace {

// Ids are capped at INT32_MAX by default; callers pass a larger cap where their numbers need it,
// as the order serial does.
std::optional<int64_t> ParseId(const std::string& text, int64_t max = INT32_MAX) { return ParseDigits(text, max); }

// Prints seconds since the epoch as UTC, for example 0 as 1970-01-01T00:00:00Z, and "-" when there
// is no value. The string is cut to the length strftime reports.
std::string Time(std::optional<int64_t> seconds) {
  if (!seconds) return "-";
  time_t t = static_cast<time_t>(*seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &utc));
}

// Names are the client's code-page bytes; show anything unprintable as \xNN.
std::string Printable(const std::string& bytes) {
  // The backslash is escaped as well, so that a name holding "\x41" prints as \x5Cx41 and cannot
  // be mistaken for an escaped byte.
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Splits hundredths of a currency unit into units and two decimals: 1990 prints as 19.90 and 5 as
// 0.05.
std::string Amount(int64_t hundredths) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return buf;
}

// Command arguments split into bare words in order and options by name; the map keeps one value
// per option.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--open" -> ""
};

// Anything starting with "--" must appear in `withValue` or `switches`, or the whole split fails
// with `error` set. A value option takes the next argument as it is, even if that starts with
// "--". A repeated option keeps its last value, because the map overwrites it.
bool SplitArgs(const std::vector<std::string>& in, const std::vector<std::string>& withValue,
               const std::vector<std::string>& switches, Args* out, std::string* error) {
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& a = in[i];
    if (a.rfind("--", 0) != 0) {
      out->positional.push_back(a);
      continue;
    }
    bool takesValue = false, known = false;
    // Both lists are scanned in full. A name in both lists is treated as a value option, since
    // that branch is tested first.
    for (const auto& w : withValue) takesValue = takesValue || a == w;
    for (const auto& s : switches) known = known || a == s;
    if (takesValue) {
      if (i + 1 >= in.size()) {
        *error = a + " needs a value";
        return false;
      }
      out->options[a] = in[++i];
    } else if (known) {
      out->options[a] = "";
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// Holds references to the configuration, the open Store and the three streams. None of them is
// owned, so each must outlive the object.
class AdminCommands {
public:
  AdminCommands(const ServerConfig& config, Store& store, std::istream& in, std::ostream& out, std::ostream& err)
      : m_config(config), m_store(store), m_in(in), m_out(out), m_err(err) {}

  // Each command gets the arguments that follow its name. An unknown name prints the help and
  // exits with 2.
  int Run(const std::string& command, const std::vector<std::string>& rest) {
    if (command == "users") return Users(rest);
    if (command == "orders") return Orders(rest);
    if (command == "listens") return Listens(rest);
    if (command == "versions") return Versions(rest);
    if (command == "prices") return ShowPrices(rest);
    if (command == "confirm") return Confirm(rest);
    if (command == "pay") return Pay(rest);
    if (command == "set-prices") return SetPrices(rest);
    if (command == "set-version") return SetVersion(rest);
    if (command == "copy-from") return CopyFrom(rest);
    if (command == "add-operator") return AddOperator(rest);
    if (command == "remove-operator") return RemoveOperator(rest);
    return Usage("unknown command '" + command + "'");
  }

  // Bad usage exits with 2 and prints the full help, while Refused exits with 1 and prints only
  // the reason.
  int Usage(const std::string& why) {
    m_err << "vomsa-server admin: " << why << "\n" << AdminHelp();
    return 2;
  }

private:
  int Refused(const std::string& why) {
    m_err << "vomsa-server admin: " << why << "\n";
    return 1;
  }

  int NoArgs(const std::vector<std::string>& rest) {
    return rest.empty() ? 0 : Usage("unexpected argument '" + rest.front() + "'");
  }

  int Users(const std::vector<std::string>& rest) {
    if (int rc = NoArgs(rest)) return rc;
    int64_t now = m_store.Now();
    m_out << "id\tnumber\tname\tinviter\tcreated\tmember_since\tmember_until\tseconds_left\n";
    for (const auto& u : m_store.ListUsers()) {
      // An expired or absent membership shows 0 seconds left instead of a negative count.
      int64_t left = u.membership.end > now ? u.membership.end - now : 0;
      // The number column is the id shifted by kUserNumberBase, the same number Confirm prints.
      m_out << u.id << '\t' << kUserNumberBase + u.id << '\t' << (u.name ? Printable(*u.name) : "-") << '\t'
            << (u.inviter.empty() ? "-" : Printable(u.inviter)) << '\t' << Time(u.createdAt) << '\t'
            << Time(u.membership.start) << '\t' << (u.membership.end ? Time(u.membership.end) : "-") << '\t' << left
            << '\n';
    }
    return 0;
  }

  int Orders(const std::vector<std::string>& rest) {
    Args args;
    std::string error;
    if (!SplitArgs(rest, {}, {"--open"}, &args, &error)) return Usage(error);
    if (!args.positional.empty()) return Usage("unexpected argument '" + args.positional.front() + "'");
    m_out << "serial\tuser\tmonthly_order\tyearly_order\tcreated\tpaid\tplan\tamount\n";
    // With --open the Store is asked for unpaid orders only.
    for (const auto& o : m_store.ListOrders(args.options.count("--open") > 0)) {
      std::string prefix = AccountService::OrderPrefix(m_config.orderHead, o.serial);
      char hex[24];
      // The order numbers are built as OrderPrefix, then M or Y for the plan, then the value in
      // upper-case hexadecimal, the form ParseOrderNumber reads back. For a head of "VM", serial
      // 42 and value 31 this gives VM00000042M1F and VM00000042Y1F.
      std::snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(o.value));
      m_out << o.serial << '\t' << o.userId << '\t' << prefix << 'M' << hex << '\t' << prefix << 'Y' << hex << '\t'
            << Time(o.createdAt) << '\t' << Time(o.paidAt) << '\t' << (o.plan ? std::to_string(*o.plan) : "-") << '\t'
            << (o.amount ? Amount(*o.amount) : "-") << '\n';
    }
    return 0;
  }

  int Listens(const std::vector<std::string>& rest) {
    if (int rc = NoArgs(rest)) return rc;
    // Stored states 0 to 2 index this table; any other value prints as "?".
    static const char* kStates[] = {"waiting", "confirmed", "delivered"};
    int64_t now = m_store.Now();
    m_out << "id\ttag\tapp_id\tsource\tcreated\tlast_poll\tstate\tuser\n";
    for (const auto& l : m_store.ListListens()) {
      // A listen is alive only while it is younger than qrMaxSeconds and was polled within
      // qrIdleSeconds.
      bool alive = now - l.createdAt < m_config.qrMaxSeconds && now - l.polledAt < m_config.qrIdleSeconds;
      std::string state = l.state >= 0 && l.state <= 2 ? kStates[l.state] : "?";
      // Every state except delivered (2) shows as expired once the listen is no longer alive, "?"
      // included.
      if (l.state != 2 && !alive) state = "expired";
      m_out << l.id << '\t' << l.tag << '\t' << l.appId << '\t' << l.source << '\t' << Time(l.createdAt) << '\t'
            << Time(l.polledAt) << '\t' << state << '\t' << (l.userId ? std::to_string(*l.userId) : "-") << '\n';
    }
    return 0;
  }

  int Versions(const std::vector<std::string>& rest) {
    if (int rc = NoArgs(rest)) return rc;
    m_out << "app_id\tminimum\tlatest\n";
    for (const auto& v : m_store.ListVersions()) {
      m_out << v.appId << '\t' << FormatVersion(v.versions.minimum) << '\t' << FormatVersion(v.versions.latest) << '\n';
    }
    return 0;
  }

  int ShowPrices(const std::vector<std::string>& rest) {
    if (int rc = NoArgs(rest)) return rc;
    Prices p = m_store.GetPrices();
    m_out << "monthly\t" << Amount(p.monthly) << "\nyearly\t" << Amount(p.yearly) << '\n';
    return 0;
  }

  int Confirm(const std::vector<std::string>& rest) {
    Args args;
    std::string error;
    if (!SplitArgs(rest, {"--user", "--user-id"}, {"--new"}, &args, &error)) return Usage(error);
    if (args.positional.size() != 1) return Usage("confirm wants one listen id or tag");
    // Since the map holds one entry per name, this requires exactly one of the three options. A
    // repeated --user counts once, and its last value is used.
    if (args.options.size() != 1) return Usage("confirm wants exactly one of --user NAME, --user-id ID, --new");
    const std::string& which = args.positional.front();
    // Text that parses as a number is taken as a listen id; only other text is looked up as a tag.
    std::optional<int64_t> listenId = ParseId(which);
    if (!listenId) listenId = m_store.FindListenByTag(which);
    if (!listenId) return Refused("no listen '" + which + "'");

    // With --new, userId stays empty, and the Store gets no user to confirm for. It reports the
    // user it confirmed for through `confirmed`.
    std::optional<int64_t> userId;
    if (args.options.count("--user")) {
      userId = m_store.FindUserByName(args.options["--user"]);
      if (!userId) return Refused("no user named '" + args.options["--user"] + "'");
    } else if (args.options.count("--user-id")) {
      userId = ParseId(args.options["--user-id"]);
      if (!userId) return Usage("--user-id wants a number");
    }
    int64_t confirmed = 0;
    switch (m_store.ConfirmListen(*listenId, userId, &confirmed)) {
      // The audit entry is written inside its own block, and then control continues to the same
      // success message.
      case ConfirmResult::Confirmed: {
        AuditEntry e;
        e.actor = kCommandLineActor;
        e.action = "confirm_listen";
        e.userId = confirmed;
        e.before = "listen=" + std::to_string(*listenId) + " waiting";
        e.after = "listen=" + std::to_string(*listenId) + " confirmed";
        m_store.Audit(e);
      }
        m_out << "listen " << *listenId << " confirmed for user " << confirmed << " (number "
              << kUserNumberBase + confirmed << ")\n";
        return 0;
      case ConfirmResult::NoListen:
        return Refused("no listen " + std::to_string(*listenId));
      case ConfirmResult::NotWaiting:
        return Refused("listen " + std::to_string(*listenId) + " is not waiting");
      case ConfirmResult::NoUser:
        return Refused("no user " + std::to_string(*userId));
    }
    // Reached only for a result the switch does not name.
    return 1;
  }

  int Pay(const std::vector<std::string>& rest) {
    Args args;
    std::string error;
    if (!SplitArgs(rest, {"--plan"}, {}, &args, &error)) return Usage(error);
    if (args.positional.size() != 1) return Usage("pay wants one order serial or order number");
    // A bare serial carries no plan; a full order number brings its plan letter and its value.
    auto order = ParseOrderNumber(args.positional.front());
    if (!order) return Usage("'" + args.positional.front() + "' is neither an order serial nor an order number");
    std::optional<int> plan = order->plan;
    if (args.options.count("--plan")) {
      const std::string& p = args.options["--plan"];
      if (p != "0" && p != "1") return Usage("--plan wants 0 (monthly) or 1 (yearly)");
      int given = p == "1" ? 1 : 0;
      // Given both ways, the plan must agree: "VM00000042Y1F --plan 0" is refused, and "--plan 1"
      // is accepted.
      if (plan && *plan != given) return Usage("--plan contradicts the order number's plan letter");
      plan = given;
    }
    if (!plan) return Usage("pay needs --plan 0|1 with a bare serial");
    // The Store gets the serial, the plan and the value, so a typed order number whose value
    // differs from the stored one comes back as ValueMismatch.
    switch (m_store.PayOrderAs(order->serial, *plan, order->value, Actor{kCommandLineActor, ""})) {
      case PayResult::Paid:
        m_out << "order " << order->serial << " paid, plan " << *plan << (*plan ? " (yearly)" : " (monthly)") << "\n";
        return 0;
      case PayResult::AlreadyPaid:
        return Refused("order " + std::to_string(order->serial) + " is already paid");
      case PayResult::NoOrder:
        return Refused("no order " + std::to_string(order->serial));
      case PayResult::ValueMismatch:
        return Refused("the order number does not match order " + std::to_string(order->serial));
      case PayResult::AmountMismatch:  // no amount is given here
        break;
    }
    // Reached for AmountMismatch and for any result the switch does not name.
    return 1;
  }

  int SetPrices(const std::vector<std::string>& rest) {
    if (rest.size() != 2) return Usage("set-prices wants MONTHLY YEARLY");
    auto monthly = ParseAmount(rest[0]);
    auto yearly = ParseAmount(rest[1]);
    // ParseAmount returns hundredths, so "19.90" and "199" arrive as 1990 and 19900.
    if (!monthly || !yearly) return Usage("prices are amounts like 19.90 (at most two decimals)");
    m_store.SetPricesAs({*monthly, *yearly}, Actor{kCommandLineActor, ""});
    m_out << "monthly " << Amount(*monthly) << ", yearly " << Amount(*yearly) << "\n";
    return 0;
  }

  int SetVersion(const std::vector<std::string>& rest) {
    if (rest.size() != 3) return Usage("set-version wants APP_ID MIN LATEST");
    auto appId = ParseAppId(rest[0]);
    auto minimum = ParseVersion(rest[1]);
    auto latest = ParseVersion(rest[2]);
    if (!appId) return Usage("APP_ID wants a number");
    // Each version is packed into one int32 by ParseVersion, and both are stored as one pair.
    if (!minimum || !latest) return Usage("versions are MAJOR.MINOR, each 0 to 32767 / 65535");
    m_store.SetVersionAs(*appId, {*minimum, *latest}, Actor{kCommandLineActor, ""});
    m_out << "app " << *appId << ": minimum " << FormatVersion(*minimum) << ", latest " << FormatVersion(*latest)
          << "\n";
    return 0;
  }

  int CopyFrom(const std::vector<std::string>& rest) {
    if (rest.size() != 1) return Usage("copy-from wants one source database (a file or a postgresql:// URI)");
    const std::string& from = rest.front();
    // Only the exact text is compared, so a different spelling of the same file passes this check.
    if (from == m_config.db) return Usage("the source is the database itself");
    // Opening a missing file would create an empty database and copy nothing.
    if (!IsPostgresUri(from) && !std::filesystem::is_regular_file(from)) {
      m_err << "vomsa-server admin: no database file '" << from << "'\n";
      return 2;
    }
    StoreSettings settings = StoreSettingsFor(m_config);
    settings.db = from;
    // The source is only read here, so one connection serves.
    settings.poolSize = 1;
    Store source(settings);
    CopyCounts n;
    // The copy refuses a target that already holds data. In that case nothing is audited and no
    // counts are printed.
    if (CopyDatabase(source.database(), m_store.database(), &n) == CopyResult::TargetNotEmpty) {
      return Refused(m_store.database().displayName() + " already holds data; copy only into a new database");
    }
    AuditEntry e;
    e.actor = kCommandLineActor;
    e.action = "copy_from";
    e.after = source.database().displayName();
    m_store.Audit(e);
    m_out << "copied " << n.users << " users, " << n.sessions << " sessions, " << n.listens << " listens, " << n.orders
          << " orders, " << n.versions << " versions and the prices from " << source.database().displayName()
          << " into " << m_store.database().displayName() << "\n";
    return 0;
  }

  int AddOperator(const std::vector<std::string>& rest) {
    Args args;
    std::string error;
    if (!SplitArgs(rest, {"--role"}, {}, &args, &error)) return Usage(error);
    if (args.positional.size() != 1) return Usage("add-operator wants one NAME");
    const std::string& name = args.positional.front();
    if (!ValidOperatorName(name)) return Usage("operator names are 1 to 32 of A-Z a-z 0-9 . _ -");
    // Without --role the operator is a viewer.
    auto role = ParseRole(args.options.count("--role") ? args.options["--role"] : "viewer");
    if (!role) return Usage("--role wants viewer or admin");
    // One line from standard input, so that the password is on no command line.
    std::string password;
    if (!std::getline(m_in, password)) return Usage("add-operator reads the password from standard input");
    // Drops the carriage return of a CRLF line, so that a password piped from such a file matches
    // what was typed.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!ValidOperatorPassword(password))
      return Usage("the password must be 10 to 256 bytes without control characters");
    // The same argon2 cost settings as the server's own hashing, from the configuration.
    PwHashCost cost;
    cost.ops = static_cast<unsigned long long>(m_config.pwhashOps);
    cost.memKib = static_cast<size_t>(m_config.pwhashMemKib);
    std::string hash = HashPassword(password, cost);
    // HashPassword reports failure with an empty string, as the message says, out of memory.
    if (hash.empty()) return Refused("cannot hash the password (out of memory)");
    // AddOperator returns false when the name is taken, and the existing operator is left
    // unchanged.
    if (!m_store.AddOperator(name, hash, *role, Actor{kCommandLineActor, ""}))
      return Refused("there is an operator named '" + name + "' already");
    m_out << "operator " << name << " added (" << RoleName(*role) << ")\n";
    return 0;
  }

  int RemoveOperator(const std::vector<std::string>& rest) {
    if (rest.size() != 1) return Usage("remove-operator wants one NAME");
    // RemoveOperator returns false when no operator has that name.
    if (!m_store.RemoveOperator(rest.front(), Actor{kCommandLineActor, ""}))
      return Refused("no operator named '" + rest.front() + "'");
    m_out << "operator " << rest.front() << " removed\n";
    return 0;
  }

  const ServerConfig& m_config;
  Store& m_store;
  std::istream& m_in;
  std::ostream& m_out;
  std::ostream& m_err;
};

// Before any Store is opened: it needs no schema work, and a PostgreSQL
// database is not reached at all.
int Backup(const ServerConfig& config, const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
  // These mirror AdminCommands::Usage and Refused, which do not exist yet at this point: usage
  // exits with 2 and the help text, a refusal with 1.
  auto usage = [&](const std::string& why) {
    err << "vomsa-server admin: " << why << "\n" << AdminHelp();
    return 2;
  };
  auto refused = [&](const std::string& why) {
    err << "vomsa-server admin: " << why << "\n";
    return 1;
  };
  Args args;
  std::string error;
  if (!SplitArgs(rest, {}, {"--force"}, &args, &error)) return usage(error);
  if (args.positional.size() != 1) return usage("backup wants one FILE to write the copy to");
  const std::string& file = args.positional.front();
  // Only SQLite files are copied; a PostgreSQL database is refused before any connection, and its
  // name is redacted in the message.
  if (IsPostgresUri(config.db)) {
    return refused("backup copies SQLite files; " + RedactDbName(config.db) +
                   " is PostgreSQL: back it up with pg_dump -Fc (see server/README.md)");
  }
  // Checked first, so that a missing database is reported as such rather than backing up nothing.
  if (!std::filesystem::is_regular_file(config.db)) {
    err << "vomsa-server admin: no database file '" << config.db << "'\n";
    return 2;
  }
  BackupCounts n;
  // BackupSqlite does the copy; with --force an existing target may be replaced. The counts and
  // page total come back through `n`.
  switch (BackupSqlite(config.db, file, args.options.count("--force") > 0, &n)) {
    case BackupResult::Copied:
      out << "copied " << config.db << " into " << file << ": " << n.users << " users, " << n.sessions << " sessions, "
          << n.orders << " orders (" << n.pages << " pages, integrity ok)\n";
      return 0;
    case BackupResult::TargetExists:
      return refused(file + " exists; give --force to replace it");
    case BackupResult::TargetInUse:
      return refused(file +
                     " has a -wal or -shm file beside it, so a server may have it open; stop it or "
                     "remove them");
    case BackupResult::SameFile:
      return refused(file + " is the database itself");
  }
  // Reached only for a result the switch does not name.
  return 1;
}

}  // namespace

// Reads at most 7 digits of units and at most two decimals, padding one decimal to two. "19.9"
// gives 19*100 + 90 = 1990, so the largest amount, 9999999.99, still fits an int32. A trailing
// dot, as in "19.", is refused.
std::optional<int32_t> ParseAmount(const std::string& text) {
  size_t dot = text.find('.');
  std::string units = text.substr(0, dot);
  std::string cents = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (units.empty() || units.size() > 7 || cents.size() > 2 || (dot != std::string::npos && cents.empty()))
    return std::nullopt;
  auto u = ParseId(units);
  while (cents.size() < 2) cents += '0';
  auto c = ParseId(cents);
  if (!u || !c) return std::nullopt;
  return static_cast<int32_t>(*u * 100 + *c);
}

std::optional<int32_t> ParseAppId(const std::string& text) {
  auto id = ParseId(text);
  if (!id) return std::nullopt;
  return static_cast<int32_t>(*id);
}

// 1 to 32 characters, ASCII letters, digits, dot, underscore and hyphen only.
bool ValidOperatorName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Checks bytes: any byte of 0x80 or above passes, so UTF-8 text counts by its encoded length.
bool ValidOperatorPassword(const std::string& password) {
  if (password.size() < 10 || password.size() > 256) return false;
  for (unsigned char c : password) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// MAJOR is the high 16 bits and MINOR the low 16: "2.5" gives 2 << 16 | 5 = 131077. Capping MAJOR
// at 32767 keeps the packed value non-negative.
std::optional<int32_t> ParseVersion(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  auto major = ParseId(text.substr(0, dot), 32767);  // the version is compared as a signed int
  auto minor = ParseId(text.substr(dot + 1), 65535);
  if (!major || !minor) return std::nullopt;
  return static_cast<int32_t>((*major << 16) | *minor);
}

// The reverse of ParseVersion: 131077 prints as 2.5.
std::string FormatVersion(int32_t version) {
  uint32_t v = static_cast<uint32_t>(version);
  return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
}

std::optional<OrderNumber> ParseOrderNumber(const std::string& text) {
  OrderNumber order;
  // Plain digits within kMaxOrderSerial are a bare serial, with no plan and no value.
  if (auto serial = ParseId(text, kMaxOrderSerial)) {
    order.serial = *serial;
    return order;
  }
  // PREFIX (ending in 8 digits), the plan letter, the value in upper-case
  // hexadecimal: neither letter is a hexadecimal digit, so the last M or Y
  // splits the number.
  size_t letter = text.find_last_of("MY");
  // The letter needs enough characters before it to hold the serial digits, and it must be
  // followed by 1 to 16 hexadecimal digits, so the value fits in 64 bits.
  if (letter == std::string::npos || letter < kOrderSerialDigits || letter + 1 >= text.size() ||
      text.size() - letter - 1 > 16)
    return std::nullopt;
  auto serial = ParseId(text.substr(letter - kOrderSerialDigits, kOrderSerialDigits), kMaxOrderSerial);
  if (!serial) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = letter + 1; i < text.size(); ++i) {
    char c = text[i];
    // Only upper-case hexadecimal is accepted, the case the orders listing prints.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  order.serial = *serial;
  order.plan = text[letter] == 'Y' ? 1 : 0;
  order.value = static_cast<int64_t>(value);
  return order;
}

std::string AdminHelp() {
  return "usage: vomsa-server [--config FILE] [--db FILE|URI] admin COMMAND\n"
         "\n"
         "  users                         list users (id, number, name, membership)\n"
         "  orders [--open]               list payment orders (only unpaid ones with --open)\n"
         "  listens                       list QR-login listens\n"
         "  versions                      list versions per application id\n"
         "  prices                        show the two prices\n"
         "  confirm LISTEN (--user NAME | --user-id ID | --new)\n"
         "                                confirm a QR-login listen (id or tag) for a user,\n"
         "                                or for a new user without a name\n"
         "  pay ORDER [--plan 0|1]        mark an order paid and extend its user's membership\n"
         "                                (plan 0: one month, 1: one year); ORDER is a serial\n"
         "                                (needs --plan) or an order number like VM00000042Y1F\n"
         "                                (plan from its letter)\n"
         "  set-prices MONTHLY YEARLY     prices in currency units, e.g. 19.90 199.00\n"
         "  set-version APP_ID MIN LATEST versions as MAJOR.MINOR, e.g. 2.5 2.6\n"
         "  copy-from SOURCE              copy everything from SOURCE (an SQLite file or a\n"
         "                                postgresql:// URI) into the database of --db, which\n"
         "                                must hold no data yet; stop the servers of SOURCE first\n"
         "  backup FILE [--force]         a consistent copy of the SQLite database of --db into\n"
         "                                FILE (mode 0600), also while servers run; an existing\n"
         "                                FILE is replaced only with --force; for PostgreSQL use\n"
         "                                pg_dump (see server/README.md)\n"
         "  add-operator NAME [--role viewer|admin]\n"
         "                                add an operator of the web console (default role viewer);\n"
         "                                reads the password (10 to 256 bytes) from standard input\n"
         "  remove-operator NAME          remove an operator of the web console\n"
         "\n"
         "Every command that changes data is recorded in the audit log as admin-cli.\n";
}

int RunAdmin(const ServerConfig& config, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::istream& in) {
  // With no arguments the help goes to the error stream with status 2; when asked for, it goes to
  // standard output with status 0.
  if (args.empty() || args.front() == "help" || args.front() == "--help") {
    (args.empty() ? err : out) << AdminHelp();
    return args.empty() ? 2 : 0;
  }
  try {
    // Handled before the Store is opened, so the backup does no schema work on the database it
    // copies.
    if (args.front() == "backup")
      return Backup(config, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    Store store(StoreSettingsFor(config));
    AdminCommands commands(config, store, in, out, err);
    return commands.Run(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const std::exception& e) {
    err << "vomsa-server admin: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace vsrv
