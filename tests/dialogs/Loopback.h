#pragma once
// Dialog tests against loopback servers of the test itself: each request
// kind gets the answer (and delay) the test sets, and every request is
// recorded with the time it arrived.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "tests/dialogs/Fixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Replies.h"

namespace dlgtest {

using namespace testing_support::replies;

class LoopbackTest : public DialogFixture {
protected:
  using Answer = std::function<std::string(const std::string& request)>;

  LoopbackTest();
  void SetUp() override;
  void TearDown() override;

  // What the account server answers to requests kind/code (an empty answer
  // closes the connection without a reply), after delayMs.
  void On(int kind, int code, Answer answer, int delayMs = 0);
  void On(int kind, int code, const std::string& reply, int delayMs = 0) {
    On(
        kind, code, [reply](const std::string&) { return reply; }, delayMs);
  }
  // What the version server answers.
  void OnVersion(const std::string& reply);

  int Count(int kind, int code);
  std::vector<std::string> Requests(int kind, int code);
  // Milliseconds since the test started at which each kind/code request came.
  std::vector<long long> Times(int kind, int code);
  long long Now() const;

  // Signs a user in through the library (as the automatic sign-in would):
  // after it the record is in state 2 with the given membership.
  void SignIn(const wchar_t* name, int seconds, int level = 1);
  // The application configuration, requested the way a host does at start.
  void LoadAppConfig();

  testing_support::LoopbackServer account;
  testing_support::LoopbackServer version;

private:
  struct Entry {
    Answer answer;
    int delayMs = 0;
  };
  void Serve(SOCKET s, const std::string& request);

  std::mutex m_mutex;
  std::map<int, Entry> m_answers;
  std::string m_versionReply;
  std::vector<std::pair<int, long long>> m_times;  // kind << 16 | code, time
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace dlgtest
