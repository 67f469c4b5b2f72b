// The header-only C++ layer over the C interface: callables freed exactly
// once on every path, the host's store as a class, events, the session's
// life.
#include <cstring>
#include <new>

#include "tests/support/Replies.h"
#include "tests/support/LibraryFixture.h"
#include "vomsa/VomsaCpp.h"

using namespace testing_support;

namespace {

WinsockInit g_winsock;

// A callable that counts its live copies and its calls.
struct Counted {
  static int& Live() {
    static int live = 0;
    return live;
  }
  std::vector<vomsa::Reply>* calls;
  explicit Counted(std::vector<vomsa::Reply>* c) : calls(c) { ++Live(); }
  Counted(const Counted& o) : calls(o.calls) { ++Live(); }
  ~Counted() { --Live(); }
  void operator()(const vomsa::Reply& r) const { calls->push_back(r); }
};

class MemoryStore : public vomsa::LoginStore {
public:
  void GetName(wchar_t* buffer, int chars) override { lstrcpynW(buffer, name.c_str(), chars); }
  void SetName(const wchar_t* n) override { name = n; }
  int GetUserId() override { return userId; }
  void SetUserId(int id) override { userId = id; }
  int GetUserNumber() override { return 0; }
  void SetUserNumber(int) override {}
  void GetToken(wchar_t* buffer, int chars) override { lstrcpynW(buffer, token.c_str(), chars); }
  void SetToken(const wchar_t* t) override { token = t; }
  void ClearLogin() override {
    name.clear();
    userId = 0;
    token.clear();
  }
  std::wstring name;
  int userId = 0;
  std::wstring token;
};

class CppLayerTest : public LoopbackFixture {
protected:
  void SetUp() override {
    LoopbackFixture::SetUp();
    if (HasFatalFailure()) return;
    accountReply = [](SOCKET s, const std::string& req) {
      std::string r;
      if (replies::RequestKind(req) == wire::kKindLogin) r = replies::LoginOk(5, "t0ken");
      if (replies::RequestKind(req) == wire::kKindVip) r = replies::Membership(600, 1);
      if (!r.empty()) SendBytes(s, r.data(), static_cast<int>(r.size()));
    };
  }
  UiRecorder ui;
};

TEST_F(CppLayerTest, ACallableIsCalledOnceAndFreedOnEveryPath) {
  std::vector<vomsa::Reply> calls;
  {
    vomsa::Session session;
    ASSERT_EQ(session.Start(nullptr), VOMSA_OK);
    // Refused before sending: freed at once, never called.
    EXPECT_EQ(session.SignIn(L"x", L"secret1", Counted(&calls)), VOMSA_E_NAME);
    EXPECT_EQ(Counted::Live(), 0);
    // Nothing remembered: no request, freed at once.
    bool started = true;
    EXPECT_EQ(session.AutoSignIn(&started, Counted(&calls)), VOMSA_OK);
    EXPECT_FALSE(started);
    EXPECT_EQ(Counted::Live(), 0);
    // Answered: called once, then freed.
    ASSERT_EQ(session.SignIn(L"alice", L"secret1", Counted(&calls)), VOMSA_OK);
    EXPECT_EQ(Counted::Live(), 1);
    ASSERT_TRUE(PumpUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].kind, VOMSA_KIND_SIGN_IN);
    EXPECT_TRUE(calls[0].Answered());
    EXPECT_EQ(Counted::Live(), 0);
    // Open at the end: cancelled by the session's end, then freed.
    accountReply = [this](SOCKET, const std::string&) {
      while (!account->Stopping()) Sleep(10);
    };
    ASSERT_EQ(session.RequestAppConfig(Counted(&calls)), VOMSA_OK);
    ASSERT_TRUE(WaitRequests(*account, 2));
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].result, VOMSA_RESULT_CANCELLED);
  EXPECT_FALSE(calls[1].Answered());
  EXPECT_EQ(Counted::Live(), 0);
  int state = 0;
  EXPECT_EQ(VomsaGetUserState(&state), VOMSA_E_NOT_STARTED);  // the session ended the library
}

