// The C interface against loopback servers: statuses, the one reply of
// every accepted request (answered, undelivered, cancelled), the login
// store as a table of functions, events, buffers and threads.
#include <thread>

#include "tests/support/Replies.h"
#include "tests/support/LibraryFixture.h"
#include "vomsa/VomsaC.h"

using namespace testing_support;

namespace {

// A single instance for the whole test binary, constructed before any test runs.
WinsockInit g_winsock;

// The host's store: remembers in memory and records what the library asks.
struct CStore {
  // The library's store is this object, reached through the context pointer. calls records only
  // writes and clears, in order, so tests can check what the library changed and in what sequence.
  std::wstring name;
  int userId = 0;
  int userNumber = 0;
  std::wstring token;
  std::vector<std::string> calls;

  static CStore& Of(void* context) { return *static_cast<CStore*>(context); }
  // lstrcpynW writes at most chars - 1 units plus a terminator, so a small buffer gets a shortened
  // name.
  static void VOMSA_CALL GetName(void* c, wchar_t* buffer, int chars) { lstrcpynW(buffer, Of(c).name.c_str(), chars); }
  static void VOMSA_CALL SetName(void* c, const wchar_t* name) {
    Of(c).calls.push_back("setName");
    Of(c).name = name;
  }
  static int VOMSA_CALL GetUserId(void* c) { return Of(c).userId; }
  static void VOMSA_CALL SetUserId(void* c, int id) {
    Of(c).calls.push_back("setUserId");
    Of(c).userId = id;
  }
  static int VOMSA_CALL GetUserNumber(void* c) { return Of(c).userNumber; }
  static void VOMSA_CALL SetUserNumber(void* c, int number) {
    Of(c).calls.push_back("setUserNumber");
    Of(c).userNumber = number;
  }
  static void VOMSA_CALL GetToken(void* c, wchar_t* buffer, int chars) {
    lstrcpynW(buffer, Of(c).token.c_str(), chars);
  }
  static void VOMSA_CALL SetToken(void* c, const wchar_t* token) {
    Of(c).calls.push_back("setToken");
    Of(c).token = token;
  }
  static void VOMSA_CALL ClearLogin(void* c) {
    Of(c).calls.push_back("clearLogin");
    Of(c).name.clear();
    // Both numbers go back to 0, the same values a fresh CStore holds.
    Of(c).userId = Of(c).userNumber = 0;
    Of(c).token.clear();
  }
  // The table has no state of its own. Tests reuse it with different contexts, or copy it and
  // blank one entry.
  static VomsaLoginStore Table() {
    return VomsaLoginStore{GetName,       SetName,  GetUserId, SetUserId, GetUserNumber,
                           SetUserNumber, GetToken, SetToken,  ClearLogin};
  }
};

struct EventRecord {
  int event, value1, value2;
  bool operator==(const EventRecord& o) const { return event == o.event && value1 == o.value1 && value2 == o.value2; }
};

// Replies and events as the host receives them; a test may add a step that
// runs inside the reply procedure.
struct Recorder {
  std::vector<Reply> replies;
  std::vector<EventRecord> events;
  // Runs after the reply has been recorded, so a test can call into the library from inside its
  // own reply procedure.
  std::function<void()> insideReply;

  static void VOMSA_CALL OnReply(void* c, int kind, int code, int result) {
    Recorder& self = *static_cast<Recorder*>(c);
    self.replies.push_back({kind, code, result});
    if (self.insideReply) self.insideReply();
  }
  static void VOMSA_CALL OnEvent(void* c, int event, int value1, int value2) {
    static_cast<Recorder*>(c)->events.push_back({event, value1, value2});
  }
  int Count(int event) const {
    int n = 0;
    for (const EventRecord& e : events) n += e.event == event;
    return n;
  }
};

std::string Token32() {
  std::string t = "\xE9\x01tok";  // bytes above 0x7F survive the store as well
  // Pads the five-byte start with 'k' to exactly 32 bytes, the token length the sign-in test
  // checks.
  t.resize(32, 'k');
  return t;
}

class CInterfaceTest : public LoopbackFixture {
protected:
  void SetUp() override {
    LoopbackFixture::SetUp();
    // A fatal failure in the base fixture leaves nothing to start.
    if (HasFatalFailure()) return;
    // The account server answers sign-in, membership, sign-out and the
    // application configuration.
    accountReply = [this](SOCKET s, const std::string& req) {
      std::string reply = Answer(req);
      // Answer returns an empty string for any request it does not know. Nothing is sent back
      // then, and the library sees the connection end without a reply.
      if (!reply.empty()) SendBytes(s, reply.data(), static_cast<int>(reply.size()));
    };
    Start(&table, &store);
  }

  void TearDown() override {
    // The status is ignored because several tests have already stopped the library.
    VomsaStop();
    LoopbackFixture::TearDown();
  }

  virtual std::string Answer(const std::string& req) {
    // The kind goes in the low 16 bits and the code in the bits above them. The cases use
    // wire::Identity, so both sides must build the key the same way.
    switch (replies::RequestKind(req) | replies::RequestCode(req) << 16) {
      case wire::Identity(wire::kKindRegister, wire::kCodeReqMain):
        return replies::RegisteredOk();
      case wire::Identity(wire::kKindLogin, wire::kCodeReqMain):
        return replies::LoginOk(42, token.c_str());
      case wire::Identity(wire::kKindVip, wire::kCodeReqMain):
        return replies::Membership(3600, 2, 2026, 4, 5);
      case wire::Identity(wire::kKindLogout, wire::kCodeReqLogout):
        return replies::ResultOf(wire::kKindLogout, wire::kCodeReply, wire::kResultOk);
      case wire::Identity(wire::kKindQr, wire::kCodeReqAppCfg):
        return replies::AppConfig("", "", "127.0.0.1", "pay");
    }
    return std::string();
  }

  void Start(const VomsaLoginStore* t, void* context) {
    // A failed ASSERT in this helper returns only from the helper. The calling test goes on.
    ASSERT_EQ(VomsaStart(t, context), VOMSA_OK);
    ASSERT_EQ(VomsaSetEventProc(&Recorder::OnEvent, &rec), VOMSA_OK);
  }
  // A new start with the package as spec says now.
  void Restart(const VomsaLoginStore* t, void* context) {
    ASSERT_EQ(VomsaStop(), VOMSA_OK);
    ASSERT_TRUE(WritePackage(ExeDir(), spec));
    Start(t, context);
  }

