// The connection engine through real proxies (tinyproxy, dante; started by
// proxy_test.sh, which names their ports in the environment) and through
// scripted peers that misbehave. The server entries name a host that only the
// proxies can resolve, and the engine's own name lookup refuses everything:
// a connection that works went through the proxy.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/ProxyConnect.h"
#include "channel/ProxySettings.h"
#include "channel/Transport.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;
std::atomic<int> g_lookups{0};

void CaptureLog(const char* line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.emplace_back(line);
}

std::string LogText() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string all;
  for (const auto& line : g_log) all += line + "\n";
  return all;
}

// The engine's own lookups: none of them may find anything, so no direct
// connection to a name can work; "echohost" alone is known (for bypass cases).
bool RefusingLookup(const char* host, in_addr* out) {
  ++g_lookups;
  if (std::strcmp(host, "echohost") != 0) return false;
  out->s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int EnvPort(const char* name) { return std::atoi(Env(name).c_str()); }

// A loopback listener whose connections a behaviour handles on their own
// threads; it counts them.
class Peer {
public:
  explicit Peer(std::function<void(SOCKET)> behaviour, int port = 0) : m_behaviour(std::move(behaviour)) {
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_socket, 8);
    int len = sizeof addr;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~Peer() {
    m_stop = true;
    m_thread.join();
    for (auto& t : m_clients) t.join();
    closesocket(m_socket);
  }
  unsigned short Port() const { return m_port; }
  int Accepted() const { return m_accepted; }

private:
  void Run() {
    while (!m_stop) {
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(m_socket, &fds);
      timeval tv = {0, 50000};
      if (select(0, &fds, nullptr, nullptr, &tv) != 1) continue;
      SOCKET client = accept(m_socket, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      ++m_accepted;
      m_clients.emplace_back([this, client] {
        m_behaviour(client);
        closesocket(client);
      });
    }
  }

  std::function<void(SOCKET)> m_behaviour;
  SOCKET m_socket;
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
  std::vector<std::thread> m_clients;
};

// Reads up to len bytes, giving up after about two seconds of silence.
int ReadSome(SOCKET s, char* buffer, int len) {
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(s, &fds);
  timeval tv = {2, 0};
  if (select(0, &fds, nullptr, nullptr, &tv) != 1) return 0;
  return recv(s, buffer, len, 0);
}

// Holds the connection open without a word until the peer closes or the test ends.
void HoldSilently(SOCKET s, const std::atomic<bool>& stop) {
  char sink[512];
  while (!stop) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(s, &fds);
    timeval tv = {0, 50000};
    if (select(0, &fds, nullptr, nullptr, &tv) == 1 && recv(s, sink, sizeof sink, 0) <= 0) return;
  }
}

// The server behind the proxies: answers "ping" with "pong".
void Echo(SOCKET s) {
  char buffer[4];
  int got = 0;
  while (got < 4) {
    int n = ReadSome(s, buffer + got, 4 - got);
    if (n <= 0) return;
    got += n;
  }
  if (std::memcmp(buffer, "ping", 4) == 0) send(s, "pong", 4, 0);
}

bool PingPong(SOCKET s) {
  if (!channel::SendAll(s, "ping", 4, 5000, nullptr)) return false;
  char buffer[4];
  int got = 0;
  while (got < 4) {
    if (channel::WaitSocket(s, false, GetTickCount() + 5000, nullptr) != 1) return false;
    int n = recv(s, buffer + got, 4 - got, 0);
    if (n <= 0) return false;
    got += n;
  }
  return std::memcmp(buffer, "pong", 4) == 0;
}

stSvrItem Server(const std::string& host, unsigned short port) {
  stSvrItem item;
  std::memset(&item, 0, sizeof item);
  item.nAddrKind = host.find_first_not_of("0123456789.") == std::string::npos ? 1 : 0;
  std::strncpy(item.szHost, host.c_str(), sizeof item.szHost - 1);
  item.wPort = port;
  return item;
}

std::string ProxyUrl(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

class ProxyTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  void SetUp() override {
    ASSERT_FALSE(Env("VOMSA_PROXY_ONLY_NAME").empty()) << "run through proxy_test.sh, which starts the proxies";
    m_name = Env("VOMSA_PROXY_ONLY_NAME");
    m_user = Env("VOMSA_PROXY_USER");
    m_password = Env("VOMSA_PROXY_PASSWORD");
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_log.clear();
    }
    g_lookups = 0;
    channel::SetLogSink(&CaptureLog);
    channel::SetNameLookup(&RefusingLookup);
    DeleteFileW(L"pub.ini");
  }
  void TearDown() override {
    channel::ClearProxySetting();
    channel::SetNameLookup(nullptr);
    channel::SetLogSink(nullptr);
    DeleteFileW(L"pub.ini");
    // No line of the log may carry a password.
    EXPECT_EQ(LogText().find(m_password), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find("wrongPw7"), std::string::npos) << LogText();
  }

  SOCKET Connect(const std::vector<stSvrItem>& servers, int timeoutMs = 5000, const volatile LONG* abort = nullptr) {
    return channel::ConnectFirst(servers.data(), static_cast<int>(servers.size()), timeoutMs, abort);
  }

  std::string m_name, m_user, m_password;
};

