// The connection engine against loopback servers: failover, lost and broken
// connections, malformed replies, bursts, tear-down, sinks that go away.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "channel/Transport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/HostWindow.h"
#include "vomsa/Account.h"
#include "vomsa/Services.h"
#include "vomsa/VomsaCm.h"

using namespace testing_support;

namespace {

WinsockInit g_winsock;

stSvrItem Server(unsigned short port, int kind = 1, const char* host = "127.0.0.1") {
  stSvrItem s = {};
  s.nAddrKind = kind;
  lstrcpynA(s.szHost, host, sizeof s.szHost);
  s.wPort = port;
  return s;
}

const char kToken[33] = "0123456789abcdef0123456789abcdef";

// Replies 2/0x1001 with the request's user id (offset 28) as the result, so
// each sink call tells which request it answers.
void EchoUid(SOCKET s, const std::string& req) {
  std::string reply =
      replies::ResultOf(wire::kKindLogin, wire::kCodeReply, ReqInt(req, offsetof(wire::TokenRequest, userId)));
  SendBytes(s, reply.data(), static_cast<int>(reply.size()));
}

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    svc = AppSvc::GetInst();
    svc->SetServers(nullptr, 0);
    VomsaCm::GetInst()->SetMsgWnd(1, host.hwnd);
  }
  void TearDown() override { VomsaCm::Destroy(); }

  void UseServers(std::initializer_list<stSvrItem> list) {
    std::vector<stSvrItem> v(list);
    svc->SetServers(v.data(), static_cast<int>(v.size()));
  }
  void Vip(int uid, IASNSink* sink) { svc->ReqVip(7, 12, uid, kToken, sink); }

  HostWindow host;
  AppSvc* svc = nullptr;
  RecordingSink sink;
};

TEST_F(EngineTest, FailsOverToTheSecondServerAndTriesTheFirstAgainNextTime) {
  unsigned short firstPort = RefusingPort();
  LoopbackServer second(EchoUid);
  second.Run();
  UseServers({Server(firstPort), Server(second.Port())});

  Vip(1, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindLogin, wire::kCodeReply, 1}));
  EXPECT_EQ(second.Count(), 1u);

  // The first server comes up on its port: the next request goes there.
  LoopbackServer first(EchoUid);
  LoopbackServer* firstOnPort = nullptr;
  // Listen on the port that refused before.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(firstPort);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  listen(probe, 8);
  (void)firstOnPort;
  std::atomic<int> firstGot{0};
  std::thread acceptor([&] {
    SOCKET s = accept(probe, nullptr, nullptr);
    char req[64];
    if (ReadExact(s, req, 64)) {
      int uid = 0;
      std::memcpy(&uid, req + 28, 4);
      firstGot = uid;
      std::string reply = replies::ResultOf(wire::kKindLogin, wire::kCodeReply, 100 + uid);
      SendBytes(s, reply.data(), 16);
    }
    closesocket(s);
  });
  Vip(2, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 2; }));
  acceptor.join();
  closesocket(probe);
  EXPECT_EQ(firstGot.load(), 2);
  EXPECT_EQ(sink.calls[1], (Reply{wire::kKindLogin, wire::kCodeReply, 102}));
  EXPECT_EQ(second.Count(), 1u);
}

TEST_F(EngineTest, HostNamesAreResolved) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port(), 0, "localhost")});
  Vip(5, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindLogin, wire::kCodeReply, 5}));
}

// A name found is kept a while, so that requests to the same server do not
// each start a lookup; a name not found is asked for again every time, and a
// new lookup starts with nothing kept.
TEST_F(EngineTest, AFoundNameIsKeptAndAMissingOneAskedAgain) {
  static std::atomic<int> asked;
  asked = 0;
  const channel::NameLookup lookup = [](const char* host, in_addr* out) {
    ++asked;
    if (std::strcmp(host, "kept.example") != 0) return false;
    out->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  };
  channel::SetNameLookup(lookup);
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port(), 0, "kept.example")});
  int uid = 0;
  auto roundTrip = [&] {
    Vip(++uid, &sink);
    return PumpUntil([&] { return sink.calls.size() == static_cast<size_t>(uid); });
  };
  ASSERT_TRUE(roundTrip());
  ASSERT_TRUE(roundTrip());
  ASSERT_TRUE(roundTrip());
  EXPECT_EQ(asked.load(), 1);
  UseServers({Server(server.Port(), 0, "missing.example"), Server(server.Port(), 0, "kept.example")});
  ASSERT_TRUE(roundTrip());
  ASSERT_TRUE(roundTrip());
  EXPECT_EQ(asked.load(), 3) << "the missing name is asked for each time, the kept one not";
  channel::SetNameLookup(lookup);
  ASSERT_TRUE(roundTrip());
  EXPECT_EQ(asked.load(), 5) << "a new lookup asks for both names again";
  channel::SetNameLookup(nullptr);
  EXPECT_EQ(server.Count(), static_cast<size_t>(uid));
  EXPECT_EQ(sink.calls.back(), (Reply{wire::kKindLogin, wire::kCodeReply, uid}));
}