  // Pumps until at least n replies are recorded, or gives up after ms.
  bool WaitReplies(size_t n, DWORD ms = 10000) {
    return PumpUntil([&] { return rec.replies.size() >= n; }, ms);
  }

  void SignIn() {
    ASSERT_EQ(VomsaSignIn(L"alice", L"secret1", &Recorder::OnReply, &rec), VOMSA_OK);
    // Expects exactly one new reply, and expects it to be an accepted sign-in.
    ASSERT_TRUE(WaitReplies(rec.replies.size() + 1));
    ASSERT_EQ(rec.replies.back(), (Reply{VOMSA_KIND_SIGN_IN, VOMSA_CODE_ACCEPTED, 0}));
  }

  // Declared before the fields below and read by Answer, which uses it as the token in every login
  // reply.
  std::string token = Token32();
  CStore store;
  VomsaLoginStore table = CStore::Table();
  Recorder rec;
  UiRecorder ui;
};

// ---- start, end, threads -----------------------------------------------------

TEST(CInterfaceLifecycle, EveryCallBeforeTheStartIsRefused) {
  int value = 0;
  wchar_t name[16];
  VomsaDateTime start;
  VomsaPaymentOrder order;
  const std::vector<std::function<int()>> calls = {
      [] { return VomsaStop(); },
      [] { return VomsaSetEventProc(nullptr, nullptr); },
      [] { return VomsaSetNotices(VOMSA_NOTICES_EVENTS); },
      [] { return VomsaPump(0); },
      [] { return VomsaSignIn(L"alice", L"secret1", nullptr, nullptr); },
      [] { return VomsaRegister(L"alice", L"secret1", nullptr, nullptr, nullptr); },
      [&] { return VomsaAutoSignIn(&value, nullptr, nullptr); },
      [] { return VomsaRequestMembership(nullptr, nullptr); },
      [] { return VomsaSignOut(nullptr, nullptr); },
      [] { return VomsaRequestAppConfig(nullptr, nullptr); },
      [] { return VomsaRequestPaymentOrder(nullptr, nullptr); },
      [] { return VomsaEnablePaymentEvents(); },
      [] { return VomsaDisablePaymentEvents(); },
      [] { return VomsaCheckVersion(1, 2, 3, 4, nullptr, nullptr); },
      [] { return VomsaMinuteTick(); },
      [] { return VomsaShowAccountDialog(nullptr); },
      [] { return VomsaRenew(nullptr, 0); },
      [&] { return VomsaGetUserState(&value); },
      [&] { return VomsaGetUserName(name, 16, nullptr); },
      [&] { return VomsaGetUserId(&value); },
      [&] { return VomsaGetUserNumber(&value); },
      [&] { return VomsaGetMembershipLevel(&value); },
      [&] { return VomsaGetMembershipSeconds(&value); },
      [&] { return VomsaGetMembershipStart(&start); },
      [&] { return VomsaGetPaymentOrder(&order); },
      [&] { return VomsaGetReplyMessage(2, 0x1001, 4, name, 16, nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), VOMSA_E_NOT_STARTED) << "call " << i;
}

TEST_F(CInterfaceTest, ASecondStartAndAnIncompleteStoreAreRefused) {
  EXPECT_EQ(VomsaStart(&table, &store), VOMSA_E_ALREADY_STARTED);
  ASSERT_EQ(VomsaStop(), VOMSA_OK);
  // A copy with one function missing is enough for the start to be refused.
  VomsaLoginStore partial = table;
  partial.clearLogin = nullptr;
  EXPECT_EQ(VomsaStart(&partial, &store), VOMSA_E_ARGUMENT);
  EXPECT_EQ(VomsaGetUserState(nullptr), VOMSA_E_ARGUMENT);  // a null out pointer before the state
  // Starts again, so the test ends started like every other fixture test.
  Start(&table, &store);
}

TEST(CInterfaceLifecycle, OfTwoThreadsStartingAtOnceOneWins) {
  WritePubIni(ExeDir(), 12);
  for (int round = 0; round < 5; ++round) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // 1 marks "not tried yet". The main thread polls until both entries differ from it.
    int status[2] = {1, 1};
    int stopped[2] = {1, 1};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        WaitForSingleObject(go, INFINITE);
        status[i] = VomsaStart(nullptr, nullptr);
        WaitForSingleObject(done, INFINITE);  // both have tried
        // Only the thread that started may stop.
        stopped[i] = status[i] == VOMSA_OK ? VomsaStop() : VOMSA_OK;
      });
    }
    SetEvent(go);
    // Busy-waits in 10 ms steps until both threads have returned from VomsaStart.
    for (;;) {
      Sleep(10);
      if (status[0] != 1 && status[1] != 1) break;
    }
    // done is released only after both attempts, so the losing thread cannot start again after the
    // winner stops.
    SetEvent(done);
    for (std::thread& t : threads) t.join();
    CloseHandle(go);
    CloseHandle(done);
    SCOPED_TRACE(round);
    EXPECT_EQ((status[0] == VOMSA_OK) + (status[1] == VOMSA_OK), 1);
    EXPECT_TRUE(status[0] == VOMSA_E_ALREADY_STARTED || status[1] == VOMSA_E_ALREADY_STARTED);
    EXPECT_EQ(stopped[0], VOMSA_OK);
    EXPECT_EQ(stopped[1], VOMSA_OK);
    int state = 0;
    // Once both threads finish, nothing is left started.
    EXPECT_EQ(VomsaGetUserState(&state), VOMSA_E_NOT_STARTED);
  }
}

TEST_F(CInterfaceTest, CallsFromAnotherThreadAreRefused) {
  // state begins at -1 so the test can show that a refused call leaves its output untouched.
  int state = -1, stateStatus = 0, stopStatus = 0;
  std::thread other([&] {
    stateStatus = VomsaGetUserState(&state);
    stopStatus = VomsaStop();
  });
  other.join();
  EXPECT_EQ(stateStatus, VOMSA_E_WRONG_THREAD);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(stopStatus, VOMSA_E_WRONG_THREAD);
  // The starting thread is still served after the refusals.
  EXPECT_EQ(VomsaGetUserState(&state), VOMSA_OK);
}

