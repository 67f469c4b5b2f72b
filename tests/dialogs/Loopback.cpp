/*
 * Gives dialog tests two loopback servers, one for account requests and one for version requests,
 * whose ports go into the package. Account requests are answered from a table keyed by request
 * kind and code, each entry optionally delayed; the version server always sends one shared reply.
 * The constructor installs default answers that tests replace with On and OnVersion. m_mutex
 * guards the table, the version reply and the log of request times, since the server threads read
 * them while the test changes them. SignIn and LoadAppConfig drive the library's singletons
 * through real round trips.
 */
#include "tests/dialogs/Loopback.h"

#include <thread>

namespace dlgtest {
namespace {

constexpr char kToken[] = "T0k3nT0k3nT0k3nT0k3nT0k3nT0k3nAB";

// Kind goes in the upper bits and code in the low 16: kind 3 and code 5 give 0x30005.
int Key(int kind, int code) { return kind << 16 | code; }

}  // namespace

LoopbackTest::LoopbackTest()
    : account([this](SOCKET s, const std::string& r) { Serve(s, r); }), version([this](SOCKET s, const std::string&) {
        // The version server ignores the request; the reply is copied under the lock, and an empty
        // reply sends nothing.
        std::string reply;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          reply = m_versionReply;
        }
        if (!reply.empty()) testing_support::SendBytes(s, reply.data(), int(reply.size()));
      }),
      m_start(std::chrono::steady_clock::now()) {
  package.accountPort = account.Port();
  package.versionPort = version.Port();
  package.appId = 7;
  source = 12;
  // Defaults for the requests the dialogs make; a later On for the same kind and code replaces
  // them.
  On(wire::kKindRegister, wire::kCodeReqMain, RegisteredOk());
  On(wire::kKindLogin, wire::kCodeReqMain, LoginOk(4321, kToken));
  On(wire::kKindLogout, wire::kCodeReqLogout, ResultOf(wire::kKindLogout, wire::kCodeReply, wire::kResultOk));
  On(wire::kKindVip, wire::kCodeReqMain, Membership(0, 0));
  On(wire::kKindQr, wire::kCodeReqAppCfg,
     AppConfig("https%3A%2F%2Flogin.example.net%2Fqr%20done%3Fx%3D1%26y",
               "https://login.example.net/qr?tag=%s&redirect=%s&state=%s", "pay.example", "p"));
  On(wire::kKindQr, wire::kCodeReqQRSLsn, QrListen(77, "CODE1234", "TAG456789012345678"));
  On(wire::kKindQr, wire::kCodeReqQRSQry, QrWaiting(1));
  On(wire::kKindQr, wire::kCodeReqQROCfg, PayOrder(1990, 19900, "VM00000042", 0x1F));
  On(wire::kKindQr, wire::kCodeReqQRIpnQry, PayState(1, 1));
  OnVersion(Versions(0, 0, 0, 0));
}

void LoopbackTest::SetUp() {
  // Servers start before the dialogs' fixture and stop after it in TearDown, so they outlive every
  // dialog.
  account.Run();
  version.Run();
  DialogFixture::SetUp();
}

void LoopbackTest::TearDown() {
  DialogFixture::TearDown();
  account.Stop();
  version.Stop();
}

void LoopbackTest::On(int kind, int code, Answer answer, int delayMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces any earlier entry with the same key.
  m_answers[Key(kind, code)] = Entry{std::move(answer), delayMs};
}

void LoopbackTest::OnVersion(const std::string& reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_versionReply = reply;
}

long long LoopbackTest::Now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
}

void LoopbackTest::Serve(SOCKET s, const std::string& request) {
  const int key = Key(RequestKind(request), RequestCode(request));
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The entry is copied and the time logged under the lock; the lock is then released so delays
    // and answers do not block On or other requests.
    m_times.push_back({key, Now()});
    auto it = m_answers.find(key);
    if (it != m_answers.end()) entry = it->second;
  }
  // Waits in 20 ms steps, cut short once the account server is stopping.
  for (int waited = 0; waited < entry.delayMs && !account.Stopping(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // An unknown key leaves a default Entry with no answer, so nothing is sent.
  const std::string reply = entry.answer ? entry.answer(request) : std::string();
  if (!reply.empty()) testing_support::SendBytes(s, reply.data(), int(reply.size()));
}

int LoopbackTest::Count(int kind, int code) { return int(Requests(kind, code).size()); }

std::vector<std::string> LoopbackTest::Requests(int kind, int code) {
  std::vector<std::string> out;
  // Counts come from the account server's own request log, not from m_times.
  for (const std::string& r : account.Requests())
    if (RequestKind(r) == kind && RequestCode(r) == code) out.push_back(r);
  return out;
}

std::vector<long long> LoopbackTest::Times(int kind, int code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<long long> out;
  for (const auto& t : m_times)
    if (t.first == Key(kind, code)) out.push_back(t.second);
  return out;
}

void LoopbackTest::SignIn(const wchar_t* name, int seconds, int level) {
  // The membership answer is set before logging in, so ReqVip receives it.
  On(wire::kKindVip, wire::kCodeReqMain, Membership(seconds, level));
  testing_support::RecordingSink sink;
  AppUser::GetInst()->LoginUP(name, "0123456789abcdef0123456789abcdef", &sink);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 1; }));
  AppUser::GetInst()->ReqVip(&sink);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 2; }));
  ASSERT_EQ(AppUser::GetInst()->GetState(), AppUser::kMembershipKnown);
}

void LoopbackTest::LoadAppConfig() {
  testing_support::RecordingSink sink;
  AppCfg::GetInst()->ReqAppCfg(&sink);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return sink.calls.size() == 1; }));
  ASSERT_EQ(AppCfg::GetInst()->GetState(), AppCfg::kReceived);
}

}  // namespace dlgtest
