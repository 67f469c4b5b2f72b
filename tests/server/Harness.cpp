/*
 * Implements the test harness declared alongside. Bounds-checked little-endian readers and writers
 * underlie request builders that place each field at a fixed offset. The account builders start
 * from AccountRequest's common header. Tests build bytes, then Send them over loopback to a port
 * taken from LiveServer or ServerProcess, reading until the server closes. LiveServer runs the
 * server in-process on a store that reads time from a FakeClock and logs into a mutex-guarded
 * buffer. RunServerTool and ServerProcess fork and exec the real executable, capturing its output
 * or reading its port file.
 */
#include "Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/Secrets.h"
#include "tests/support/PosixLoopback.h"

namespace vtest {

void PutI32(Bytes& b, size_t offset, int32_t v) {
  // Little-endian, low byte first: 0x01020304 is written as 04 03 02 01, and -1 goes through
  // uint32 as FF FF FF FF. at() throws std::out_of_range when a field runs past the buffer.
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<uint8_t>(u >> (8 * i));
}

void PutU16(Bytes& b, size_t offset, uint16_t v) {
  b.at(offset) = static_cast<uint8_t>(v);
  b.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}

// No terminator is written. A shorter text relies on the buffer's zero fill for its NUL, so a
// 16-character text in a 16-byte field ends with no NUL at all.
void PutText(Bytes& b, size_t offset, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) b.at(offset + i) = static_cast<uint8_t>(text[i]);
}

int32_t GetI32(const Bytes& b, size_t offset) {
  uint32_t u = 0;
  // Reassembles low byte first, so bytes FF FF FF FF read back as -1.
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b.at(offset + i)) << (8 * i);
  return static_cast<int32_t>(u);
}

int64_t GetI64(const Bytes& b, size_t offset) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(b.at(offset + i)) << (8 * i);
  return static_cast<int64_t>(u);
}

// Bytes 34 12 give 0x1234.
uint16_t GetU16(const Bytes& b, size_t offset) { return static_cast<uint16_t>(b.at(offset) | (b.at(offset + 1) << 8)); }

std::string GetText(const Bytes& b, size_t offset, size_t size) {
  std::string s;
  // Stops at the first NUL or after size bytes. at() throws only when the scan reaches past the
  // buffer before either.
  for (size_t i = 0; i < size && b.at(offset + i); ++i) s += static_cast<char>(b[offset + i]);
  return s;
}

std::string GetRaw(const Bytes& b, size_t offset, size_t size) {
  // Exactly size bytes, NULs included. Only the first byte passes through at(), so the whole range
  // must lie inside the buffer.
  return std::string(reinterpret_cast<const char*>(&b.at(offset)), size);
}

bool ZeroOutside(const Bytes& b, const std::vector<std::pair<size_t, size_t>>& used, std::string* where) {
  for (size_t i = 0; i < b.size(); ++i) {
    bool covered = false;
    // A byte may be non-zero when some [first, second) range holds it. The first uncovered
    // non-zero byte is reported, for example "byte 40 is 7".
    for (const auto& r : used) covered = covered || (i >= r.first && i < r.second);
    if (!covered && b[i] != 0) {
      *where = "byte " + std::to_string(i) + " is " + std::to_string(b[i]);
      return false;
    }
  }
  return true;
}

Bytes AccountRequest(uint16_t kind, uint16_t code, size_t length, int32_t appId, int32_t source) {
  // The header holds the total length at 0, zero at 4, kind at 8, code at 10, a fixed 8-character
  // text at 12, appId at 20 and source at 24. The rest stays zero up to length.
  Bytes b(length, 0);
  PutI32(b, 0, static_cast<int32_t>(length));
  PutI32(b, 4, 0);
  PutU16(b, 8, kind);
  PutU16(b, 10, code);
  PutText(b, 12, "33471195");
  PutI32(b, 20, appId);
  PutI32(b, 24, source);
  return b;
}

Bytes RegisterRequest(const std::string& name, const std::string& digest, const std::string& inviter) {
  // 92 bytes: inviter at 28, name at 44, digest at 60. Each is cut to its field width, 16, 16 and
  // 32 bytes, and an empty inviter leaves its field zero.
  Bytes b = AccountRequest(1, 1, 92);
  PutText(b, 28, inviter.substr(0, 16));
  PutText(b, 44, name.substr(0, 16));
  PutText(b, 60, digest.substr(0, 32));
  return b;
}

Bytes LoginRequest(const std::string& name, const std::string& digest) {
  // 76 bytes: name at 28 and digest at 44.
  Bytes b = AccountRequest(2, 1, 76);
  PutText(b, 28, name.substr(0, 16));
  PutText(b, 44, digest.substr(0, 32));
  return b;
}