// ---- requests and their one reply ---------------------------------------------

TEST_F(CInterfaceTest, SignInStoresTheLoginAndTheMembershipFollows) {
  ASSERT_EQ(VomsaSignIn(L"alice", L"secret1", &Recorder::OnReply, &rec), VOMSA_OK);
  // The record changed inside the call; the host hears it from its loop.
  EXPECT_TRUE(rec.events.empty());
  ASSERT_TRUE(WaitReplies(1));
  EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_SIGN_IN, VOMSA_CODE_ACCEPTED, 0}));
  // The store is written in this order, with no clear before it.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"setName", "setUserId", "setToken"}));
  EXPECT_EQ(store.name, L"alice");
  EXPECT_EQ(store.userId, 42);
  ASSERT_EQ(store.token.size(), 32u);
  // Each byte of the server's token is widened as unsigned char to one UTF-16 unit, so 0xE9
  // arrives as the unit 0xE9 and not as a sign-extended value.
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(store.token[i], static_cast<wchar_t>(static_cast<unsigned char>(token[i])));
  std::string login = account->Requests()[0];
  // The login request carries the name at offset 28, terminated, and at offset 44 the 32 hex
  // characters of the password hash.
  EXPECT_EQ(login.substr(28, 6), std::string("alice\0", 6));
  EXPECT_EQ(login.substr(44, 32), "e5e86212b9af265ceaa0d65f329d0f32");  // MD5 of "secret1"

  ASSERT_EQ(VomsaRequestMembership(&Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(2));
  EXPECT_EQ(rec.replies[1], (Reply{VOMSA_KIND_MEMBERSHIP, 0x1001, 0}));
  ASSERT_TRUE(PumpUntil([&] { return !rec.events.empty() && rec.events.back().value1 == 2; }));
  EXPECT_EQ(rec.events.back(), (EventRecord{VOMSA_EVENT_USER_CHANGED, VOMSA_USER_MEMBERSHIP_KNOWN, 3600}));
  int state = 0, id = 0, level = 0, seconds = 0;
  EXPECT_EQ(VomsaGetUserState(&state), VOMSA_OK);
  EXPECT_EQ(VomsaGetUserId(&id), VOMSA_OK);
  EXPECT_EQ(VomsaGetMembershipLevel(&level), VOMSA_OK);
  EXPECT_EQ(VomsaGetMembershipSeconds(&seconds), VOMSA_OK);
  EXPECT_EQ(state, VOMSA_USER_MEMBERSHIP_KNOWN);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(seconds, 3600);
  VomsaDateTime start;
  ASSERT_EQ(VomsaGetMembershipStart(&start), VOMSA_OK);
  EXPECT_EQ(start.year, 2026);
  EXPECT_EQ(start.month, 4);
  EXPECT_EQ(start.day, 5);
  EXPECT_EQ(start.second, 9);

  // One tick takes 60 seconds off: 3600 becomes 3540, and an event with the new count follows.
  ASSERT_EQ(VomsaMinuteTick(), VOMSA_OK);
  ASSERT_EQ(VomsaGetMembershipSeconds(&seconds), VOMSA_OK);
  EXPECT_EQ(seconds, 3540);
  ASSERT_TRUE(PumpUntil([&] { return rec.events.back().value2 == 3540; }));
  EXPECT_EQ(rec.replies.size(), 2u);  // each request answered once
}

TEST_F(CInterfaceTest, SignOutForgetsTheLoginAtOnce) {
  SignIn();
  ASSERT_EQ(VomsaSignOut(&Recorder::OnReply, &rec), VOMSA_OK);
  // The login is cleared during the sign-out call, before its reply arrives.
  EXPECT_EQ(store.calls.back(), "clearLogin");
  EXPECT_EQ(store.userId, 0);
  int state = -1;
  ASSERT_EQ(VomsaGetUserState(&state), VOMSA_OK);
  EXPECT_EQ(state, VOMSA_USER_SIGNED_OUT);
  ASSERT_TRUE(WaitReplies(2));
  EXPECT_EQ(rec.replies[1], (Reply{VOMSA_KIND_SIGN_OUT, 0x1001, 0}));
  EXPECT_EQ(VomsaSignOut(&Recorder::OnReply, &rec), VOMSA_E_NOT_SIGNED_IN);
  EXPECT_EQ(VomsaRequestMembership(&Recorder::OnReply, &rec), VOMSA_E_NOT_SIGNED_IN);
  EXPECT_EQ(VomsaRequestPaymentOrder(&Recorder::OnReply, &rec), VOMSA_E_NOT_SIGNED_IN);
  // Gives a late or duplicate reply time to show up, so the count below would catch it.
  PumpFor(300);
  EXPECT_EQ(rec.replies.size(), 2u);
}

// ---- overlapping requests ------------------------------------------------------

