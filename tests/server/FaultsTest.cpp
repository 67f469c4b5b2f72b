// The server under faults of its host: a log that cannot be written for a
// while (a full disk, then space again), wall-clock jumps under a running
// server (libfaketime), and the two parts that carry the fixes on their
// own: the calendar clock and the log's handling of refused writes and
// request-rate lines.

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Harness.h"
#include "server/Calendar.h"
#include "server/CalendarClock.h"
#include "server/Log.h"
#include "server/LogRepeats.h"

using namespace vtest;

namespace {

constexpr int64_t kDay = 86400;

// ---- the calendar clock on clocks of the test's

TEST(CalendarClockTest, FollowsTheWallClockInStepAndHoldsThroughAJump) {
  const int64_t start = 1700000000000;  // ms
  int64_t wall = start, up = 5000;
  vsrv::CalendarClock clock([&] { return wall; }, [&] { return up; });
  struct Step {
    const char* what;
    int64_t elapsedMs;  // on both clocks
    int64_t stepMs;     // the wall clock set forward or back
    int64_t jump;       // seconds the wall clock then stands off
    int64_t calendar;   // seconds after start
  } steps[] = {
      {"both run", 60000, 0, 0, 60},
      {"an NTP step within the tolerance is followed", 0, 120000, 0, 180},
      {"+40 days: held", 1000, 40 * kDay * 1000, 40 * kDay, 181},
      {"still held, time goes on", 9000, 0, 40 * kDay, 190},
      {"back: followed again", 0, -40 * kDay * 1000, 0, 190},
      {"-2 days: held", 10000, -2 * kDay * 1000, -2 * kDay, 200},
      {"back again", 0, 2 * kDay * 1000, 0, 200},
      {"a suspend counts on both clocks", 3600000, 0, 0, 3800},
      {"a step just within the tolerance", 0, (vsrv::kClockJumpSeconds - 10) * 1000, 0,
       3800 + vsrv::kClockJumpSeconds - 10},
      {"a step just past it", 0, (vsrv::kClockJumpSeconds + 10) * 1000, vsrv::kClockJumpSeconds + 10,
       3800 + vsrv::kClockJumpSeconds - 10},
  };
  for (const Step& s : steps) {
    wall += s.elapsedMs + s.stepMs;
    up += s.elapsedMs;
    EXPECT_EQ(clock.Jump(), s.jump) << s.what;
    EXPECT_EQ(clock.Now(), start / 1000 + s.calendar) << s.what;
  }
}

// ---- orders a buyer went to a checkout for

TEST(CheckoutWindowTest, AnOrderStaysUntilItsProvidersPaymentWindowHasClosed) {
  TempDir dir;
  vsrv::StoreSettings settings;
  settings.db = dir.File("orders.db");
  settings.orderReuse = kDay;
  int64_t now = 1700000000;
  vsrv::Store store(
      settings, [&] { return now; }, [] { return int64_t{0}; });
  int64_t user = store.CreateNamelessUser();
  int64_t checkedOut = store.OfferFor(user).serial;
  store.NoteCheckout(checkedOut, 35 * kDay);
  store.NoteCheckout(checkedOut, kDay);  // a shorter window never shortens a longer one
  now += 2 * kDay;
  int64_t plain = store.OfferFor(user).serial;
  ASSERT_NE(plain, checkedOut);
  auto open = [&] {
    std::vector<int64_t> serials;
    for (const auto& o : store.ListOrders(true)) serials.push_back(o.serial);
    return serials;
  };
  struct {
    int64_t at;  // days after the first order
    std::vector<int64_t> left;
  } cases[] = {
      {9, {checkedOut, plain}},  // both within reuse + keep
      {12, {checkedOut}},        // the plain one is gone, the checkout's window is open
      {34, {checkedOut}},
      {36, {}},  // the window closed
  };
  for (const auto& c : cases) {
    now = 1700000000 + c.at * kDay;
    store.PurgeStaleOrders(7 * kDay);
    EXPECT_EQ(open(), c.left) << "day " << c.at;
  }
}

TEST(CheckoutWindowTest, NothingIsPurgedWhileTheClockStandsOff) {
  TempDir dir;
  vsrv::StoreSettings settings;
  settings.db = dir.File("jump.db");
  int64_t now = 1700000000, jump = 40 * kDay;
  vsrv::Store store(
      settings, [&] { return now + jump; }, [&] { return jump; });
  int64_t user = store.CreateNamelessUser();
  store.OfferFor(user);
  store.OpenSession(user);
  EXPECT_EQ(store.Purge() + store.PurgeStaleOrders(0) + store.PurgeEndedListens(0), 0);
  EXPECT_EQ(store.ListOrders(true).size(), 1u);
  EXPECT_EQ(store.SessionsOf(user).size(), 1u);
  jump = 0;
  now += 80 * kDay;  // a clock in step that truly moved on: the purge runs
  EXPECT_GE(store.Purge() + store.PurgeStaleOrders(0), 2);
}

// ---- the log on its own

// A stream that refuses every write while `full` is set, as a full disk does.
class FullableText : public std::streambuf {
public:
  bool full = false;
  std::string text;

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (full) return 0;
    text.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (full) return traits_type::eof();
    if (c != traits_type::eof()) text += static_cast<char>(c);
    return c;
  }
};