Bytes TokenRequest(uint16_t kind, uint16_t code, int32_t userId, const std::string& token) {
  // 64 bytes: user id at 28 and the 32-byte token at 32.
  Bytes b = AccountRequest(kind, code, 64);
  PutI32(b, 28, userId);
  PutText(b, 32, token.substr(0, 32));
  return b;
}

Bytes ListenQueryRequest(int32_t listenId, const std::string& code) {
  // Kind 6, code 3, 40 bytes: listen id at 28 and the 8-byte code at 32.
  Bytes b = AccountRequest(6, 3, 40);
  PutI32(b, 28, listenId);
  PutText(b, 32, code.substr(0, 8));
  return b;
}

Bytes IntRequest(uint16_t code, int32_t value) {
  // Kind 6 with any code, 32 bytes, carrying one 32-bit value at 28.
  Bytes b = AccountRequest(6, code, 32);
  PutI32(b, 28, value);
  return b;
}

Bytes VersionRequest(int32_t appId, int32_t source) {
  // A separate layout with no account header: length at 0, u16 fields at 4 and 6, an 8-byte text
  // at 8, appId at 16 and source at 20. The explicit length keeps the text's trailing NULs.
  Bytes b(52, 0);
  PutI32(b, 0, 52);
  PutU16(b, 4, 3);
  PutU16(b, 6, 1);
  PutText(b, 8, std::string("ririve\0\0", 8));
  PutI32(b, 16, appId);
  PutI32(b, 20, source);
  for (int i = 0; i < 4; ++i) PutI32(b, 24 + 4 * i, 100 + i);
  PutI32(b, 40, 10);
  PutI32(b, 44, 0);
  return b;
}

std::string Digest(const std::string& password) {
  unsigned char h[16];
  // An unkeyed 16-byte BLAKE2b hash from libsodium, written as lower-case hex: 32 characters, the
  // same for the same password.
  crypto_generichash(h, sizeof(h), reinterpret_cast<const unsigned char*>(password.data()), password.size(), nullptr,
                     0);
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : h) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

int Connect(uint16_t port, const std::string& from) { return testing_support::ConnectLoopback(port, from); }

int ReadToEnd(int fd, Bytes* out, int timeoutMs) {
  // The wait is recomputed on every pass, so the whole read is bounded by one deadline. On
  // time-out, -1 is returned while any bytes received stay in *out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int total = 0;
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r == 0) return -1;
    if (r < 0) {
      // An interrupted poll is retried. Other poll errors end the read with the bytes so far.
      if (errno == EINTR) continue;
      return total;
    }
    uint8_t buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return total;  // EOF or reset: the server is done with us
    out->insert(out->end(), buf, buf + n);
    total += static_cast<int>(n);
  }
}

bool SendAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that closed from raising SIGPIPE in the test process. Partial
    // sends are continued from where they stopped.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

Exchange Send(uint16_t port, const Bytes& request, int timeoutMs, const std::string& from) {
  Exchange ex;
  // connected stays false and the reply empty when the connection fails.
  int fd = Connect(port, from);
  if (fd < 0) return ex;
  ex.connected = true;
  // A failed send is not fatal: whatever reply the server wrote before closing is still read.
  SendAll(fd, request);
  ReadToEnd(fd, &ex.reply, timeoutMs);
  ::close(fd);
  return ex;
}

TempDir::TempDir() {
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy. On failure
  // m_path stays empty and the destructor removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "vomsa-server-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

vsrv::ServerConfig TestConfig(const std::string& dbPath) {
  vsrv::ServerConfig c;
  c.db = dbPath;
  // Port 0 leaves the choice of port to the system. Tests read the chosen ports back through
  // LiveServer.
  c.accountPort = 0;
  c.versionPort = 0;
  c.pwhashOps = 1;  // cheapest argon2id: tests check behaviour, not cost
  c.pwhashMemKib = 8;
  c.workers = 4;
  c.requestTimeoutMs = 2000;
  c.shutdownGraceMs = 2000;
  c.utcTimes = true;
  c.logLevel = vsrv::LogLevel::Debug;
  // The limits on clients are off: every test client comes from one
  // address. Tests of the limits set them.
  c.maxConnectionsPerAddress = 0;
  c.maxConnectionsPerPrefix = 0;
  c.bodyTimeoutMs = 600000;
  c.firstBytesTimeoutMs = 600000;  // only the request time-out applies
  c.hashesPerMinute = 0;
  c.failureBackoffMaxSeconds = 0;
  c.registrationsPerHour = 0;
  c.listensPerMinute = 0;
  c.maxListens = 0;
  c.ordersPerHour = 0;
  c.cheapPerMinute = 0;
  c.webGetsPerMinute = 0;
  c.listensPrefixPerMinute = 0;
  c.maxSessionsPerUser = 0;
  c.cheapPrefixPerMinute = 0;
  c.hashQueue = 100000;
  c.addressHashQueue = 0;
  c.throttleDelayMs = 0;
  c.signInFloorMs = 0;
  c.signInJitterMs = 0;
  c.logRepeatSeconds = 0;
  return c;
}

// Returns a copy taken under the lock, so the server's threads can keep writing while the test
// reads.
std::string LockedText::Snapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_text;
}