// Requests issued back to back, before any reply, as a user who clicks twice
// or cancels makes them. The server signs alice in, refuses bob's password
// and closes carol's connection without a word.
TEST_F(CInterfaceTest, OverlappingRequestsKeepTheRecordTrue) {
  accountReply = [this](SOCKET s, const std::string& req) {
    std::string r;
    if (replies::RequestKind(req) == wire::kKindLogin) {
      // The name field is 16 bytes at offset 28. c_str() cuts it at the first zero. carol matches
      // neither name, so her connection gets no reply.
      const std::string name = req.substr(28, 16).c_str();
      if (name == "alice") r = replies::LoginOk(42, token.c_str());
      if (name == "bob") r = replies::ResultOf(wire::kKindLogin, wire::kCodeReply, wire::kResultWrongPassword);
    } else {
      r = Answer(req);
    }
    if (!r.empty()) SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  // Returns a closure so that each case decides when, and in what order, the call is made.
  auto signIn = [this](const wchar_t* name) {
    return [this, name] {
      return VomsaSignIn(name, L"secret1", &Recorder::OnReply, &rec);
    };
  };
  auto signOut = [this] {
    return VomsaSignOut(&Recorder::OnReply, &rec);
  };
  auto autoSignIn = [this] {
    return VomsaAutoSignIn(nullptr, &Recorder::OnReply, &rec);
  };
  struct Case {
    const char* what;
    std::vector<std::function<int()>> calls;
    std::vector<int> statuses;
    size_t replies;       // in all, once everything is answered
    Reply signInReply;    // of the first sign-in
    int state;            // afterwards
    const wchar_t* name;  // stored with id 42; null: nothing stored
    bool orphanSignOut;   // the server is told to forget a login nobody holds
  };
  const Reply accepted{VOMSA_KIND_SIGN_IN, VOMSA_CODE_ACCEPTED, 0};
  const Reply cancelled{VOMSA_KIND_SIGN_IN, VOMSA_CODE_NONE, VOMSA_RESULT_CANCELLED};
  const Case cases[] = {
      {"a sign-out cancels the sign-in on its way",
       {signIn(L"alice"), signOut},
       {VOMSA_OK, VOMSA_OK},
       2,
       cancelled,
       VOMSA_USER_SIGNED_OUT,
       nullptr,
       true},
      {"a second sign-in waits for the first",
       {signIn(L"alice"), signIn(L"bob")},
       {VOMSA_OK, VOMSA_E_BUSY},
       1,
       accepted,
       VOMSA_USER_SIGNED_IN,
       L"alice",
       false},
      {"an automatic sign-in waits too",
       {signIn(L"alice"), autoSignIn},
       {VOMSA_OK, VOMSA_E_BUSY},
       1,
       accepted,
       VOMSA_USER_SIGNED_IN,
       L"alice",
       false},
      {"a cancelled sign-in still holds the way until its answer",
       {signIn(L"alice"), signOut, signIn(L"bob")},
       {VOMSA_OK, VOMSA_OK, VOMSA_E_BUSY},
       2,
       cancelled,
       VOMSA_USER_SIGNED_OUT,
       nullptr,
       true},
      {"a refused sign-in leaves the user signed out",
       {signIn(L"bob")},
       {VOMSA_OK},
       1,
       Reply{VOMSA_KIND_SIGN_IN, VOMSA_CODE_REFUSED, wire::kResultWrongPassword},
       VOMSA_USER_SIGNED_OUT,
       nullptr,
       false},
      {"an unanswered sign-in leaves the user signed out",
       {signIn(L"carol")},
       {VOMSA_OK},
       1,
       Reply{VOMSA_KIND_SIGN_IN, VOMSA_CODE_NONE, VOMSA_RESULT_UNDELIVERED},
       VOMSA_USER_SIGNED_OUT,
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store and session for each case, so no login carries over from the case before.
    store = CStore();
    Restart(&table, &store);
    rec.replies.clear();
    rec.events.clear();
    // The orphan check below looks only at requests this case sent.
    const size_t requestsBefore = account->Count();
    std::vector<int> statuses;
    // Every call is made before any pumping, so none of the requests has been answered yet.
    for (const auto& call : c.calls) statuses.push_back(call());
    EXPECT_EQ(statuses, c.statuses);
    ASSERT_TRUE(WaitReplies(c.replies, 20000));
    // Pumps a little longer to show that no extra reply follows.
    PumpFor(300);  // nothing more comes
    ASSERT_EQ(rec.replies.size(), c.replies);
    EXPECT_EQ(rec.replies[0], c.signInReply);

    int state = -1;
    ASSERT_EQ(VomsaGetUserState(&state), VOMSA_OK);
    EXPECT_EQ(state, c.state);
    wchar_t name[16] = {};
    ASSERT_EQ(VomsaGetUserName(name, 16, nullptr), VOMSA_OK);
    int id = -1;
    ASSERT_EQ(VomsaGetUserId(&id), VOMSA_OK);
    // The name stored always belongs to the id and token stored.
    if (c.name) {
      EXPECT_STREQ(name, c.name);
      EXPECT_EQ(id, 42);
      EXPECT_EQ(store.name, c.name);
      EXPECT_EQ(store.userId, 42);
    } else {
      EXPECT_STREQ(name, L"");
      EXPECT_EQ(id, 0);
      EXPECT_EQ(store.userId, 0);
      EXPECT_TRUE(store.name.empty());
      EXPECT_TRUE(store.token.empty());
    }
    // No event claims more than what is true at its time; the last one is now.
    for (const EventRecord& e : rec.events) {
      // When the case ends signed out, no user-changed event along the way may have claimed a
      // different state, such as a sign-in that was later cancelled.
      if (e.event == VOMSA_EVENT_USER_CHANGED && c.state == VOMSA_USER_SIGNED_OUT) {
        EXPECT_EQ(e.value1, VOMSA_USER_SIGNED_OUT);
      }
    }
    if (c.state != VOMSA_USER_SIGNED_OUT) {
      ASSERT_FALSE(rec.events.empty());
      EXPECT_EQ(rec.events.back(), (EventRecord{VOMSA_EVENT_USER_CHANGED, c.state, 0}));
    } else {
      // Both requests that need a signed-in user agree.
      EXPECT_EQ(VomsaSignOut(&Recorder::OnReply, &rec), VOMSA_E_NOT_SIGNED_IN);
      EXPECT_EQ(VomsaRequestMembership(&Recorder::OnReply, &rec), VOMSA_E_NOT_SIGNED_IN);
    }
    // True when this case sent a logout for id 42, telling the server to drop the login that the
    // cancelled sign-in produced.
    auto orphan = [&] {
      const std::vector<std::string> requests = account->Requests();
      for (size_t i = requestsBefore; i < requests.size(); ++i) {
        if (replies::RequestKind(requests[i]) == wire::kKindLogout && ReqInt(requests[i], 28) == 42) return true;
      }
      return false;
    };
    if (c.orphanSignOut) {
      // The logout can go out after the replies, so the test pumps until it appears.
      EXPECT_TRUE(PumpUntil(orphan));
    } else {
      EXPECT_FALSE(orphan());
    }
  }
}

TEST_F(CInterfaceTest, WhatTheWireCannotCarryIsRefusedBeforeAnythingIsSent) {
  // Text outside Latin code pages fits the wire only under the ANSI code page 936, so several
  // expected statuses depend on it.
  const bool chinese = GetACP() == 936;
  struct Case {
    const wchar_t* name;
    const wchar_t* password;
    const wchar_t* inviter;
    int status;
  };
  const Case cases[] = {
      {L"al", L"secret1", nullptr, VOMSA_E_NAME},
      {L"abcdefghijklmnop", L"secret1", nullptr, VOMSA_E_NAME},  // 16 characters
      {nullptr, L"secret1", nullptr, VOMSA_E_ARGUMENT},
      {L"alice", L"12345", nullptr, VOMSA_E_PASSWORD},
      {L"alice", L"12345678901234567", nullptr, VOMSA_E_PASSWORD},
      {L"alice", nullptr, nullptr, VOMSA_E_ARGUMENT},
      {L"alice", L"secret1", L"ab", VOMSA_E_INVITER},
      {L"alice", L"secret1", L"abcdefghijklmnop", VOMSA_E_INVITER},
      {L"alice", L"secret1", L"abcdefghijklmno", VOMSA_OK},  // the longest the model allows: 15
      // Eight Chinese characters are 16 bytes in code page 936: over the field.
      {L"alice", L"secret1", L"\x5f20\x4e09\x4e30\x5f20\x4e09\x4e30\x5f20\x4e09",
       chinese ? VOMSA_E_INVITER : VOMSA_E_TEXT},
      // Not in code page 1252; six bytes in 936.
      {L"\x5f20\x4e09\x4e30", L"secret1", nullptr, chinese ? VOMSA_OK : VOMSA_E_TEXT},
      {L"alice", L"\x5bc6\x7801\x5bc6\x7801", nullptr, chinese ? VOMSA_OK : VOMSA_E_TEXT},
      // Eight 2-byte characters: 16 bytes, over a 15-byte name.
      {L"\x5f20\x4e09\x4e30\x5f20\x4e09\x4e30\x5f20\x4e09", L"secret1", nullptr, chinese ? VOMSA_E_NAME : VOMSA_E_TEXT},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    // Cases with an inviter go through registration, the others through sign-in.
    int status = c.inviter ? VomsaRegister(c.name, c.password, c.inviter, &Recorder::OnReply, &rec)
                           : VomsaSignIn(c.name, c.password, &Recorder::OnReply, &rec);
    EXPECT_EQ(status, c.status) << (c.name ? "name" : "null name") << " inviter " << (c.inviter != nullptr);
    if (status == VOMSA_OK) ++accepted;
    // One sign-in at a time: the next waits for this one's reply.
    if (status == VOMSA_OK) {
      ASSERT_TRUE(WaitReplies(accepted));
    }
  }
  ASSERT_TRUE(WaitReplies(accepted));
  PumpFor(300);
  // Each accepted call sent exactly one request. Every refused call sent none.
  EXPECT_EQ(account->Count(), accepted);
  EXPECT_EQ(rec.replies.size(), accepted);
  // The 15-character inviter fills its field but for the terminator.
  bool whole = false;
  // Looks for the registration whose inviter field at offset 28 holds all 15 characters followed
  // by a zero.
  for (const std::string& req : account->Requests()) {
    if (replies::RequestKind(req) == wire::kKindRegister &&
        req.substr(28, 16) == std::string("abcdefghijklmno\0", 16)) {
      whole = true;
    }
  }
  EXPECT_TRUE(whole);
}

TEST_F(CInterfaceTest, RegistrationCarriesTheInviter) {
  ASSERT_EQ(VomsaRegister(L"carol", L"secret1", L"inv01", &Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_EQ(VomsaRegister(L"dave", L"secret1", L"", &Recorder::OnReply, &rec), VOMSA_OK);  // empty: none
  ASSERT_TRUE(WaitReplies(2));
  EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_REGISTER, VOMSA_CODE_ACCEPTED, 0}));
  std::vector<std::string> reqs = account->Requests();
  // In a registration the inviter sits at offset 28 and the name at offset 44. An empty inviter
  // leaves its 16 bytes all zero.
  EXPECT_EQ(reqs[0].substr(28, 6), std::string("inv01\0", 6));
  EXPECT_EQ(reqs[0].substr(44, 6), std::string("carol\0", 6));
  EXPECT_EQ(reqs[1].substr(28, 16), std::string(16, '\0'));
}

TEST_F(CInterfaceTest, AnUnreachableServerAnswersUndeliveredOnce) {
  // The account servers point at a port that refuses connections.
  spec.accountServers = Servers(RefusingPort());
  Restart(&table, &store);
  ASSERT_EQ(VomsaSignIn(L"alice", L"secret1", &Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_EQ(VomsaRequestAppConfig(&Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(2, 20000));
  EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_SIGN_IN, VOMSA_CODE_NONE, VOMSA_RESULT_UNDELIVERED}));
  EXPECT_EQ(rec.replies[1], (Reply{VOMSA_KIND_CONFIG, VOMSA_CODE_NONE, VOMSA_RESULT_UNDELIVERED}));
  PumpFor(600);
  EXPECT_EQ(rec.replies.size(), 2u);
  // No sign-in succeeded, so the store was never written.
  EXPECT_TRUE(store.calls.empty());
}

TEST_F(CInterfaceTest, AProxySettingHoldsForOneSessionOnly) {
  // The proxy can be changed only while the library is stopped.
  EXPECT_EQ(VomsaSetProxy(L"direct", nullptr, nullptr), VOMSA_E_ALREADY_STARTED);
  ASSERT_EQ(VomsaStop(), VOMSA_OK);
  EXPECT_EQ(VomsaSetProxy(L"ftp://127.0.0.1:21", nullptr, nullptr), VOMSA_E_ARGUMENT);
  EXPECT_EQ(VomsaSetProxy(L"127.0.0.1:3128", nullptr, nullptr), VOMSA_E_ARGUMENT);
  // A proxy at a refusing port, with credentials, makes every request of this session fail.
  std::wstring down = L"http://127.0.0.1:" + std::to_wstring(RefusingPort());
  ASSERT_EQ(VomsaSetProxy(down.c_str(), L"alice", L"proxy-secret"), VOMSA_OK);
  Start(&table, &store);
  // The server is up, but the proxy in the way is not.
  ASSERT_EQ(VomsaSignIn(L"alice", L"secret1", &Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(1, 20000));
  EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_SIGN_IN, VOMSA_CODE_NONE, VOMSA_RESULT_UNDELIVERED}));
  // VomsaStop forgot the setting, password and all: the next session connects directly.
  ASSERT_EQ(VomsaStop(), VOMSA_OK);
  Start(&table, &store);
  SignIn();
}