TEST_F(ProxyTest, ReachesTheServerThroughEachProxy) {
  Peer server(&Echo);
  struct Case {
    const char* what;
    std::string url;
    bool signIn;
  } cases[] = {
      {"HTTP CONNECT", ProxyUrl("http", EnvPort("VOMSA_PROXY_HTTP")), false},
      {"HTTP CONNECT, Basic sign-in", ProxyUrl("http", EnvPort("VOMSA_PROXY_HTTP_AUTH")), true},
      {"SOCKS5", ProxyUrl("socks5", EnvPort("VOMSA_PROXY_SOCKS")), false},
      {"SOCKS5, user/password", ProxyUrl("socks5", EnvPort("VOMSA_PROXY_SOCKS_AUTH")), true},
  };
  int passed = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(channel::SetProxySetting(c.url.c_str(), c.signIn ? m_user.c_str() : nullptr,
                                         c.signIn ? m_password.c_str() : nullptr))
        << c.what;
    SOCKET s = Connect({Server(m_name, server.Port())});
    ASSERT_NE(s, INVALID_SOCKET) << c.what << "\n" << LogText();
    EXPECT_TRUE(PingPong(s)) << c.what;
    channel::CloseSocket(s);
    EXPECT_EQ(server.Accepted(), ++passed) << c.what;
  }
  EXPECT_EQ(g_lookups, 0) << "the proxy resolves the name, not the engine";

  // Credentials written into the URL serve as well.
  std::string url = "socks5://" + m_user + ":" + m_password + "@127.0.0.1:" + Env("VOMSA_PROXY_SOCKS_AUTH");
  ASSERT_TRUE(channel::SetProxySetting(url.c_str(), nullptr, nullptr));
  SOCKET s = Connect({Server(m_name, server.Port())});
  ASSERT_NE(s, INVALID_SOCKET) << LogText();
  EXPECT_TRUE(PingPong(s));
  channel::CloseSocket(s);

  // Without a proxy the name leads nowhere: the direct way is not open.
  ASSERT_TRUE(channel::SetProxySetting("direct", nullptr, nullptr));
  EXPECT_EQ(Connect({Server(m_name, server.Port())}), INVALID_SOCKET);
  EXPECT_EQ(g_lookups, 1);
}

TEST_F(ProxyTest, ARefusedServerLeadsToTheNextOne) {
  // The narrow proxy tunnels only to the port given to it.
  Peer refused(&Echo);
  Peer allowed(&Echo, EnvPort("VOMSA_PROXY_NARROW_ALLOWED"));
  ASSERT_EQ(allowed.Port(), EnvPort("VOMSA_PROXY_NARROW_ALLOWED"));
  ASSERT_TRUE(channel::SetProxySetting(ProxyUrl("http", EnvPort("VOMSA_PROXY_HTTP_NARROW")).c_str(), nullptr, nullptr));
  SOCKET s = Connect({Server(m_name, refused.Port()), Server(m_name, allowed.Port())});
  ASSERT_NE(s, INVALID_SOCKET) << LogText();
  EXPECT_TRUE(PingPong(s));
  channel::CloseSocket(s);
  EXPECT_EQ(refused.Accepted(), 0);
  EXPECT_EQ(allowed.Accepted(), 1);
  EXPECT_NE(LogText().find("refused CONNECT (403)"), std::string::npos) << LogText();
}