// A package author writes dotted addresses the way the system's conversion
// reads them: short forms, octal and hexadecimal parts, a trailing blank.
TEST_F(EngineTest, DottedAddressesInEveryFormTheSystemReads) {
  LoopbackServer server(EchoUid, SOMAXCONN, 0x7F000002);  // 127.0.0.2 only
  server.Run();
  const char* forms[] = {"127.0.0.2",  "127.0.0.2 ",  "127.0.0.2\t", "127.2",      "127.0.2",
                         "0x7f.0.0.2", "0177.0.0.02", "0X7F000002",  "2130706434", "127.0.0.0x2"};
  int uid = 0;
  for (const char* form : forms) {
    UseServers({Server(server.Port(), 1, form)});
    Vip(++uid, &sink);
    ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == static_cast<size_t>(uid); })) << "\"" << form << "\"";
    EXPECT_EQ(sink.calls.back(), (Reply{wire::kKindLogin, wire::kCodeReply, uid})) << form;
  }
}

// An address that does not parse is no address: nothing is connected (an
// unset address would reach this machine under some systems). Each table
// puts four such entries, on the port of one server, before a good entry for
// another; every request must reach the second.
TEST_F(EngineTest, AnAddressThatDoesNotParseIsNeverConnectedTo) {
  LoopbackServer wrong(EchoUid);
  LoopbackServer right(EchoUid);
  wrong.Run();
  right.Run();
  const char* bad[] = {"",          " 127.0.0.1", "127.0.0.1x", "127.0.0.256", "1.2.3.4.5",  "127..1",
                       "localhost", "0x",         "08.0.0.1",   "4294967296",  "+127.0.0.1", "127.0.0.1\n"};
  int uid = 0;
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i += 4) {
    UseServers({Server(wrong.Port(), 1, bad[i]), Server(wrong.Port(), 1, bad[i + 1]),
                Server(wrong.Port(), 1, bad[i + 2]), Server(wrong.Port(), 1, bad[i + 3]), Server(right.Port())});
    Vip(++uid, &sink);
    ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == static_cast<size_t>(uid); })) << bad[i];
    EXPECT_EQ(sink.calls.back(), (Reply{wire::kKindLogin, wire::kCodeReply, uid}));
  }
  EXPECT_EQ(wrong.Count(), 0u) << "an address that did not parse was connected to";
  EXPECT_EQ(right.Count(), static_cast<size_t>(uid));
}

// Destroy does not wait for a name lookup, which can take a resolver's whole
// time-out and cannot be cut short.
TEST_F(EngineTest, DestroyDoesNotWaitForANameLookup) {
  static HANDLE release;
  static volatile LONG entered, finished;
  release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  entered = finished = 0;
  channel::SetNameLookup([](const char*, in_addr* out) {
    InterlockedIncrement(&entered);
    WaitForSingleObject(release, 60000);
    out->s_addr = htonl(INADDR_LOOPBACK);
    InterlockedIncrement(&finished);
    return true;
  });
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port(), 0, "slow.example")});
  Vip(1, &sink);
  ASSERT_TRUE(PumpUntil([&] { return entered == 1; }));
  AppSvc::Destroy();
  EXPECT_EQ(finished, 0) << "Destroy waited until the lookup was over";
  SetEvent(release);
  EXPECT_TRUE(PumpUntil([&] { return finished == 1; }));
  PumpFor(200);  // the abandoned lookup ends on its own
  channel::SetNameLookup(nullptr);
  CloseHandle(release);
  EXPECT_EQ(server.Count(), 0u);
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(EngineTest, UndeliverableRequestsReachNoSink) {
  // No server at all, then only refusing servers, then an unknown address
  // kind; each request is given time to be dropped before the list changes.
  Vip(1, &sink);
  PumpFor(300);
  UseServers({Server(RefusingPort()), Server(RefusingPort())});
  Vip(2, &sink);
  PumpFor(300);
  UseServers({Server(RefusingPort(), 7)});
  Vip(3, &sink);
  PumpFor(300);
  // A request that does get through afterwards proves the others were
  // dropped, not delayed: replies come in request order.
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  Vip(4, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() >= 1; }));
  PumpFor(200);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0], (Reply{wire::kKindLogin, wire::kCodeReply, 4}));
  EXPECT_EQ(server.Count(), 1u);
}