TEST_F(CInterfaceTest, AConnectionClosedWithoutAReplyAnswersUndelivered) {
  accountReply = [](SOCKET, const std::string&) {
  };  // reads the request, closes
  ASSERT_EQ(VomsaRequestAppConfig(&Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(1, 20000));
  EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_CONFIG, VOMSA_CODE_NONE, VOMSA_RESULT_UNDELIVERED}));
}

TEST_F(CInterfaceTest, StopCancelsOpenRequestsBeforeItReturns) {
  // Both handlers hold their connection open until the test server stops, so the requests stay
  // open.
  accountReply = [this](SOCKET, const std::string&) {
    while (!account->Stopping()) Sleep(10);  // never answers
  };
  versionReply = [this](SOCKET, const std::string&) {
    while (!version->Stopping()) Sleep(10);
  };
  int inside = 0;
  // A call made from inside the cancellation reply shows what state the library is in at that
  // moment.
  rec.insideReply = [&] {
    inside = VomsaRequestAppConfig(nullptr, nullptr);
  };
  ASSERT_EQ(VomsaRequestAppConfig(&Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_EQ(VomsaCheckVersion(1, 2, 3, 4, &Recorder::OnReply, &rec), VOMSA_OK);
  // Waiting until both servers have received their requests makes VomsaStop cancel requests
  // already on the wire.
  ASSERT_TRUE(WaitRequests(*account, 1));
  ASSERT_TRUE(WaitRequests(*version, 1));
  ASSERT_EQ(VomsaStop(), VOMSA_OK);
  // Both cancellation replies are delivered before VomsaStop returns.
  ASSERT_EQ(rec.replies.size(), 2u);
  for (const Reply& r : rec.replies) {
    EXPECT_EQ(r.code, VOMSA_CODE_NONE);
    EXPECT_EQ(r.result, VOMSA_RESULT_CANCELLED);
  }
  EXPECT_EQ(inside, VOMSA_E_NOT_STARTED);  // the library is gone inside the cancellation
  PumpFor(200);
  EXPECT_EQ(rec.replies.size(), 2u);
  // Starts again for the rest of the fixture.
  Start(&table, &store);
}

TEST_F(CInterfaceTest, StopInsideACallbackIsRefusedAsBusy) {
  int inside = 0;
  rec.insideReply = [&] {
    inside = VomsaStop();
  };
  ASSERT_EQ(VomsaRequestAppConfig(&Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(1));
  EXPECT_EQ(inside, VOMSA_E_BUSY);
  int state = -1;
  // The refused stop left the session running.
  EXPECT_EQ(VomsaGetUserState(&state), VOMSA_OK);  // still started
}

TEST_F(CInterfaceTest, TheVersionCheckRepliesThroughTheVersionService) {
  versionReply = [](SOCKET s, const std::string&) {
    std::string r = replies::Versions(1, 0, 2, 5);  // the package is 2.5: nothing to do
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  ASSERT_EQ(VomsaCheckVersion(11, 12, 13, 14, &Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(1));
  EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_VERSION, 0x1001, 0}));
  std::string req = version->Requests()[0];
  // The four numbers are carried in the request, the first at offset 24 and the fourth at offset
  // 36.
  EXPECT_EQ(ReqInt(req, 24), 11);
  EXPECT_EQ(ReqInt(req, 36), 14);
  // No update dialog appears when nothing newer exists.
  EXPECT_EQ(ui.updateDialogs, 0);
}

// ---- the login store and the automatic sign-in ------------------------------------

TEST_F(CInterfaceTest, TheStoredTokenGoesBackByteForByte) {
  SignIn();
  // The same store survives the restart, so the automatic sign-in uses the id, name and token the
  // first sign-in wrote.
  Restart(&table, &store);
  int started = 0;
  ASSERT_EQ(VomsaAutoSignIn(&started, &Recorder::OnReply, &rec), VOMSA_OK);
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(WaitReplies(2));
  EXPECT_EQ(rec.replies[1], (Reply{VOMSA_KIND_MEMBERSHIP, 0x1001, 0}));
  std::string vip = account->Requests().back();
  // The membership request carries id 42 at offset 28, then the 32 token bytes unchanged.
  EXPECT_EQ(ReqInt(vip, 28), 42);
  EXPECT_EQ(vip.substr(32, 32), token);
  wchar_t name[16];
  ASSERT_EQ(VomsaGetUserName(name, 16, nullptr), VOMSA_OK);
  EXPECT_STREQ(name, L"alice");
}

TEST_F(CInterfaceTest, AStoredTokenNoServerGaveIsSentAsNone) {
  store.userId = 7;
  store.name = L"bob";
  store.token = L"\x4e09token";  // a unit above 0xFF
  int started = 0;
  ASSERT_EQ(VomsaAutoSignIn(&started, &Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_EQ(started, 1);
  ASSERT_TRUE(WaitRequests(*account, 1));
  // A token with a unit that does not fit in one byte is sent as 32 zero bytes.
  EXPECT_EQ(account->Requests()[0].substr(32, 32), std::string(32, '\0'));
}

TEST_F(CInterfaceTest, NothingRememberedMeansNoRequestAndNoReply) {
  int started = -1;
  ASSERT_EQ(VomsaAutoSignIn(&started, &Recorder::OnReply, &rec), VOMSA_OK);
  // With an empty store, started is 0, and PumpFor confirms that no request or reply follows.
  EXPECT_EQ(started, 0);
  PumpFor(400);
  EXPECT_EQ(account->Count(), 0u);
  EXPECT_TRUE(rec.replies.empty());
}

// The remembered token refused, with the library's box or, for a host that
// chose the notices as events, without any.
TEST_F(CInterfaceTest, ARefusedTokenSignsOutWithAnEvent) {
  accountReply = [](SOCKET s, const std::string& req) {
    // The server answers the membership query with the token-rejected value, and every other
    // request with nothing.
    std::string r = replies::RequestKind(req) == wire::kKindVip ? replies::Membership(wire::kSecondsTokenRejected, 0)
                                                                : std::string();
    if (!r.empty()) SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  struct Case {
    int notices;
    size_t boxes;
  };
  // In box mode the library shows one message box. In event mode it shows none and relies on the
  // events.
  const Case cases[] = {{VOMSA_NOTICES_BOXES, 1}, {VOMSA_NOTICES_EVENTS, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notices);
    Restart(&table, &store);
    ASSERT_EQ(VomsaSetNotices(c.notices), VOMSA_OK);
    rec.replies.clear();
    rec.events.clear();
    ui.messages.clear();
    store.calls.clear();
    // The store is filled after the restart, right before the automatic sign-in reads it.
    store.userId = 9;
    store.name = L"remembered";
    store.token = L"tok9";
    int started = 0;
    ASSERT_EQ(VomsaAutoSignIn(&started, &Recorder::OnReply, &rec), VOMSA_OK);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count(VOMSA_EVENT_SIGNED_OUT) == 1; }));
    ASSERT_TRUE(WaitReplies(1));
    EXPECT_EQ(rec.replies[0], (Reply{VOMSA_KIND_MEMBERSHIP, VOMSA_CODE_REPLY, 0}));
    EXPECT_EQ(store.calls.back(), "clearLogin");
    EXPECT_EQ(store.userId, 0);
    ASSERT_EQ(ui.messages.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(ui.messages[0], L"login no longer valid");
    }
    // Signed in (state 1) at the start, then signed out: the last change the
    // host heard before the event is the sign-out.
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[rec.events.size() - 2], (EventRecord{VOMSA_EVENT_USER_CHANGED, VOMSA_USER_SIGNED_OUT, 0}));
    EXPECT_EQ(rec.events.back(), (EventRecord{VOMSA_EVENT_SIGNED_OUT, 0, 0}));
  }
  // 2 is not one of the notice modes.
  EXPECT_EQ(VomsaSetNotices(2), VOMSA_E_ARGUMENT);
}

TEST_F(CInterfaceTest, WithoutAStoreTheLoginLastsForTheRun) {
  // With no store, the login lives only in memory: it still exists before the second restart and
  // is gone after it.
  Restart(nullptr, nullptr);
  SignIn();
  int started = 0;
  ASSERT_EQ(VomsaAutoSignIn(&started, &Recorder::OnReply, &rec), VOMSA_OK);
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(WaitRequests(*account, 2));
  // The automatic sign-in sends the token received from the earlier sign-in in the same run.
  EXPECT_EQ(account->Requests()[1].substr(32, 32), token);
  Restart(nullptr, nullptr);
  ASSERT_EQ(VomsaAutoSignIn(&started, &Recorder::OnReply, &rec), VOMSA_OK);
  EXPECT_EQ(started, 0);
}

// ---- payment events ---------------------------------------------------------------

TEST_F(CInterfaceTest, PaymentEventsFollowTheServerUntilPaid) {
  std::atomic<int> queries{0};
  accountReply = [&](SOCKET s, const std::string& req) {
    if (replies::RequestKind(req) != wire::kKindQr || replies::RequestCode(req) != wire::kCodeReqQRIpnQry) return;
    // The first query is answered with state 1 and the next value 1. Every later query is answered
    // as paid.
    std::string r = ++queries == 1 ? replies::PayState(1, 1) : replies::PayState(wire::kPaymentPaid, 0);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  ASSERT_EQ(VomsaEnablePaymentEvents(), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(VOMSA_EVENT_PAYMENT) == 2; }));
  std::vector<EventRecord> payments;
  for (const EventRecord& e : rec.events) {
    if (e.event == VOMSA_EVENT_PAYMENT) payments.push_back(e);
  }
  EXPECT_EQ(payments[0], (EventRecord{VOMSA_EVENT_PAYMENT, 1, 1}));
  // value1 carries the state and value2 the next value: (1, 1), then (0, 0) once paid.
  EXPECT_EQ(payments[1], (EventRecord{VOMSA_EVENT_PAYMENT, 0, 0}));
  PumpFor(1500);
  // After the paid state nothing polls again within 1.5 s.
  EXPECT_EQ(queries.load(), 2);  // paid: nobody asks again
}