TEST_F(ProxyTest, EveryFailureEndsInNoConnection) {
  std::atomic<bool> stop{false};
  Peer silent([&](SOCKET s) { HoldSilently(s, stop); });
  Peer httpGarbage([&](SOCKET s) {
    char buffer[600];
    ReadSome(s, buffer, sizeof buffer);
    send(s, "SSH-2.0-OpenSSH\r\n\r\n", 19, 0);
    HoldSilently(s, stop);
  });
  Peer httpEndless([&](SOCKET s) {
    char buffer[600];
    ReadSome(s, buffer, sizeof buffer);
    std::string head = "HTTP/1.1 200 OK\r\n" + std::string(9000, 'x');
    send(s, head.data(), static_cast<int>(head.size()), 0);
    HoldSilently(s, stop);
  });
  auto socksPeer = [&](std::vector<uint8_t> reply) {
    return [&stop, reply](SOCKET s) {
      char buffer[600];
      if (ReadSome(s, buffer, 3) <= 0) return;
      send(s, "\x05\x00", 2, 0);
      if (ReadSome(s, buffer, sizeof buffer) <= 0) return;
      send(s, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0);
      HoldSilently(s, stop);
    };
  };
  Peer socksEmptyName(socksPeer({5, 0, 0, 3, 0, 0, 80}));
  Peer socksUnknownType(socksPeer({5, 0, 0, 9, 1, 2, 3, 4, 0, 80}));
  Peer socksVersion4(socksPeer({4, 90, 0, 80, 127, 0, 0, 1}));
  std::vector<uint8_t> cut = {5, 0, 0, 3, 255};
  cut.resize(40, 'a');  // a 255-byte name announced, 35 bytes of it sent
  Peer socksCutName(socksPeer(cut));
  std::vector<uint8_t> longName = {5, 1, 0, 3, 255};
  longName.resize(5 + 255 + 2 + 300, 'b');  // the longest name, a failure code, and more than a reply holds
  Peer socksLongName(socksPeer(longName));

  // A port nothing listens on: the proxy is down.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const int downPort = ntohs(addr.sin_port);
  closesocket(probe);

  Peer server(&Echo);
  const std::string wrong = "wrongPw7";
  struct Case {
    const char* what;
    std::string url;
    std::string user;
    std::string password;
    const char* reason;
  } cases[] = {
      {"HTTP proxy down", ProxyUrl("http", downPort), "", "", "the proxy cannot be reached"},
      {"SOCKS5 proxy down", ProxyUrl("socks5", downPort), "", "", "the proxy cannot be reached"},
      {"CONNECT refused", ProxyUrl("http", EnvPort("VOMSA_PROXY_HTTP_NARROW")), "", "", "refused CONNECT (403)"},
      {"407 without credentials", ProxyUrl("http", EnvPort("VOMSA_PROXY_HTTP_AUTH")), "", "",
       "asks for sign-in and none was given (407)"},
      {"407 with a wrong password", ProxyUrl("http", EnvPort("VOMSA_PROXY_HTTP_AUTH")), m_user, wrong,
       "refused the user name or password (40"},  // tinyproxy answers 401 here
      {"SOCKS5 wrong password", ProxyUrl("socks5", EnvPort("VOMSA_PROXY_SOCKS_AUTH")), m_user, wrong,
       "refused the user name or password"},
      {"SOCKS5 sign-in not given", ProxyUrl("socks5", EnvPort("VOMSA_PROXY_SOCKS_AUTH")), "", "",
       "asks for sign-in and none was given"},
      {"HTTP proxy never answers", ProxyUrl("http", silent.Port()), "", "",
       "no reply to CONNECT before the time limit"},
      {"SOCKS5 proxy never answers", ProxyUrl("socks5", silent.Port()), "", "",
       "no method choice before the time limit"},
      {"not HTTP", ProxyUrl("http", httpGarbage.Port()), "", "", "is not HTTP"},
      {"endless reply head", ProxyUrl("http", httpEndless.Port()), "", "", "head is too long"},
      {"SOCKS5 empty name", ProxyUrl("socks5", socksEmptyName.Port()), "", "", "reply to CONNECT is malformed"},
      {"SOCKS5 unknown address type", ProxyUrl("socks5", socksUnknownType.Port()), "", "",
       "reply to CONNECT is malformed"},
      {"SOCKS4 reply", ProxyUrl("socks5", socksVersion4.Port()), "", "", "reply to CONNECT is malformed"},
      {"SOCKS5 name cut short", ProxyUrl("socks5", socksCutName.Port()), "", "",
       "no reply to CONNECT before the time limit"},
      {"SOCKS5 longest name, failure", ProxyUrl("socks5", socksLongName.Port()), "", "", "general failure (1)"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_log.clear();
    }
    ASSERT_TRUE(channel::SetProxySetting(c.url.c_str(), c.user.empty() ? nullptr : c.user.c_str(),
                                         c.password.empty() ? nullptr : c.password.c_str()))
        << c.what;
    SOCKET s = Connect({Server(m_name, server.Port())}, 1500);
    EXPECT_EQ(s, INVALID_SOCKET) << c.what;
    if (s != INVALID_SOCKET) channel::CloseSocket(s);
    EXPECT_NE(LogText().find(c.reason), std::string::npos) << c.what << ":\n" << LogText();
  }
  EXPECT_EQ(server.Accepted(), 0);
  stop = true;
}