struct BrokenReplyCase {
  const char* name;
  std::function<void(SOCKET)> respond;
  Reply expected;
};

class BrokenReplyTest : public EngineTest, public ::testing::WithParamInterface<BrokenReplyCase> {};

TEST_P(BrokenReplyTest, IsDispatchedWithWhatArrived) {
  const BrokenReplyCase& c = GetParam();
  LoopbackServer server([&](SOCKET s, const std::string&) { c.respond(s); });
  server.Run();
  UseServers({Server(server.Port())});
  Vip(1, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; })) << c.name;
  EXPECT_EQ(sink.calls[0], c.expected) << c.name;
}

void ResetConnection(SOCKET s) {
  linger l = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenReplyTest,
    ::testing::Values(
        BrokenReplyCase{"closed without a byte", [](SOCKET) {}, {0, 0, 0}},
        BrokenReplyCase{"reset by the server", [](SOCKET s) { ResetConnection(s); }, {0, 0, 0}},
        BrokenReplyCase{
            "cut inside the code field",
            [](SOCKET s) { SendBytes(s, replies::ResultOf(wire::kKindLogin, wire::kCodeReply, 4).data(), 10); },
            {wire::kKindLogin, 0, 0}},
        BrokenReplyCase{
            "cut before the result",
            [](SOCKET s) { SendBytes(s, replies::ResultOf(wire::kKindLogin, wire::kCodeReply, 4).data(), 12); },
            {wire::kKindLogin, wire::kCodeReply, 0}},
        BrokenReplyCase{"header length only",
                        [](SOCKET s) {
                          std::string r = replies::ResultOf(wire::kKindLogout, wire::kCodeReply, 0).substr(0, 12);
                          r[0] = 12;
                          SendBytes(s, r.data(), 12);
                        },
                        {wire::kKindLogout, wire::kCodeReply, 0}},
        BrokenReplyCase{"length field far beyond the buffer",
                        [](SOCKET s) {
                          std::string r = replies::ResultOf(wire::kKindLogin, wire::kCodeReply, 4);
                          int huge = 5000;
                          std::memcpy(&r[0], &huge, 4);
                          r.resize(3000, 'x');
                          SendBytes(s, r.data(), static_cast<int>(r.size()));
                        },
                        {wire::kKindLogin, wire::kCodeReply, 4}},
        BrokenReplyCase{"negative length field",
                        [](SOCKET s) {
                          std::string r = replies::ResultOf(wire::kKindLogin, wire::kCodeReply, 4);
                          int neg = -1;
                          std::memcpy(&r[0], &neg, 4);
                          SendBytes(s, r.data(), 16);
                        },
                        {wire::kKindLogin, wire::kCodeReply, 0}},
        BrokenReplyCase{"unknown identity",
                        [](SOCKET s) { SendBytes(s, replies::ResultOf(9, wire::kCodeReply, 4).data(), 16); },
                        {9, wire::kCodeReply, 0}},
        BrokenReplyCase{
            "row without a handler",
            [](SOCKET s) { SendBytes(s, replies::ResultOf(wire::kKindUnused5, wire::kCodeReply, 4).data(), 16); },
            {wire::kKindUnused5, wire::kCodeReply, 0}}),
    [](const ::testing::TestParamInfo<BrokenReplyCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(EngineTest, ABurstOfRequestsIsSentAndDispatchedInOrder) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  const int kBurst = 1000;
  for (int i = 0; i < kBurst; ++i) Vip(i, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == kBurst; }, 120000)) << sink.calls.size();
  std::vector<std::string> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), static_cast<size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_EQ(ReqInt(reqs[i], offsetof(wire::TokenRequest, userId)), i);
    ASSERT_EQ(sink.calls[i], (Reply{wire::kKindLogin, wire::kCodeReply, i}));
  }
}