// The buffer never sets a put area, so every write from the ostream arrives here or in overflow.
// Each write is appended under the mutex.
std::streamsize LockedText::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_text.append(s, static_cast<size_t>(n));
  return n;
}

LockedText::int_type LockedText::overflow(int_type c) {
  if (c != traits_type::eof()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.push_back(static_cast<char>(c));
  }
  // EOF is not appended. not_eof turns it into a value that reports success.
  return traits_type::not_eof(c);
}

// The log buffer and stream are declared before m_log, so the logger's stream exists when it is
// built. The store reads time through m_clock, so tests shift it with clock(). Open must succeed
// before the serving thread starts; its message is thrown otherwise, with no thread running.
LiveServer::LiveServer(const vsrv::ServerConfig& config) : m_config(config), m_log(m_logStream, config.logLevel) {
  vsrv::InitSecrets();
  m_store = std::make_unique<vsrv::Store>(vsrv::StoreSettingsFor(m_config), [this] { return m_clock.Now(); });
  m_server = std::make_unique<vsrv::Server>(m_config, *m_store, m_log);
  std::string error;
  if (!m_server->Open(&error)) throw std::runtime_error(error);
  m_thread = std::thread([this] { m_server->Run(); });
}

// Joining before the members are destroyed is required, because destroying a joinable std::thread
// terminates the process.
LiveServer::~LiveServer() { Stop(); }

void LiveServer::Stop() {
  // A second call finds the thread already joined and does nothing.
  if (!m_thread.joinable()) return;
  m_server->Stop();
  m_thread.join();
}

std::string ServerExe() { return VOMSA_SERVER_EXE; }

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The condition is checked before the deadline, so a timeout of 0 still gives one check.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Counts non-overlapping matches: "aa" in "aaa" counts once.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

namespace {
// argv points into *storage, which must outlive every use of argv. The executable's path becomes
// argv[0], and a null pointer ends the list.
std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>* storage) {
  *storage = args;
  storage->insert(storage->begin(), ServerExe());
  std::vector<char*> argv;
  for (auto& s : *storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Death by signal follows the shell's convention: SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

int WaitFor(int pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    // WNOHANG with 10 ms sleeps. On time-out the child is left running and unreaped, and -1 is
    // returned.
    int r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return StatusOf(raw);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace

ProcessResult RunServerTool(const std::vector<std::string>& args, int timeoutMs) {
  ProcessResult result;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipes from reaching the child past exec. dup2 onto descriptors 1 and 2
  // clears the flag for those two.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(args, &storage);
  int pid = ::fork();
  // Exit status 127 marks a failed exec.
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms poll lets the deadline be checked even while both pipes are silent.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is included so that a closed pipe is read, returns 0, and is closed here.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // The wait for the exit gets the time left, but at least 100 ms.
  result.status = WaitFor(pid, std::max(100, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  deadline - std::chrono::steady_clock::now())
                                                                  .count())));
  // A child that did not exit in time is killed and reaped, and status stays -1.
  if (result.status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return result;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args, const std::string& portFile) {
  std::vector<std::string> all = args;
  all.push_back("--port-file=" + portFile);
  // A stale port file is removed so that an earlier run's ports are never read.
  std::remove(portFile.c_str());
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(all, &storage);
  std::string logPath = portFile + ".log";
  int pid = ::fork();
  if (pid == 0) {
    // The child's stderr is appended to the log file next to the port file, while stdout is
    // inherited.
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) ::dup2(log, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  m_pid = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile);
    unsigned a = 0, v = 0;
    // Up to 15 seconds, every 20 ms, for the file to hold two numbers: the account port, then the
    // version port.
    if (in >> a >> v) {
      m_account = static_cast<uint16_t>(a);
      m_version = static_cast<uint16_t>(v);
      return;
    }
    int raw = 0;
    // A child that exited before writing the file clears m_pid, so running() is false.
    if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() {
  // Only a process still tracked is killed, and it is reaped so no zombie remains.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

void ServerProcess::Signal(int signal) {
  // Nothing is sent once the process has exited or was never started.
  if (m_pid > 0) ::kill(m_pid, signal);
}

int ServerProcess::Wait(int timeoutMs) {
  if (m_pid <= 0) return -1;
  int status = WaitFor(m_pid, timeoutMs);
  // m_pid is cleared only once the process was reaped. After a time-out the destructor still kills
  // it.
  if (status >= 0) m_pid = -1;
  return status;
}

}  // namespace vtest