TEST_F(CInterfaceTest, DisabledPaymentEventsStopAsking) {
  std::atomic<int> queries{0};
  accountReply = [&](SOCKET s, const std::string& req) {
    if (replies::RequestKind(req) != wire::kKindQr || replies::RequestCode(req) != wire::kCodeReqQRIpnQry) return;
    ++queries;
    std::string r = replies::PayState(1, 1);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  ASSERT_EQ(VomsaEnablePaymentEvents(), VOMSA_OK);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(VOMSA_EVENT_PAYMENT) == 1; }));
  ASSERT_EQ(VomsaDisablePaymentEvents(), VOMSA_OK);
  PumpFor(2000);
  // Disabling stops the polling after the one query already answered.
  EXPECT_EQ(queries.load(), 1);
  EXPECT_EQ(rec.Count(VOMSA_EVENT_PAYMENT), 1);
}

TEST_F(CInterfaceTest, ThePaymentOrderIsReadable) {
  SignIn();
  accountReply = [](SOCKET s, const std::string&) {
    // The test expects serial 42 to come from the order string PRE00000042, along with the two
    // amounts.
    std::string r = replies::PayOrder(1500, 12000, "PRE00000042", 0x1F);
    SendBytes(s, r.data(), static_cast<int>(r.size()));
  };
  ASSERT_EQ(VomsaRequestPaymentOrder(&Recorder::OnReply, &rec), VOMSA_OK);
  ASSERT_TRUE(WaitReplies(2));
  // The order reply arrives under the configuration kind with its own code.
  EXPECT_EQ(rec.replies[1], (Reply{VOMSA_KIND_CONFIG, VOMSA_CODE_PAYMENT_ORDER, 0}));
  VomsaPaymentOrder order;
  ASSERT_EQ(VomsaGetPaymentOrder(&order), VOMSA_OK);
  EXPECT_EQ(order.serialNumber, 42);
  EXPECT_EQ(order.monthlyAmount, 1500);
  EXPECT_EQ(order.yearlyAmount, 12000);
}