TEST_F(EngineTest, RequestsFromOtherThreadsAreAllSent) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) Vip(t * 100 + i, &sink);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 100; }, 60000));
  // Each thread's requests keep their order.
  std::vector<int> last(4, -1);
  for (const Reply& r : sink.calls) {
    int t = r.result / 100, i = r.result % 100;
    ASSERT_GT(i, last[t]);
    last[t] = i;
  }
}

TEST_F(EngineTest, DestroySendsQueuedRequestsFirst) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  for (int i = 0; i < 20; ++i) Vip(i, &sink);
  AppSvc::Destroy();
  // Everything was written before Destroy returned; the server reads it at its pace.
  EXPECT_TRUE(PumpUntil([&] { return server.Count() == 20; }, 10000)) << server.Count();
  EXPECT_TRUE(sink.calls.empty());  // nobody dispatches replies of a destroyed service
}

TEST_F(EngineTest, DestroyReturnsPromptlyWhenTheServerNeverAnswers) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LoopbackServer server([done](SOCKET, const std::string&) {
    // Holds the connection open well past the reply time-out.
    WaitForSingleObject(done, 30000);
  });
  server.Run();
  UseServers({Server(server.Port())});
  Vip(1, &sink);
  ASSERT_TRUE(PumpUntil([&] { return server.Count() == 1; }));
  DWORD start = GetTickCount();
  AppSvc::Destroy();
  DWORD took = GetTickCount() - start;
  // Well below the 15 s reply time-out: the receiver was woken, not timed out.
  EXPECT_LT(took, static_cast<DWORD>(RmSvc::kStopGraceMs + 3000));
  EXPECT_TRUE(sink.calls.empty());
  SetEvent(done);
  server.Stop();
  CloseHandle(done);
}

TEST_F(EngineTest, DestroyReturnsPromptlyWhenConnectionAttemptsAreSwallowed) {
  // A listener whose backlog is full and that never accepts: further
  // connection attempts stay pending.
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 0);
  int len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<SOCKET> fillers;
  for (int i = 0; i < 8; ++i) {
    SOCKET f = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nb = 1;
    ioctlsocket(f, FIONBIO, &nb);
    connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  Sleep(100);
  UseServers({Server(ntohs(addr.sin_port))});
  for (int i = 0; i < 50; ++i) Vip(i, &sink);
  Sleep(300);
  DWORD start = GetTickCount();
  AppSvc::Destroy();
  DWORD took = GetTickCount() - start;
  EXPECT_LT(took, static_cast<DWORD>(RmSvc::kStopGraceMs + 3000));
  for (SOCKET f : fillers) closesocket(f);
  closesocket(listener);
  PumpFor(50);
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(EngineTest, ASlowReplyHoldsTheNextOnlyUntilItsTimeOut) {
  // Covered in bounded time by a server that answers the first request late
  // but within the time-out: the second reply waits for it and keeps order.
  std::atomic<int> n{0};
  LoopbackServer server([&](SOCKET s, const std::string& req) {
    if (n++ == 0) Sleep(500);
    EchoUid(s, req);
  });
  server.Run();
  UseServers({Server(server.Port())});
  Vip(1, &sink);
  Vip(2, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 2; }));
  EXPECT_EQ(sink.calls[0].result, 1);
  EXPECT_EQ(sink.calls[1].result, 2);
}

TEST_F(EngineTest, WithoutAMessageWindowTheReplyIsLost) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  svc->SetMsgWnd(nullptr);
  Vip(1, &sink);
  ASSERT_TRUE(PumpUntil([&] { return server.Count() == 1; }));
  PumpFor(300);
  EXPECT_TRUE(sink.calls.empty());
  // The window comes back: later replies arrive again.
  svc->SetMsgWnd(host.hwnd);
  Vip(2, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0].result, 2);
}

TEST_F(EngineTest, ForeignOrRepeatedMessagesAreNotDispatched) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  svc->OnDspMsg(0, 0);
  cnd_SMsg* stranger = cnd_SMsg::Create();
  std::string bytes = replies::ResultOf(wire::kKindLogin, wire::kCodeReply, 9);
  stranger->Fill(bytes.data(), 16, static_cast<IASNSink*>(&sink));
  svc->OnDspMsg(0, reinterpret_cast<LPARAM>(stranger));
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(stranger->GetRefs(), 1);  // not released by a service that does not own it
  stranger->Release();
}

class ForgetSinkTest : public EngineTest {};