// Reads exactly len bytes, or fewer when the peer goes quiet or closes.
int ReadFully(SOCKET s, char* buffer, int len) {
  int got = 0;
  while (got < len) {
    int n = ReadSome(s, buffer + got, len - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// Scripted proxies that tunnel by themselves: after their handshake they
// send "early" unasked, then answer "ping" with "pong". The client must find
// "early" as the tunnel's first bytes: nothing of it may be taken as part of
// the handshake, and nothing of the handshake may be left for the tunnel.
TEST_F(ProxyTest, TheHandshakeTakesItsOwnBytesAndNoMore) {
  auto tunnel = [](SOCKET s, const char* lastPiece, int lastLen) {
    send(s, lastPiece, lastLen, 0);
    Echo(s);
  };
  auto connectRequest = [](SOCKET s) {
    char request[600];
    int got = 0;
    // Up to the blank line of the CONNECT request.
    while (got < static_cast<int>(sizeof request) - 1) {
      int n = ReadSome(s, request + got, static_cast<int>(sizeof request) - 1 - got);
      if (n <= 0) return false;
      got += n;
      request[got] = '\0';
      if (std::strstr(request, "\r\n\r\n")) return true;
    }
    return false;
  };
  // The whole head and the first tunnel bytes in one segment.
  Peer oneSegment([&](SOCKET s) {
    if (!connectRequest(s)) return;
    static const char kAll[] = "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\nearly";
    tunnel(s, kAll, sizeof kAll - 1);
  });
  // The head in pieces, the blank line split between two of them, the last
  // piece followed by the tunnel's bytes.
  Peer pieces([&](SOCKET s) {
    if (!connectRequest(s)) return;
    static const char kFirst[] = "HTTP/1.0 200 OK\r\n";
    static const char kSecond[] = "Proxy-Agent: t\r\n\r";
    static const char kLast[] = "\nearly";
    send(s, kFirst, sizeof kFirst - 1, 0);
    Sleep(60);
    send(s, kSecond, sizeof kSecond - 1, 0);
    Sleep(60);
    tunnel(s, kLast, sizeof kLast - 1);
  });
  // SOCKS5 without sign-in: the proxy answers nothing before it has both
  // the greeting and the CONNECT request, so a client that waits for the
  // method choice before asking to connect never gets a tunnel.
  Peer socksBoth([&](SOCKET s) {
    unsigned char in[3 + 10];
    if (ReadFully(s, reinterpret_cast<char*>(in), sizeof in) != static_cast<int>(sizeof in)) return;
    if (in[0] != 5 || in[1] != 1 || in[2] != 0 || in[3] != 5 || in[4] != 1 || in[6] != 1) return;
    // The method choice, the reply to CONNECT (127.0.0.1:80), then the tunnel.
    static const char kReplies[] =
        "\x05\x00"
        "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"
        "early";
    tunnel(s, kReplies, sizeof kReplies - 1);
  });
  Peer target(&Echo);  // never reached: the peers above tunnel by themselves
  struct Case {
    const char* what;
    std::string url;
  } cases[] = {
      {"HTTP, head and tunnel bytes in one segment", ProxyUrl("http", oneSegment.Port())},
      {"HTTP, head in pieces", ProxyUrl("http", pieces.Port())},
      {"SOCKS5, greeting and CONNECT together", ProxyUrl("socks5", socksBoth.Port())},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(channel::SetProxySetting(c.url.c_str(), nullptr, nullptr)) << c.what;
    SOCKET s = Connect({Server("127.0.0.1", target.Port())}, 3000);
    ASSERT_NE(s, INVALID_SOCKET) << c.what << "\n" << LogText();
    char early[5];
    EXPECT_EQ(ReadFully(s, early, 5), 5) << c.what;
    EXPECT_EQ(std::string(early, 5), "early") << c.what;
    EXPECT_TRUE(PingPong(s)) << c.what;
    channel::CloseSocket(s);
  }
  EXPECT_EQ(target.Accepted(), 0);
}

TEST_F(ProxyTest, AbortEndsAWaitOnAProxy) {
  std::atomic<bool> stop{false};
  Peer silent([&](SOCKET s) { HoldSilently(s, stop); });
  for (const char* scheme : {"http", "socks5"}) {
    ASSERT_TRUE(channel::SetProxySetting(ProxyUrl(scheme, silent.Port()).c_str(), nullptr, nullptr));
    volatile LONG abort = 0;
    std::thread raiser([&] {
      Sleep(300);
      InterlockedExchange(&abort, 1);
    });
    // A minute's limit: only the abort can end this attempt in time for the test.
    SOCKET s = Connect({Server(m_name, 9), Server(m_name, 10)}, 60000, &abort);
    raiser.join();
    EXPECT_EQ(s, INVALID_SOCKET) << scheme;
  }
  EXPECT_EQ(silent.Accepted(), 2) << "the second server is not tried after an abort";
  stop = true;
}

TEST_F(ProxyTest, PubIniNamesTheProxyAndItsBypassList) {
  Peer server(&Echo);
  const std::string socks = ProxyUrl("socks5", EnvPort("VOMSA_PROXY_SOCKS"));
  ASSERT_TRUE(WritePrivateProfileStringA("PubInfo", "proxy", socks.c_str(), ".\\pub.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("PubInfo", "proxybypass", "<local>;10.*", ".\\pub.ini"));
  SOCKET s = Connect({Server(m_name, server.Port())});
  ASSERT_NE(s, INVALID_SOCKET) << LogText();
  EXPECT_TRUE(PingPong(s));
  channel::CloseSocket(s);
  EXPECT_EQ(g_lookups, 0);
  // A name without a dot bypasses the proxy: the engine looks it up itself.
  s = Connect({Server("echohost", server.Port())});
  ASSERT_NE(s, INVALID_SOCKET) << LogText();
  EXPECT_TRUE(PingPong(s));
  channel::CloseSocket(s);
  EXPECT_EQ(g_lookups, 1);
  EXPECT_EQ(server.Accepted(), 2);

  // The host's explicit setting comes before the file.
  ASSERT_TRUE(channel::SetProxySetting("direct", nullptr, nullptr));
  EXPECT_EQ(Connect({Server(m_name, server.Port())}), INVALID_SOCKET);
  EXPECT_EQ(g_lookups, 2);
  channel::ClearProxySetting();

  // Credentials are not taken from the file.
  std::string withCredentials = "http://" + m_user + ":" + m_password + "@127.0.0.1:" + Env("VOMSA_PROXY_HTTP_AUTH");
  ASSERT_TRUE(WritePrivateProfileStringA("PubInfo", "proxy", withCredentials.c_str(), ".\\pub.ini"));
  EXPECT_EQ(Connect({Server(m_name, server.Port())}), INVALID_SOCKET);
  EXPECT_NE(LogText().find("credentials in the proxy key of pub.ini are ignored"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("(407)"), std::string::npos) << LogText();
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(ProxyTest, RefusesSettingsItDoesNotUnderstand) {
  EXPECT_FALSE(channel::SetProxySetting("ftp://127.0.0.1:21", nullptr, nullptr));
  EXPECT_FALSE(channel::SetProxySetting("127.0.0.1:3128", nullptr, nullptr));
  EXPECT_FALSE(channel::SetProxySetting("http://h:1", std::string(256, 'u').c_str(), nullptr));
  EXPECT_TRUE(channel::SetProxySetting("system", nullptr, nullptr));
  EXPECT_TRUE(channel::SetProxySetting(nullptr, nullptr, nullptr));
  // Nothing set anywhere: the test prefix's Internet settings say direct, and
  // no automatic lookup is tried.
  stSvrItem server = Server("127.0.0.1", 9);
  proxywire::Endpoint proxy;
  EXPECT_FALSE(channel::ProxyFor(server, &proxy));
  EXPECT_EQ(LogText(), "");
}

}  // namespace
