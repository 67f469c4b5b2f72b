/*
 * Builds account and version requests as byte images of wire-format records, sends each over a
 * fresh loopback connection and reads the reply until the server closes it. It also summarises
 * latencies and hosts the real server in this process. Account requests share a header filled by
 * Base: the whole record's size as length, the kind, the code, the account tag and app id 1.
 * SignedInMembership chains a Login exchange into a Membership request built from the reply's user
 * id and token. InProcessServer sets up secrets, a temporary folder, an optional log file, the
 * store and the server, in that order, and stops at the first failure, recorded in m_error.
 */
#include "BenchClient.h"

#include "server/Secrets.h"
#include "tests/support/PosixLoopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace bench {

namespace {

template <typename Record>
Bytes ToBytes(const Record& r) {
  Bytes b(sizeof(r));
  std::memcpy(b.data(), &r, sizeof(r));
  return b;
}

wire::AccountRequestBase Base(uint16_t kind, uint16_t code, size_t length) {
  wire::AccountRequestBase b{};
  b.header.length = static_cast<int32_t>(length);
  b.header.kind = kind;
  b.header.code = code;
  std::memcpy(b.header.tag, wire::kAccountTag, sizeof(b.header.tag));
  b.appId = 1;
  return b;
}

}  // namespace

int Connect(uint16_t port, const std::string& from) { return testing_support::ConnectLoopback(port, from); }

// Returns -1 if connecting fails, and also when the whole request is not sent in one send.
// Otherwise it returns the byte count read until recv reports close or error, and 0 when nothing
// came. Bytes are appended to reply, not replacing its contents.
int Exchange(uint16_t port, const Bytes& request, const std::string& from, Bytes* reply) {
  int fd = Connect(port, from);
  if (fd < 0) return -1;
  int size = -1;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    uint8_t buf[1024];
    size = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      if (reply) reply->insert(reply->end(), buf, buf + n);
      size += static_cast<int>(n);
    }
  }
  ::close(fd);
  return size;
}

std::string DigestFor(int n) {
  char digest[33];
  // The value is zero-padded to 32 hexadecimal characters; n = 1 gives 26 zeros followed by
  // abc001.
  std::snprintf(digest, sizeof(digest), "%032x", 0xabc000 + n);
  return digest;
}

Bytes Register(const std::string& name, const std::string& digest) {
  wire::RegUPRequest r{};
  r.base = Base(wire::kKindRegister, wire::kCodeReqMain, sizeof(r));
  wire::PutText(r.name, sizeof(r.name), name.c_str());
  // A longer digest is cut to the field size, and a shorter one leaves the field's remaining bytes
  // zero.
  std::memcpy(r.digest, digest.data(), std::min(digest.size(), sizeof(r.digest)));
  return ToBytes(r);
}

Bytes Login(const std::string& name, const std::string& digest) {
  wire::LoginUPRequest r{};
  r.base = Base(wire::kKindLogin, wire::kCodeReqMain, sizeof(r));
  wire::PutText(r.name, sizeof(r.name), name.c_str());
  std::memcpy(r.digest, digest.data(), std::min(digest.size(), sizeof(r.digest)));
  return ToBytes(r);
}

Bytes Membership(int32_t userId, const char* token) {
  wire::TokenRequest r{};
  r.base = Base(wire::kKindVip, wire::kCodeReqMain, sizeof(r));
  r.userId = userId;
  // Exactly sizeof(r.token) bytes are read from token, so the caller must supply at least that
  // many.
  std::memcpy(r.token, token, sizeof(r.token));
  return ToBytes(r);
}

Bytes IntQuery(uint16_t code, int32_t value) {
  wire::IntRequest r{};
  r.base = Base(wire::kKindQr, code, sizeof(r));
  r.value = value;
  return ToBytes(r);
}

Bytes ListenRequest(int32_t appId) {
  wire::BareRequest r{};
  r.base = Base(wire::kKindQr, wire::kCodeReqQRSLsn, sizeof(r));
  r.base.appId = appId;
  return ToBytes(r);
}