// ---- buffers, pump, messages, dialogs ---------------------------------------------------

TEST_F(CInterfaceTest, TextsFillSizedBuffers) {
  SignIn();
  wchar_t buffer[8];
  int needed = 0;
  // A null buffer of size 0 reports 6 units needed: "alice" plus its terminator.
  EXPECT_EQ(VomsaGetUserName(nullptr, 0, &needed), VOMSA_E_BUFFER);
  EXPECT_EQ(needed, 6);
  wmemset(buffer, L'x', 8);
  EXPECT_EQ(VomsaGetUserName(buffer, 3, &needed), VOMSA_E_BUFFER);
  EXPECT_STREQ(buffer, L"al");
  EXPECT_EQ(buffer[3], L'x');  // nothing past the size given
  EXPECT_EQ(VomsaGetUserName(buffer, 6, &needed), VOMSA_OK);
  EXPECT_STREQ(buffer, L"alice");
  // A null buffer with a nonzero size, or a negative size, is an argument error rather than a size
  // report.
  EXPECT_EQ(VomsaGetUserName(nullptr, 5, nullptr), VOMSA_E_ARGUMENT);
  EXPECT_EQ(VomsaGetUserName(buffer, -1, nullptr), VOMSA_E_ARGUMENT);
}

TEST_F(CInterfaceTest, ReplyMessagesComeFromThePackage) {
  struct Case {
    int kind, code, result;
    const wchar_t* text;
  };
  // Texts come from the package's message table. A row without a message and a missing row both
  // give VOMSA_OK with an empty string.
  const Case cases[] = {
      {2, 0x1001, 4, L"wrong password"},
      {2, 0x1001, 3, L"no such user"},
      {1, 0x1001, 2, L"name taken"},
      {6, 0x1002, 0, L""},  // a row without a message
      {9, 0x1001, 0, L""},  // no row
  };
  for (const Case& c : cases) {
    wchar_t text[64];
    EXPECT_EQ(VomsaGetReplyMessage(c.kind, c.code, c.result, text, 64, nullptr), VOMSA_OK);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(CInterfaceTest, ALongMessageIsNeverCutWithoutSayingSo) {
  // A message past the old 511-unit limit, and one ending in a character
  // outside the basic plane (a surrogate pair in UTF-16).
  const std::string longText(700, 'x');
  // Replaces the package's messages. The lookup (2, 0x1001, 4) now returns the 700-character text,
  // and (1, 0x1001, 2) returns "ab" followed by a four-byte UTF-8 character.
  spec.messages = {"", "done", "no such user", longText, "registered", "ab\xF0\x9F\x98\x80"};
  Restart(&table, &store);
  std::vector<wchar_t> text(1024, L'?');
  int needed = 0;
  EXPECT_EQ(VomsaGetReplyMessage(2, 0x1001, 4, text.data(), 1024, &needed), VOMSA_OK);
  // Needed is 700 characters plus the terminator.
  EXPECT_EQ(needed, 701);
  EXPECT_EQ(std::wstring(text.data()), std::wstring(700, L'x'));
  // 512 units hold 511 characters and a terminator, and the status reports the text as cut.
  EXPECT_EQ(VomsaGetReplyMessage(2, 0x1001, 4, text.data(), 512, &needed), VOMSA_E_BUFFER);
  EXPECT_EQ(needed, 701);
  EXPECT_EQ(wcslen(text.data()), 511u);

  wchar_t small[8];
  EXPECT_EQ(VomsaGetReplyMessage(1, 0x1001, 2, small, 8, &needed), VOMSA_OK);
  // "ab" plus a surrogate pair is 4 units, 5 with the terminator.
  EXPECT_EQ(needed, 5);
  EXPECT_EQ(std::wstring(small), std::wstring(L"ab\xD83D\xDE00"));
  wmemset(small, L'?', 8);
  // Four units hold "ab" and half the pair: the half stays out.
  EXPECT_EQ(VomsaGetReplyMessage(1, 0x1001, 2, small, 4, &needed), VOMSA_E_BUFFER);
  EXPECT_EQ(needed, 5);
  EXPECT_STREQ(small, L"ab");
}

TEST_F(CInterfaceTest, PumpEndsOnACallbackATimeoutOrQuit) {
  // With nothing pending, the pump returns a timeout after 50 ms.
  EXPECT_EQ(VomsaPump(50), VOMSA_E_TIMEOUT);
  ASSERT_EQ(VomsaRequestAppConfig(&Recorder::OnReply, &rec), VOMSA_OK);
  int status = VOMSA_E_TIMEOUT;
  // Up to 100 pumps of 100 ms each, stopping at the first one that delivered a callback.
  for (int i = 0; i < 100 && status == VOMSA_E_TIMEOUT; ++i) status = VomsaPump(100);
  EXPECT_EQ(status, VOMSA_OK);
  EXPECT_EQ(rec.replies.size(), 1u);
  PostQuitMessage(3);
  // A pending quit ends the pump at once, and its exit code 3 survives.
  EXPECT_EQ(VomsaPump(1000), VOMSA_E_QUIT);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // left for the host's loop
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(CInterfaceTest, DialogsRunOverTheHostsWindow) {
  HostWindow parent;
  EXPECT_EQ(VomsaShowAccountDialog(parent.hwnd), VOMSA_OK);
  EXPECT_EQ(VomsaRenew(nullptr, 1), VOMSA_OK);
  ASSERT_EQ(ui.userDialogs.size(), 2u);  // signed out: the renewal entry opens the account dialog
  EXPECT_EQ(ui.userDialogs[0], parent.hwnd);
  EXPECT_EQ(ui.messages.size(), 1u);
  // Creates and destroys a window, so the handle no longer names one. It is refused, and no dialog
  // opens.
  HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(VomsaShowAccountDialog(gone), VOMSA_E_ARGUMENT);
  EXPECT_EQ(ui.userDialogs.size(), 2u);
}

}  // namespace