TEST(LoggerTest, CountsRefusedLinesAndReportsThemOnceWritingWorksAgain) {
  FullableText buffer;
  std::ostream out(&buffer);
  vsrv::Logger log(out, vsrv::LogLevel::Info);
  vsrv::LogLine(log, vsrv::LogLevel::Info, "before");
  buffer.full = true;
  for (int i = 0; i < 5; ++i) vsrv::LogLine(log, vsrv::LogLevel::Info, "lost").Int("i", i);
  EXPECT_EQ(log.LostLines(), 5);
  buffer.full = false;
  vsrv::LogLine(log, vsrv::LogLevel::Info, "after");
  EXPECT_EQ(log.LostLines(), 0);
  std::istringstream lines(buffer.text);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) all.push_back(line);
  }
  ASSERT_EQ(all.size(), 3u) << buffer.text;
  EXPECT_NE(all[0].find("\"event\":\"before\""), std::string::npos);
  EXPECT_NE(all[1].find("\"event\":\"log_lines_lost\""), std::string::npos);
  EXPECT_NE(all[1].find("\"count\":5"), std::string::npos);
  EXPECT_NE(all[1].find("\"first\":\"20"), std::string::npos) << "when the loss began";
  EXPECT_NE(all[2].find("\"event\":\"after\""), std::string::npos);
  EXPECT_EQ(buffer.text.find("\"event\":\"lost\""), std::string::npos);
}

TEST(LoggerTest, RequestRateEventsGoThroughTheRepeatFilterByEvent) {
  FullableText buffer;
  std::ostream out(&buffer);
  vsrv::Logger log(out, vsrv::LogLevel::Info);
  int64_t now = 0;
  vsrv::LogRepeats repeats(log, 6000, 4096, [&] { return now; });
  log.FilterRequestRateEvents(
      [&](vsrv::LogLevel level, const char* event) { return repeats.Admit(level, event, "*"); });
  // An outage: every request of many clients fails.
  for (int i = 0; i < 300; ++i) {
    vsrv::LogLine(log, vsrv::LogLevel::Error, i % 2 ? "internal_error" : "database_unavailable")
        .Str("peer", "10.0.0." + std::to_string(i % 250));
    vsrv::LogLine(log, vsrv::LogLevel::Warn, "deadline_passed").Str("peer", "10.1.0." + std::to_string(i % 250));
  }
  vsrv::LogLine(log, vsrv::LogLevel::Info, "register").Int("user_id", 1);  // not a request-rate event
  now = 7000;
  repeats.Flush();
  log.FilterRequestRateEvents(nullptr);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = buffer.text.find(what); at != std::string::npos; at = buffer.text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"event\":\"internal_error\""), 1u);
  EXPECT_EQ(count("\"event\":\"database_unavailable\""), 1u);
  EXPECT_EQ(count("\"event\":\"deadline_passed\""), 1u);
  EXPECT_EQ(count("\"event\":\"register\""), 1u);
  EXPECT_NE(buffer.text.find("\"of\":\"internal_error\",\"peer\":\"*\",\"count\":149"), std::string::npos)
      << buffer.text;
  EXPECT_NE(buffer.text.find("\"of\":\"deadline_passed\",\"peer\":\"*\",\"count\":299"), std::string::npos);
}

// ---- the real executable

