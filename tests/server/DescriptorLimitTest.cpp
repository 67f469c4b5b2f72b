// The real executable against the descriptor limit: it refuses to start,
// with one line, when its connection caps cannot fit the hard limit, and
// raises a lower soft limit to the hard one and starts.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "Harness.h"

using namespace vtest;

namespace {

// started means the port file held a number in time; otherwise status is the exit code, or 128
// plus the signal, and err is what reached stderr.
struct Outcome {
  bool started = false;
  int status = -1;  // when it did not start
  std::string err;
};

// A file that cannot be opened yields an empty string, because the iterator range of a failed
// stream is empty.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the server with soft and hard limit `limit`: started (then stopped),
// or how it ended and what it wrote.
Outcome RunUnder(rlim_t limit, std::vector<std::string> args, const TempDir& dir, const std::string& name) {
  // Each row gets its own files, so no row reads a port or message file that another row left
  // behind.
  std::string portFile = dir.File(name + ".ports"), errFile = dir.File(name + ".err");
  args.insert(args.begin(), ServerExe());
  args.push_back("--port-file=" + portFile);
  std::vector<char*> argv;
  // The pointers lead into args, which lives until the function returns, and the child calls execv
  // before that.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int pid = ::fork();
  if (pid == 0) {
    // Soft and hard are both set to limit. If the redirect or setrlimit fails the child exits 126,
    // and if execv fails it exits 127, so neither is mistaken for the server's own exit 1.
    rlimit low{limit, limit};
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0 || ::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome out;
  // Polls every 20 ms for 15 s. An exit returns at once; a number in the port file counts as
  // started. A timeout falls through to the kill with started still false.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      // A signal death maps to 128 plus the signal number, so SIGKILL gives 137.
      out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      out.err = Read(errFile);
      return out;
    }
    std::ifstream ports(portFile);
    unsigned account = 0;
    if (ports >> account) {
      out.started = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // stderr is read even after a start, so a failed expectation can print it.
  out.err = Read(errFile);
  return out;
}

class DescriptorLimitTest : public ::testing::Test {
protected:
  TempDir m_dir;
};

}  // namespace

TEST_F(DescriptorLimitTest, TheCapsMustFitTheHardLimit) {
  TestDatabase db(Backend::Sqlite, m_dir, "fds");
  const std::vector<std::string> base = {"--db", db.uri(), "--account-port", "0", "--version-port", "0"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Row {
    const char* name;
    rlim_t limit;
    std::vector<std::string> args;
    bool starts;
    // For the defaults, 256 connections x 2 ports = 512, plus 3 x 8 = 24, plus 2 x 2 = 4, plus 64,
    // gives 604.
    const char* needed;  // max-connections x ports + 3 x pool + 2 x ports + 64
  };
  // With a web port: 768 + 24 + 6 + 64 = 862. With a console port as well: 1024 + 24 + 8 + 64 =
  // 1120. A pool of 9 adds 3, giving 607. With 100 connections on four ports: 400 + 24 + 8 + 64 =
  // 496, which fits 700.
  const std::vector<Row> rows = {
      {"defaults_under_200", 200, with({}), false, "604"},  // 256x2 + 3x8 + 2x2 + 64
      {"defaults_under_604", 604, with({}), true, ""},
      {"defaults_under_603", 603, with({}), false, "604"},
      {"web_port_counts", 700, with({"--web-port", "0"}), false, "862"},
      {"console_port_counts", 862, with({"--web-port", "0", "--console-port", "0"}), false, "1120"},
      {"pool_counts", 604, with({"--db-pool-size", "9"}), false, "607"},
      {"lower_caps_fit", 700, with({"--max-connections", "100", "--web-port", "0", "--console-port", "0"}), true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome out = RunUnder(row.limit, row.args, m_dir, row.name);
    EXPECT_EQ(out.started, row.starts) << out.err;
    if (row.starts) continue;
    EXPECT_EQ(out.status, 1);
    // Exactly one newline means the refusal is a single line.
    EXPECT_EQ(CountOf(out.err, "\n"), 1u) << "one line: " << out.err;
    EXPECT_NE(
        out.err.find("descriptor limit (ulimit -n) is " + std::to_string(row.limit) + ", below the " + row.needed),
        std::string::npos)
        << out.err;
  }
}

TEST_F(DescriptorLimitTest, ALowerSoftLimitIsRaisedToTheHardOne) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // Four ports with the defaults need 1120, so a hard limit below 1200 cannot show the raise.
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 1200) GTEST_SKIP() << "hard limit too low here";
  TestDatabase db(Backend::Sqlite, m_dir, "soft");
  // The child inherits the soft limit; this process gets its own back.
  rlimit low{128, original.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerProcess server(
      {"--db", db.uri(), "--account-port", "0", "--version-port", "0", "--web-port", "0", "--console-port", "0"},
      m_dir.File("ports"));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(server.running()) << Read(m_dir.File("ports") + ".log");
  rlimit got{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &got), 0);
  // With no hard limit, the soft limit is expected to rise to exactly the 1120 that four ports
  // need.
  EXPECT_EQ(got.rlim_cur, original.rlim_max == RLIM_INFINITY ? rlim_t{1120} : original.rlim_max);
  EXPECT_EQ(got.rlim_max, original.rlim_max);
}