TEST_F(CppLayerTest, TheStoreAndTheUserRecordThroughTheLayer) {
  MemoryStore store;
  vomsa::Session session;
  ASSERT_EQ(session.Start(&store), VOMSA_OK);
  int changes = 0;
  session.OnEvent([&](const vomsa::Event& e) { changes += e.id == VOMSA_EVENT_USER_CHANGED; });
  bool done = false;
  ASSERT_EQ(session.SignIn(
                L"alice", L"secret1",
                [&](const vomsa::Reply&) { session.RequestMembership([&](const vomsa::Reply&) { done = true; }); }),
            VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(store.userId, 5);
  EXPECT_EQ(store.token, L"t0ken");
  vomsa::User user;
  ASSERT_EQ(session.GetUser(user), VOMSA_OK);
  EXPECT_EQ(user.state, VOMSA_USER_MEMBERSHIP_KNOWN);
  EXPECT_EQ(user.seconds, 600);
  EXPECT_STREQ(user.name, L"alice");
  ASSERT_TRUE(PumpUntil([&] { return changes >= 2; }));  // signed in, membership known
}

TEST_F(CppLayerTest, AThrowingCallableStopsAtTheBoundary) {
  vomsa::Session session;
  ASSERT_EQ(session.Start(nullptr), VOMSA_OK);
  int after = 0;
  session.OnEvent([](const vomsa::Event&) { throw 1; });
  ASSERT_EQ(session.SignIn(L"alice", L"secret1", [](const vomsa::Reply&) { throw std::runtime_error("host"); }),
            VOMSA_OK);
  ASSERT_EQ(session.RequestAppConfig([&](const vomsa::Reply&) { ++after; }), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return after == 1; }, 20000));
}

TEST_F(CppLayerTest, AHandlerMayReplaceItselfWhileItRuns) {
  vomsa::Session session;
  ASSERT_EQ(session.Start(nullptr), VOMSA_OK);
  std::vector<int> seen;
  session.OnEvent([&](const vomsa::Event& e) {
    seen.push_back(1);
    session.OnEvent([&](const vomsa::Event&) { seen.push_back(2); });
    (void)e;
  });
  ASSERT_EQ(session.SignIn(L"alice", L"secret1"), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 1; }));  // signed in
  ASSERT_EQ(session.RequestMembership(), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 2; }));  // membership known
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 2);
}

// A handler that notes its own end: freed while one of its calls still runs
// is the fault the session must never make.
struct HandlerLife {
  int running = 0;
  bool freedWhileRunning = false;
};
template <typename Body>
struct TrackedHandler {
  HandlerLife* life;
  Body body;
  TrackedHandler(HandlerLife* l, Body b) : life(l), body(b) {}
  TrackedHandler(const TrackedHandler&) = default;
  ~TrackedHandler() {
    if (life->running > 0) life->freedWhileRunning = true;
  }
  void operator()(const vomsa::Event& e) {
    HandlerLife* l = life;  // kept apart from this object, which the body may end
    ++l->running;
    body(e);
    --l->running;
  }
};
template <typename Body>
TrackedHandler<Body> Tracked(HandlerLife* life, Body body) {
  return TrackedHandler<Body>(life, body);
}

TEST_F(CppLayerTest, AHandlerMayEndItsOwnSession) {
  // The session lives in storage the test scribbles over once it is gone,
  // so that a read of the ended session after the handler returns shows.
  alignas(vomsa::Session) unsigned char room[sizeof(vomsa::Session)];
  vomsa::Session* session = new (room) vomsa::Session();
  ASSERT_EQ(session->Start(nullptr), VOMSA_OK);
  int events = 0;
  int signInAfterwards = 0;
  session->OnEvent([&](const vomsa::Event&) {
    ++events;
    session->~Session();  // inside the library's callback: it cannot stop
    std::memset(room, 0xA5, sizeof room);
    signInAfterwards = VomsaSignIn(L"bob", L"secret2", nullptr, nullptr);
  });
  ASSERT_EQ(VomsaSignIn(L"alice", L"secret1", nullptr, nullptr), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return events == 1; }));
  EXPECT_EQ(signInAfterwards, VOMSA_OK);
  ASSERT_TRUE(WaitRequests(*account, 2));
  PumpFor(300);  // the second sign-in's change reaches no handler
  EXPECT_EQ(events, 1);
  EXPECT_EQ(VomsaStop(), VOMSA_OK);  // the library outlived the session
}

TEST_F(CppLayerTest, AHandlerReplacedAfterANestedEventLivesUntilItReturns) {
  vomsa::Session session;
  ASSERT_EQ(session.Start(nullptr), VOMSA_OK);
  HandlerLife life;
  int calls = 0;
  bool replaced = false;
  int later = 0;
  session.OnEvent(Tracked(&life, [&](const vomsa::Event&) {
    if (++calls > 1) return;  // the nested call
    // Sign out and pump: the sign-out's change runs this handler again,
    // nested in this call.
    ASSERT_EQ(session.SignOut(), VOMSA_OK);
    ASSERT_TRUE(PumpUntil([&] { return calls >= 2; }));
    session.OnEvent([&](const vomsa::Event&) { ++later; });
    replaced = true;
  }));
  ASSERT_EQ(session.SignIn(L"alice", L"secret1"), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return replaced; }));
  EXPECT_FALSE(life.freedWhileRunning);
  EXPECT_EQ(life.running, 0);
  ASSERT_EQ(session.SignIn(L"alice", L"secret1"), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return later >= 1; }));
}

}  // namespace