Bytes Version(int32_t appId) {
  wire::LastVerSRequest r{};
  r.header.length = sizeof(r);
  r.header.kind = wire::kKindLastVer;
  r.header.code = wire::kCodeReqMain;
  std::memcpy(r.header.tag, wire::kVersionTag, sizeof(r.header.tag));
  r.appId = appId;
  return ToBytes(r);
}

Bytes SignedInMembership(uint16_t port, const std::string& name, const std::string& digest, const std::string& from) {
  Bytes reply;
  // Only a reply exactly the size of a sign-in success counts; a result reply or no reply gives an
  // empty request.
  if (Exchange(port, Login(name, digest), from, &reply) != static_cast<int>(sizeof(wire::LoginUPOkReply))) return {};
  wire::LoginUPOkReply ok{};
  std::memcpy(&ok, reply.data(), sizeof(ok));
  return Membership(ok.userId, ok.token);
}

Latency Summarise(std::vector<double> millis) {
  Latency l;
  l.count = static_cast<long>(millis.size());
  if (millis.empty()) return l;
  std::sort(millis.begin(), millis.end());
  // Index size/2 is the upper middle sample, so four samples give index 2. For p99, 200 samples
  // give index 198, and min keeps one sample at index 0.
  l.p50Ms = millis[millis.size() / 2];
  l.p99Ms = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
  l.worstMs = millis.back();
  return l;
}

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool ApplyServerOption(vsrv::ServerConfig* config, const std::string& flag, const std::string& value,
                       std::string* error) {
  // "--hashes-per-minute" is passed on as "hashes-per-minute"; a flag without the leading dashes
  // is refused.
  if (flag.rfind("--", 0) != 0) {
    *error = "unknown option " + flag;
    return false;
  }
  return vsrv::ApplyOption(config, flag.substr(2), value, error);
}

InProcessServer::InProcessServer(vsrv::ServerConfig config, bool logToFile) : m_config(std::move(config)) {
  // A logger at Off writing to an in-memory stream, so the server always has a logger even without
  // a file.
  m_log = std::make_unique<vsrv::Logger>(m_quiet, vsrv::LogLevel::Off);
  std::string pattern = (std::filesystem::temp_directory_path() / "vomsa-server-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why pattern is a mutable string that then names
  // the folder.
  if (!vsrv::InitSecrets() || !::mkdtemp(pattern.data())) {
    m_error = "cannot set up the server's folder";
    return;
  }
  m_folder = pattern;
  if (logToFile) {
    m_logFile.open(m_folder + "/server.log", std::ios::binary);
    if (!m_logFile) {
      m_error = "cannot open the server's log file";
      return;
    }
    m_log = std::make_unique<vsrv::Logger>(m_logFile, m_config.logLevel);
  }
  m_config.db = m_folder + "/bench.db";
  m_config.accountPort = 0;
  m_config.versionPort = 0;
  try {
    m_store = std::make_unique<vsrv::Store>(vsrv::StoreSettingsFor(m_config));
    m_server = std::make_unique<vsrv::Server>(m_config, *m_store, *m_log);
  } catch (const std::exception& e) {
    m_error = e.what();
    return;
  }
  // The thread starts only after Open succeeds, and the destructor treats a joinable thread as the
  // sign that the server ran.
  if (!m_server->Open(&m_error)) return;
  m_thread = std::thread([this] { m_server->Run(); });
}

int64_t InProcessServer::LogBytes() const {
  std::error_code ec;
  // A missing log file or any size error yields 0.
  auto size = m_folder.empty() ? 0 : std::filesystem::file_size(m_folder + "/server.log", ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

InProcessServer::~InProcessServer() {
  if (m_thread.joinable()) {
    m_server->Stop();
    m_thread.join();
  }
  // The server is destroyed before the store it was given by reference.
  m_server.reset();
  m_store.reset();
  std::error_code ec;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
}

}  // namespace bench