std::vector<std::string> ServerArgs(const std::string& db, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--db=" + db,
                                   "--account-port=0",
                                   "--version-port=0",
                                   "--pwhash-ops=1",
                                   "--pwhash-mem-kib=8",
                                   "--log-level=debug",
                                   "--hashes-per-minute=0",
                                   "--registrations-per-hour=0",
                                   "--max-connections-per-address=0",
                                   "--failure-backoff-max-seconds=0",
                                   "--orders-per-hour=0",
                                   "--cheap-per-minute=0",
                                   "--throttle-delay-ms=0"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Registered(uint16_t port, const std::string& name) {
  Bytes r = Send(port, RegisterRequest(name, Digest("pw"))).reply;
  return r.size() == 52 && GetU16(r, 10) == 0x1002;
}

struct SignedIn {
  int32_t userId = 0;
  std::string token;
};
SignedIn SignIn(uint16_t port, const std::string& name) {
  Bytes r = Send(port, LoginRequest(name, Digest("pw"))).reply;
  if (r.size() != 56) return {};
  return {GetI32(r, 16), GetRaw(r, 20, 32)};
}

// A tmpfs of `kib` KiB at `dir`, unmounted at the end; mounting needs root
// (CAP_SYS_ADMIN).
class SmallDisk {
public:
  SmallDisk(const std::string& dir, int kib) : m_dir(dir) {
    ::mkdir(dir.c_str(), 0755);
    std::string options = "size=" + std::to_string(kib) + "k";
    m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    m_error = errno;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  int error() const { return m_error; }

  // Takes all the room left; the filler's size.
  size_t Fill() {
    int fd = ::open((m_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    std::string block(4096, 'x');
    size_t total = 0;
    for (int i = 0; i < 100000; ++i) {
      ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
  }
  void Free() { ::unlink((m_dir + "/filler").c_str()); }

private:
  std::string m_dir;
  bool m_mounted = false;
  int m_error = 0;
};

TEST(LogOnFullDiskTest, LoggingResumesWithTheLostLinesOnceThereIsSpaceAgain) {
  TempDir dir;
  SmallDisk disk(dir.File("logfs"), 256);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error());
  std::string portFile = dir.File("logfs") + "/ports";
  ServerProcess server(ServerArgs(dir.File("log.db")), portFile);
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(Registered(server.account(), "first"));
  ASSERT_GT(disk.Fill(), 0u);
  // The log file's last page may still take a few lines: far more than
  // those are sent.
  for (int i = 0; i < 80; ++i) Registered(server.account(), "full" + std::to_string(i));
  size_t whileFull = ReadAll(portFile + ".log").size();
  Registered(server.account(), "stillfull");
  EXPECT_EQ(ReadAll(portFile + ".log").size(), whileFull) << "the disk was full";
  disk.Free();
  ASSERT_TRUE(Registered(server.account(), "after"));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(15000), 0);

  std::string log = ReadAll(portFile + ".log");
  size_t lost = log.find("\"event\":\"log_lines_lost\"");
  ASSERT_NE(lost, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  size_t count = log.find("\"count\":", lost);
  ASSERT_NE(count, std::string::npos);
  EXPECT_GE(std::atoi(log.c_str() + count + 8), 1);
  EXPECT_NE(log.find("\"event\":\"stopped\"", lost), std::string::npos) << "logging goes on to the end";
  // The report starts a line of its own: every line after it is whole JSON.
  std::istringstream lines(log.substr(log.rfind('\n', lost) + 1));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  }
}

// ---- wall-clock jumps: libfaketime under the real executable

std::string FakeTimeLibrary() {
  glob_t found{};
  std::string path;
  if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    path = found.gl_pathv[0];
  }
  globfree(&found);
  return path;
}

// The wall clock of processes started while it lives is the real one
// shifted by what Set() last wrote ("+40d", "-2d", "+0"); their monotonic
// clock stays real, as on a machine whose clock is set.
class FakeWallClock {
public:
  FakeWallClock(const std::string& library, const std::string& file) : m_file(file) {
    Set("+0");
    ::setenv("LD_PRELOAD", library.c_str(), 1);
    ::setenv("FAKETIME_TIMESTAMP_FILE", file.c_str(), 1);
    ::setenv("FAKETIME_NO_CACHE", "1", 1);
    ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  }
  ~FakeWallClock() { Stop(); }
  // Processes started from now on run on the real clock.
  void Stop() {
    for (const char* name :
         {"LD_PRELOAD", "FAKETIME_TIMESTAMP_FILE", "FAKETIME_NO_CACHE", "FAKETIME_DONT_FAKE_MONOTONIC"})
      ::unsetenv(name);
  }
  void Set(const std::string& offset) {
    std::string temp = m_file + ".new";
    std::ofstream(temp) << offset << "\n";
    std::rename(temp.c_str(), m_file.c_str());
  }

private:
  std::string m_file;
};

class SqliteFile {
public:
  explicit SqliteFile(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
  ~SqliteFile() { sqlite3_close(m_db); }
  int64_t Int(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      v = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return v;
  }
  bool Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
  sqlite3* m_db = nullptr;
};

int64_t RealNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ClockJumpTest, NothingIsPurgedByAJumpAndAMonthPaidDuringOneIsWhole) {
  std::string library = FakeTimeLibrary();
  ASSERT_FALSE(library.empty()) << "libfaketime is missing (scripts/setup.sh installs faketime)";
  TempDir dir;
  std::string db = dir.File("clock.db"), ports = dir.File("ports");
  FakeWallClock fake(library, dir.File("faketime"));

  // +40 days: sessions and unpaid orders stay, and a session opened then
  // lives its 30 days, not 70.
  int32_t alice = 0;
  {
    ServerProcess server(ServerArgs(db, {"--purge-seconds=1"}), ports);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(Registered(server.account(), "alice"));
    SignedIn first = SignIn(server.account(), "alice");
    alice = first.userId;
    ASSERT_GT(alice, 0);
    ASSERT_EQ(Send(server.account(), IntRequest(5, alice)).reply.size(), 460u) << "an order";
    fake.Set("+40d");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // purges are due every second
    ASSERT_GT(SignIn(server.account(), "alice").userId, 0);
    fake.Set("+0");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(15000), 0);
  }
  std::string log = ReadAll(ports + ".log");
  EXPECT_NE(log.find("\"event\":\"clock_jump\""), std::string::npos) << "the skipped purge is logged";
  {
    SqliteFile file(db);
    int64_t now = RealNow();
    EXPECT_EQ(file.Int("SELECT COUNT(*) FROM sessions"), 2) << "no session purged";
    EXPECT_EQ(file.Int("SELECT COUNT(*) FROM orders WHERE paid_at IS NULL"), 1) << "the unpaid order stays";
    EXPECT_LE(file.Int("SELECT MAX(expires_at) FROM sessions"), now + 30 * kDay + 60) << "not 70 days";
    EXPECT_LE(file.Int("SELECT MAX(created_at) FROM sessions"), now + 60);
    // A lapsed membership (ended yesterday); the open order is out of the way.
    ASSERT_TRUE(file.Exec("UPDATE orders SET paid_at = created_at, plan = 0, amount = 1990"));
    ASSERT_TRUE(file.Exec("UPDATE users SET vip_start = " + std::to_string(now - 32 * kDay) +
                          ", vip_end = " + std::to_string(now - kDay) + " WHERE id = " + std::to_string(alice)));
  }

  // -2 days: a month paid then runs a whole month from the payment.
  {
    ServerProcess server(ServerArgs(db, {"--demo", "--demo-delay-seconds=0", "--demo-plan=0"}), ports);
    ASSERT_TRUE(server.running());
    fake.Set("-2d");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(Send(server.account(), IntRequest(5, alice)).reply.size(), 460u) << "an order";
    bool paid = false;
    for (int i = 0; i < 100 && !paid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      paid = SqliteFile(db).Int("SELECT COUNT(*) FROM orders WHERE paid_at IS NULL") == 0;
    }
    ASSERT_TRUE(paid) << "the demo pays the order";
    fake.Set("+0");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(15000), 0);
  }
  fake.Stop();
  SqliteFile file(db);
  int64_t now = RealNow();
  int64_t paidAt = file.Int("SELECT MAX(paid_at) FROM orders");
  EXPECT_NEAR(paidAt, now, 60) << "paid now, not two days ago";
  EXPECT_EQ(file.Int("SELECT vip_end FROM users WHERE id = " + std::to_string(alice)), vsrv::AddMonths(paidAt, 1))
      << "a whole month from the payment";
}

}  // namespace