TEST_F(ForgetSinkTest, QueuedAndInFlightRequestsForgetTheirSink) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LoopbackServer server([&](SOCKET s, const std::string& req) {
    WaitForSingleObject(release, 5000);
    EchoUid(s, req);
  });
  server.Run();
  UseServers({Server(server.Port())});
  RecordingSink other;
  Vip(1, &sink);  // in flight: the server holds its reply
  Vip(2, &other);
  Vip(3, &sink);  // queued behind it
  ASSERT_TRUE(PumpUntil([&] { return server.Count() >= 1; }));
  AppSvc::ForgetSink(&sink);
  SetEvent(release);
  ASSERT_TRUE(PumpUntil([&] { return other.calls.size() == 1 && server.Count() == 3; }));
  PumpFor(300);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(other.calls[0].result, 2);
  CloseHandle(release);
}

TEST_F(ForgetSinkTest, PostedRepliesForgetTheirSink) {
  LoopbackServer server(EchoUid);
  server.Run();
  UseServers({Server(server.Port())});
  Vip(1, &sink);
  // Wait until the reply sits in the window's queue, without dispatching it.
  MSG m;
  DWORD start = GetTickCount();
  while (!PeekMessageW(&m, host.hwnd, VOMSA_WM_ACCOUNT_REPLY, VOMSA_WM_ACCOUNT_REPLY, PM_NOREMOVE) &&
         GetTickCount() - start < 10000) {
    Sleep(5);
  }
  AppSvc::ForgetSink(&sink);
  PumpFor(200);
  EXPECT_TRUE(sink.calls.empty());
  // The handler still ran: the reply itself was not lost.
  Vip(2, &sink);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 1; }));
  EXPECT_EQ(sink.calls[0].result, 2);
}

// The membership answer with seconds -1: the token is no longer valid.
void RejectToken(SOCKET s) {
  const std::string r = replies::TokenRejected();
  SendBytes(s, r.data(), static_cast<int>(r.size()));
}

// A sink that goes away while the handler of its reply shows a message box.
class VanishingSink : public IASNSink {
public:
  void EndOfASR(int, int, int) override { ++calls; }
  int calls = 0;
};

TEST_F(ForgetSinkTest, ASinkForgottenDuringTheHandlerIsNotCalled) {
  UiRecorder ui;
  VanishingSink vanishing;
  static VanishingSink* toForget;
  toForget = &vanishing;
  // The membership reply with -1 shows a message box; while it is "open" the
  // dialog that sent the request closes.
  channel::GetUiBridge().showMessage = [](HWND, const wchar_t*, UINT) {
    AppSvc::ForgetSink(toForget);
    return static_cast<int>(IDOK);
  };
  LoopbackServer server([](SOCKET s, const std::string& req) {
    if (replies::RequestKind(req) == wire::kKindVip) RejectToken(s);  // the sign-out gets no answer
  });
  server.Run();
  UseServers({Server(server.Port())});
  Vip(1, &vanishing);
  ASSERT_TRUE(PumpUntil([&] { return HostWindow::Count(VOMSA_WM_SIGNED_OUT) == 1; }));
  PumpFor(100);
  EXPECT_EQ(vanishing.calls, 0);
}

TEST_F(EngineTest, TearDownFromInsideAHandlerIsSafe) {
  // The host ends while the message box of the membership handler is open.
  UiRecorder ui;
  static int boxes;
  boxes = 0;
  channel::GetUiBridge().showMessage = [](HWND, const wchar_t*, UINT) {
    ++boxes;
    VomsaCm::Destroy();
    return static_cast<int>(IDOK);
  };
  LoopbackServer server([](SOCKET s, const std::string& req) {
    if (replies::RequestKind(req) == wire::kKindVip) RejectToken(s);
  });
  server.Run();
  UseServers({Server(server.Port())});
  Vip(1, &sink);
  ASSERT_TRUE(PumpUntil([&] { return boxes == 1; }));
  PumpFor(300);
  // The rest of the handler, and the sink behind it, belong to a library
  // that is gone: nothing of it is made again, nothing is called.
  EXPECT_EQ(AppSvc::s_lpThis, nullptr) << "the handler made a new service";
  EXPECT_EQ(AppUser::s_lpThis, nullptr) << "the handler made a new user record";
  EXPECT_EQ(AppCfg::s_lpThis, nullptr) << "the handler made a new configuration";
  EXPECT_TRUE(sink.calls.empty()) << "the sink of a torn-down service was called";
  EXPECT_EQ(HostWindow::Count(VOMSA_WM_SIGNED_OUT), 0);
}

}  // namespace
