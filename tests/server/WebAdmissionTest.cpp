// The web and console ports under the same connection admission as the
// binary ports, over real loopback sockets: TLS handshakes that stall,
// senders that drip, GET floods, pipelined requests, and a port that runs
// out of descriptors. Clients are told apart by their loopback address
// (127.0.X.Y, one network per X). The request handling itself (reason
// phrases, Allow, path parameters) is tested in process, without a socket.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "Harness.h"
#include "server/web/HttpWire.h"
#include "server/web/WebFront.h"

using namespace vtest;
using namespace vsrv::web;

namespace {

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Whether the server closed the connection (EOF or reset) by now.
bool ClosedByServer(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The status codes of the answers in `text`, in order.
std::vector<int> Statuses(const std::string& text) {
  std::vector<int> out;
  for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) {
    out.push_back(std::atoi(text.c_str() + at + 9));
  }
  return out;
}

std::string Get(const std::string& path, bool close = true) {
  // With close false the connection stays open after the answer, so several requests can be
  // pipelined on it. The last request of a pipeline passes true, so the server ends the connection
  // and a read to the end returns.
  return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// One request over TLS from `from`; the whole answer, empty on failure.
std::string HttpsExchange(uint16_t port, const std::string& from, const std::string& request) {
  // Connect is given the source loopback address. A negative descriptor makes the whole exchange
  // yield an empty answer.
  int fd = Connect(port, from);
  if (fd < 0) return {};
  // Five-second receive and send timeouts bound each blocking SSL call, so a server that goes
  // silent ends the exchange instead of hanging the test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  std::string answer;
  // A fresh client context is made for each call and no verification is configured on it, so the
  // test's self-signed certificate is accepted.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // Reading goes on until SSL_read returns 0 or less. That happens when the server closes the
  // connection (the request normally asks for Connection: close) or when the receive timeout
  // fires. A failed handshake or write leaves the answer empty.
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  // SSL_set_fd does not hand the descriptor over to the SSL object, so the socket is closed
  // separately after the OpenSSL objects are freed.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return answer;
}

class WebAdmissionTest : public ::testing::Test {
protected:
  // The database is created on the first call and reused after that. Both ports are zero, and
  // their real numbers are read back from the server. Each address may hold 4 connections and each
  // network 8, and the 400 ms deadlines for first bytes, body and handshake keep stall tests
  // short. The GET budget stays 0 here; only the flood test sets one.
  vsrv::ServerConfig Config() {
    if (!m_db) m_db = std::make_unique<TestDatabase>(Backend::Sqlite, m_dir, "webadmission");
    vsrv::ServerConfig c = TestConfig(m_db->uri());
    c.webPort = 0;
    c.consolePort = 0;
    c.maxConnectionsPerAddress = 4;
    c.maxConnectionsPerPrefix = 8;
    c.firstBytesTimeoutMs = 400;
    c.bodyTimeoutMs = 400;
    c.requestTimeoutMs = 1500;
    c.tlsHandshakeTimeoutMs = 400;
    c.webGetsPerMinute = 0;
    return c;
  }
  // Makes a one-day self-signed P-256 key and certificate in the test's temp directory with the
  // openssl command line tool. A failing ASSERT here returns only from this helper, so the caller
  // goes on with the config unchanged.
  void WithTls(vsrv::ServerConfig* c) {
    std::string key = m_dir.File("web.key"), cert = m_dir.File("web.crt");
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
        "-days 1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    c->webTlsCert = cert;
    c->webTlsKey = key;
  }
  // A new server replaces any earlier one. Its web and console port numbers are then read from
  // m_server.
  void Start(const vsrv::ServerConfig& config) { m_server = std::make_unique<LiveServer>(config); }

  // Opens a connection from each address and has each send `start`; those
  // the server closed at once are closed here too, the rest are returned.
  std::vector<int> Hold(uint16_t port, const std::vector<std::string>& from, const std::string& start, int* closed) {
    std::vector<int> fds;
    for (const auto& address : from) {
      int fd = Connect(port, address);
      // An address that cannot connect is skipped, so it is counted neither as held nor as closed.
      if (fd < 0) continue;
      if (!start.empty()) SendAll(fd, BytesOf(start));
      fds.push_back(fd);
    }
    // Closes at once come within moments; give them that.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<int> held;
    *closed = 0;
    // A connection refused for being over a cap is closed right after accept, so it shows as
    // closed within the 150 ms. The ones kept are still waiting for the rest of their request.
    for (int fd : fds) {
      if (ClosedByServer(fd)) {
        ++*closed;
        ::close(fd);
      } else {
        held.push_back(fd);
      }
    }
    return held;
  }

  // Returns true for an empty list. It is polled through WaitUntil until the server's deadlines
  // have closed every held socket.
  static bool AllClosed(const std::vector<int>& fds) {
    for (int fd : fds) {
      if (!ClosedByServer(fd)) return false;
    }
    return true;
  }
  // Clearing the vector keeps a later call from closing the same descriptor numbers a second time.
  static void CloseAll(std::vector<int>* fds) {
    for (int fd : *fds) ::close(fd);
    fds->clear();
  }

  // Members are destroyed in reverse order, so the server goes first, then the database, then the
  // directory that holds its files.
  TempDir m_dir;
  std::unique_ptr<TestDatabase> m_db;
  std::unique_ptr<LiveServer> m_server;
};

TEST_F(WebAdmissionTest, StalledTlsHandshakesAreClosedAndAnHonestClientIsServed) {
  vsrv::ServerConfig c = Config();
  WithTls(&c);
  // Twenty networks with four connections each stay under the raised caps of 16 per address and 64
  // per network, so only the 400 ms handshake deadline can close them.
  c.maxConnectionsPerAddress = 16;
  c.maxConnectionsPerPrefix = 64;
  Start(c);
  // Half a ClientHello: a record header announcing 200 bytes, then 6 of them.
  const std::string partialHello("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11);
  std::vector<int> stalled;
  for (int network = 0; network < 20; ++network) {
    std::string from = "127.0." + std::to_string(40 + network) + ".1";
    for (int i = 0; i < 4; ++i) {
      int fd = Connect(m_server->web(), from);
      ASSERT_GE(fd, 0);
      // Odd i sends the partial hello and even i sends nothing, so each network has both a silent
      // handshake and one that stops midway.
      if (i % 2) SendAll(fd, BytesOf(partialHello));
      stalled.push_back(fd);
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return AllClosed(stalled); }, 10000)) << "every stalled handshake is closed";
  CloseAll(&stalled);
  // The honest client's network, 127.0.90.x, lies outside the 127.0.40 to 127.0.59 networks used
  // by the stalled connections.
  std::string page = HttpsExchange(m_server->web(), "127.0.90.1", Get("/livez"));
  EXPECT_EQ(Statuses(page), std::vector<int>{200}) << page;
  // Over TLS the answer is expected to carry a Strict-Transport-Security header.
  EXPECT_NE(page.find("Strict-Transport-Security"), std::string::npos);
  // The log records what each closed connection was still waiting for, here the handshake.
  EXPECT_NE(m_server->Log().find("\"waiting_for\":\"handshake\""), std::string::npos);
}

TEST_F(WebAdmissionTest, DrippingHeadersMeetTheCapsOfAddressAndNetworkAndTheHeaderDeadline) {
  Start(Config());
  struct Case {
    const char* what;
    std::vector<std::string> from;
    int closedAtOnce;
  };
  std::vector<std::string> oneAddress(6, "127.0.5.1");
  std::vector<std::string> oneNetwork;
  for (int i = 1; i <= 11; ++i) oneNetwork.push_back("127.0.6." + std::to_string(i));
  const Case cases[] = {
      {"one address: 4 kept", oneAddress, 2},
      {"one /24: 8 kept", oneNetwork, 3},
  };
  // Both ports run the same cases, which shows that the console port is held to the same caps as
  // the web port.
  for (uint16_t port : {m_server->web(), m_server->console()}) {
    for (const auto& k : cases) {
      int closed = 0;
      // The request is cut off inside the Host value, so every kept connection is still reading
      // its header.
      std::vector<int> held = Hold(port, k.from, "GET /livez HTTP/1.1\r\nHost: te", &closed);
      EXPECT_EQ(closed, k.closedAtOnce) << k.what << " on port " << port;
      // An honest client from another network is served meanwhile.
      EXPECT_EQ(Statuses(Text(Send(port, BytesOf(Get("/livez")), 5000, "127.0.7.1").reply)), std::vector<int>{200})
          << k.what;
      // The header did not come in time: all of them go.
      EXPECT_TRUE(WaitUntil([&] { return AllClosed(held); }, 5000)) << k.what;
      // The server has already dropped these connections. Closing them here frees the client
      // descriptors before the next case or port.
      CloseAll(&held);
    }
  }
  // Only the web service's refusal is searched for in the log, although both ports ran the cases.
  EXPECT_NE(m_server->Log().find("\"event\":\"too_many_connections\",\"service\":\"web\""), std::string::npos);
  EXPECT_NE(m_server->Log().find("\"waiting_for\":\"header\""), std::string::npos);
}

TEST_F(WebAdmissionTest, AFullPortShedsTheSlowestDripperForANewcomer) {
  vsrv::ServerConfig c = Config();
  // Twelve connections fill the port exactly. Each comes from its own network, so neither the
  // per-address cap nor the per-network cap comes into play.
  c.maxConnections = 12;
  c.firstBytesTimeoutMs = 20000;  // only eviction can make room here
  c.requestTimeoutMs = 20000;
  Start(c);
  // One dripping connection from each of 12 networks fills the port.
  std::vector<int> drippers;
  for (int n = 0; n < 12; ++n) {
    int fd = Connect(m_server->web(), "127.0." + std::to_string(60 + n) + ".1");
    ASSERT_GE(fd, 0);
    // One byte puts each connection into reading a request without finishing its request line.
    SendAll(fd, BytesOf("G"));
    drippers.push_back(fd);
  }
  // No shed event is expected while the port is merely full and no newcomer has arrived yet.
  ASSERT_TRUE(WaitUntil([&] { return m_server->Log().find("\"event\":\"shed\"") == std::string::npos; }, 100));
  // Newcomers from fresh networks are each served: each closes a dripper.
  for (int n = 0; n < 3; ++n) {
    std::string from = "127.0." + std::to_string(80 + n) + ".1";
    EXPECT_EQ(Statuses(Text(Send(m_server->web(), BytesOf(Get("/livez")), 5000, from).reply)), std::vector<int>{200});
  }
  int closed = 0;
  for (int fd : drippers) closed += ClosedByServer(fd) ? 1 : 0;
  EXPECT_GE(closed, 1) << "drippers make room";
  EXPECT_LE(closed, 3) << "not one more than there were newcomers";
  EXPECT_NE(m_server->Log().find("\"event\":\"shed\",\"service\":\"web\""), std::string::npos);
  CloseAll(&drippers);
}

TEST_F(WebAdmissionTest, AGetFloodGets429WhileAnotherAddressIsServed) {
  vsrv::ServerConfig c = Config();
  c.webGetsPerMinute = 10;
  Start(c);
  // Eleven pipelined GETs on one connection from the flooder: pages,
  // health checks and static files all count.
  std::string flood;
  // The index i % 3 cycles through /readyz, a static file and /livez over ten keep-alive GETs. The
  // eleventh GET asks for Connection: close, and with a budget of 10 per minute it is the one
  // refused.
  for (int i = 0; i < 10; ++i) flood += Get(i % 3 == 0 ? "/readyz" : i % 3 == 1 ? "/static/none.css" : "/livez", false);
  flood += Get("/livez", true);
  std::string answers = Text(Send(m_server->web(), BytesOf(flood), 5000, "127.0.8.1").reply);
  std::vector<int> statuses = Statuses(answers);
  // Ten answered; the eleventh is refused and the connection ends with it.
  ASSERT_EQ(statuses.size(), 11u) << answers;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 1) << answers;
  EXPECT_EQ(statuses[10], 429);
  EXPECT_NE(answers.find("Retry-After: "), std::string::npos);
  EXPECT_NE(answers.rfind("Connection: close\r\n"), std::string::npos);
  // What was pipelined behind a 429 is not answered.
  answers = Text(Send(m_server->web(), BytesOf(Get("/livez", false) + Get("/livez", true)), 5000, "127.0.8.1").reply);
  EXPECT_EQ(Statuses(answers), std::vector<int>{429}) << answers;
  EXPECT_EQ(Statuses(Text(Send(m_server->web(), BytesOf(Get("/livez")), 5000, "127.0.8.1").reply)),
            std::vector<int>{429});
  EXPECT_EQ(Statuses(Text(Send(m_server->web(), BytesOf(Get("/livez")), 5000, "127.0.9.1").reply)),
            std::vector<int>{200})
      << "another address keeps its own budget";
  EXPECT_NE(m_server->Log().find("\"event\":\"web_rate_limited\""), std::string::npos);
}

TEST_F(WebAdmissionTest, PipelinedRequestsAreAnsweredInOrder) {
  Start(Config());
  // The expected answers come in order. The GET gets 200. The PUT gets 405, since /livez allows
  // only GET and HEAD. The missing path gets 404, the POST to /notify/none also gets 404, and the
  // final GET gets 200 and ends the connection.
  std::string requests = Get("/livez", false) + "PUT /livez HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n" +
                         Get("/missing", false) +
                         "POST /notify/none HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 3\r\n\r\na=b" +
                         Get("/livez", true);
  // All in one write, and again a byte at a time.
  for (bool dribble : {false, true}) {
    int fd = Connect(m_server->web(), "127.0.10.1");
    ASSERT_GE(fd, 0);
    if (dribble) {
      // Writing one byte at a time checks that the server joins requests across many reads and
      // still answers them in order.
      for (char ch : requests) SendAll(fd, Bytes{static_cast<uint8_t>(ch)});
    } else {
      SendAll(fd, BytesOf(requests));
    }
    Bytes reply;
    // Reads until the server closes after the final Connection: close request, or until 5 s have
    // passed.
    ReadToEnd(fd, &reply, 5000);
    ::close(fd);
    std::string text = Text(reply);
    EXPECT_EQ(Statuses(text), (std::vector<int>{200, 405, 404, 404, 200})) << text;
    EXPECT_NE(text.find("Allow: GET, HEAD\r\n"), std::string::npos) << text;
    EXPECT_NE(text.rfind("Connection: close\r\n"), std::string::npos);
  }
}

TEST_F(WebAdmissionTest, AfterAcceptFailuresTheWebAndConsolePortsServeAgain) {
  std::string portFile = m_dir.File("ports");
  TestDatabase db(Backend::Sqlite, m_dir, "acceptfail");
  // A separate server process is used so that its descriptor limit can be changed with prlimit
  // without affecting the test process. The ten-minute deadlines keep the idle connections open
  // for the whole test.
  ServerProcess server({"--db", db.uri(), "--account-port", "0", "--version-port", "0", "--web-port", "0",
                        "--console-port", "0", "--first-bytes-timeout-ms", "600000", "--request-timeout-ms", "600000",
                        "--max-connections-per-address", "0", "--max-connections-per-prefix", "0"},
                       portFile);
  ASSERT_TRUE(server.running());
  unsigned account = 0, version = 0, web = 0, console = 0;
  {
    // The port file lists the account, version, web and console ports in that order, separated by
    // whitespace.
    std::ifstream in(portFile);
    in >> account >> version >> web >> console;
  }
  ASSERT_GT(web, 0u);
  ASSERT_GT(console, 0u);
  // Leaves the server a few descriptors, then takes them with idle
  // connections: its accepts fail.
  size_t open = 0;
  // Counts the server's open descriptors by probing /proc/<pid>/fd entries 0 to 4095. The soft
  // limit then leaves three to spare; for example, 20 open gives a limit of 23.
  for (int i = 0; i < 4096; ++i)
    open += ::access(("/proc/" + std::to_string(server.pid()) + "/fd/" + std::to_string(i)).c_str(), F_OK) == 0 ? 1 : 0;
  rlimit original{}, tight{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  tight.rlim_cur = open + 3;
  // The hard limit stays unchanged, so the original soft limit can be restored later without
  // privilege.
  tight.rlim_max = original.rlim_max;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  std::vector<int> idle;
  // Twelve connections alternate between the console and web ports. That is more than the three
  // spare descriptors, so accepts fail on both ports.
  for (int i = 0; i < 12; ++i) {
    int fd = Connect(static_cast<uint16_t>(i % 2 ? web : console), "127.0.11.1");
    if (fd >= 0) idle.push_back(fd);
  }
  // The server process writes its log next to the port file, under the same name with a .log
  // suffix.
  std::string log = portFile + ".log";
  auto logText = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(WaitUntil([&] { return logText().find("\"event\":\"accept_failed\"") != std::string::npos; }, 5000));
  // Descriptors return.
  CloseAll(&idle);
  // Once the idle connections are closed and the limit is restored, both ports are expected to
  // recover and accept again.
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  for (unsigned port : {web, console}) {
    std::vector<int> got;
    // The default WaitUntil timeout applies here. The last statuses are kept in got so the
    // expectation below can print them.
    WaitUntil([&] {
      got = Statuses(Text(Send(static_cast<uint16_t>(port), BytesOf(Get("/livez")), 3000, "127.0.12.1").reply));
      return got == std::vector<int>{200};
    });
    EXPECT_EQ(got, std::vector<int>{200}) << "port " << port << " serves again";
  }
}

// ---- in process, without a socket

struct Answer {
  std::string bytes;
  bool close = false;
};

class WebFrontInProcess : public ::testing::Test {
protected:
  // m_log writes to m_logStream and m_repeats is built on m_log. This works because the members
  // are declared, and so constructed, in that order.
  WebFrontInProcess() : m_log(m_logStream, vsrv::LogLevel::Debug), m_repeats(m_log, 0) {}

  Answer Serve(WebFront& front, const std::string& method, const std::string& target) {
    HttpMessage message;
    message.method = method;
    message.target = target;
    message.keepAlive = true;
    Answer answer;
    front.Serve(message, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 5000),
                [&](std::string bytes, bool close) {
                  answer.bytes = std::move(bytes);
                  answer.close = close;
                });
    return answer;
  }

  asio::io_context m_io;
  std::ostringstream m_logStream;
  vsrv::Logger m_log;
  vsrv::LogRepeats m_repeats;
  vsrv::NetworkList m_proxies;
  Pages m_pages;
};

TEST_F(WebFrontInProcess, StatusLinesAllowAndPathParameters) {
  WebRouter router;
  std::string seen;
  // The status is taken from the path parameter, so this one route produces each of the status
  // lines checked below.
  router.Add("GET", "/status/{code}", [](const WebRequest& r, Reply reply) {
    WebResponse response;
    response.status = std::atoi(r.params.at("code").c_str());
    reply(std::move(response));
  });
  // This literal route sits beside the parameter route. /status/fixed is expected to answer 200
  // from a default WebResponse, not the 0 that atoi would give for "fixed".
  router.Add("GET", "/status/fixed", [](const WebRequest&, Reply reply) { reply(WebResponse{}); });
  router.Add("POST", "/form", [](const WebRequest&, Reply reply) { reply(WebResponse{}); });
  router.Add("GET", "/form", [](const WebRequest&, Reply reply) { reply(WebResponse{}); });
  router.Add("GET", "/item/{id}/view", [&seen](const WebRequest& r, Reply reply) {
    seen = r.params.at("id");
    reply(WebResponse{});
  });
  // The router is moved into the front, so no routes can be added after this line.
  WebFront front(m_io, WebFrontSettings{}, m_proxies, m_pages, m_log, m_repeats, std::move(router));
  struct Case {
    const char* method;
    const char* target;
    const char* statusLine;
  } cases[] = {
      {"GET", "/status/401", "HTTP/1.1 401 Unauthorized\r\n"},
      {"GET", "/status/402", "HTTP/1.1 402 Payment Required\r\n"},
      {"GET", "/status/409", "HTTP/1.1 409 Conflict\r\n"},
      {"GET", "/status/413", "HTTP/1.1 413 Content Too Large\r\n"},
      {"GET", "/status/303", "HTTP/1.1 303 See Other\r\n"},
      {"GET", "/status/fixed", "HTTP/1.1 200 OK\r\n"},
      {"GET", "/nowhere", "HTTP/1.1 404 Not Found\r\n"},
      {"DELETE", "/form", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"POST", "/status/200", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET", "/status/", "HTTP/1.1 404 Not Found\r\n"},
  };
  for (const auto& k : cases) {
    Answer a = Serve(front, k.method, k.target);
    // rfind(line, 0) == 0 checks that the answer begins with the expected status line.
    EXPECT_EQ(a.bytes.rfind(k.statusLine, 0), 0u) << k.method << " " << k.target << ": " << a.bytes.substr(0, 40);
  }
  // Allow lists the methods in the order they were registered for the path, followed by HEAD. POST
  // was added before GET, so the list is "POST, GET, HEAD".
  EXPECT_NE(Serve(front, "DELETE", "/form").bytes.find("\r\nAllow: POST, GET, HEAD\r\n"), std::string::npos);
  EXPECT_NE(Serve(front, "POST", "/status/7").bytes.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
  // The %20 in the segment is decoded before the handler sees it, giving "a b".
  EXPECT_EQ(Serve(front, "GET", "/item/a%20b/view").bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(seen, "a b");
  Answer head = Serve(front, "HEAD", "/nowhere");
  EXPECT_EQ(head.bytes.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  // HEAD gets the 404 status and its headers, but the answer ends at the blank line after the
  // headers.
  EXPECT_EQ(head.bytes.substr(head.bytes.size() - 4), "\r\n\r\n") << "no body after HEAD";
}

TEST(HttpWire, EveryListedStatusHasItsOwnReasonPhrase) {
  for (int code = 100; code < 600; ++code) {
    std::string reason = ReasonPhrase(code);
    if (reason == "Unknown") continue;
    // Any code with a known phrase must not reuse the 500 phrase, unless it is 500 itself.
    if (code != 500) {
      EXPECT_NE(reason, "Internal Server Error") << code;
    }
  }
  EXPECT_STREQ(ReasonPhrase(429), "Too Many Requests");
  EXPECT_STREQ(ReasonPhrase(599), "Unknown");
}

TEST(HttpWire, ParserStopsAtEachRequestAndEnforcesLimits) {
  HttpLimits limits;
  // A target limit of 32 refuses the 41-character target. The field limit of 3 refuses four
  // fields. The body limit of 8 refuses both a declared length of 9 and a 9-byte chunk.
  limits.maxTarget = 32;
  limits.maxFields = 3;
  limits.maxBody = 8;
  struct Case {
    std::string bytes;
    HttpParse result;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", HttpParse::Done},
      {"GET /" + std::string(40, 'a') + " HTTP/1.1\r\n\r\n", HttpParse::TooLarge},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", HttpParse::TooLarge},
      {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", HttpParse::TooLarge},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n", HttpParse::TooLarge},
      // An upgrade is not taken up: the request is answered as it stands.
      {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", HttpParse::Done},
      {"NONSENSE\r\n\r\n", HttpParse::Invalid},
  };
  for (const auto& k : cases) {
    HttpRequestParser parser(limits);
    size_t used = 0;
    HttpParse r = parser.Feed(k.bytes.data(), k.bytes.size(), &used);
    // A header-only result is fed again from where parsing stopped, so the body limits on length
    // and chunks also take effect.
    if (r == HttpParse::HeaderDone) r = parser.Feed(k.bytes.data() + used, k.bytes.size() - used, &used);
    EXPECT_EQ(static_cast<int>(r), static_cast<int>(k.result)) << k.bytes;
  }
  // Two requests in one buffer: the first is taken alone, the second after.
  HttpRequestParser parser(limits);
  std::string two = "POST /x HTTP/1.1\r\nContent-Length: 3\r\nX-A: 1\r\n\r\nabcGET /y HTTP/1.0\r\n\r\n";
  size_t used = 0, more = 0;
  // Feed stops after the first request's three body bytes and reports how many bytes it used, so
  // the rest starts exactly at the second request.
  EXPECT_EQ(parser.Feed(two.data(), two.size(), &used), HttpParse::Done);
  EXPECT_EQ(two.compare(used, std::string::npos, "GET /y HTTP/1.0\r\n\r\n"), 0);
  HttpMessage first = parser.Take();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.body, "abc");
  EXPECT_EQ(first.Header("x-a"), "1");
  // An HTTP/1.1 request keeps the connection open by default.
  EXPECT_TRUE(first.keepAlive);
  EXPECT_EQ(parser.Feed(two.data() + used, two.size() - used, &more), HttpParse::Done);
  HttpMessage second = parser.Take();
  EXPECT_EQ(second.target, "/y");
  EXPECT_FALSE(second.keepAlive) << "HTTP/1.0 without keep-alive";
  // A header alone says so once; its body then completes the request.
  std::string header = "POST /z HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n";
  // With Expect: 100-continue the parser reports the header on its own, so the caller can answer
  // before the body arrives. The first body byte then gives NeedMore and the second gives Done.
  EXPECT_EQ(parser.Feed(header.data(), header.size(), &used), HttpParse::HeaderDone);
  EXPECT_TRUE(parser.ExpectsContinue());
  EXPECT_EQ(parser.Feed("o", 1, &used), HttpParse::NeedMore);
  EXPECT_EQ(parser.Feed("k", 1, &used), HttpParse::Done);
  EXPECT_EQ(parser.Take().body, "ok");
}

}  // namespace
