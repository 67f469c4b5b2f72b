// cpphost: a host of vomsa.dll in C++ on the header-only layer
// (vomsa/VomsaCpp.h), built for the MSVC ABI without a C or C++ runtime.
//
//   cpphost NAME PASSWORD
//
// Signs in, reads the membership, asks for the application configuration
// and the version, signs out, and shows that a refused request calls
// nothing; one line per thing the library tells it. Exit status 0 when
// every request was answered as expected.
#include "HostRuntime.h"
#include "vomsa/VomsaCpp.h"

namespace {

// The login, kept for this run only.
class RunStore : public vomsa::LoginStore {
public:
  void GetName(wchar_t* buffer, int chars) override { HostCopy(buffer, chars - 1, m_name); }
  void SetName(const wchar_t* name) override { HostCopy(m_name, 15, name); }
  int GetUserId() override { return m_userId; }
  void SetUserId(int userId) override { m_userId = userId; }
  int GetUserNumber() override { return m_userNumber; }
  void SetUserNumber(int userNumber) override { m_userNumber = userNumber; }
  void GetToken(wchar_t* buffer, int chars) override { HostCopy(buffer, chars - 1, m_token); }
  void SetToken(const wchar_t* token) override {
    HostCopy(m_token, 32, token);
    ++tokensStored;
  }
  void ClearLogin() override {
    m_name[0] = m_token[0] = 0;
    m_userId = m_userNumber = 0;
    ++cleared;
  }

  int tokensStored = 0;
  int cleared = 0;

private:
  wchar_t m_name[16] = {};
  wchar_t m_token[33] = {};
  int m_userId = 0;
  int m_userNumber = 0;
};

void PrintReply(const char* what, const vomsa::Reply& reply) {
  HostWrite("reply command=");
  HostWrite(what);
  HostWrite(" kind=");
  HostWriteInt(reply.kind);
  HostWrite(" code=");
  HostWriteInt(reply.code);
  HostWrite(" result=");
  HostWriteInt(reply.result);
  HostWriteLine();
}

// Pumps until done holds or 30 s pass.
template <class Done>
bool WaitUntil(vomsa::Session& session, Done done, const char* what) {
  unsigned long start = GetTickCount();
  while (!done()) {
    unsigned long spent = GetTickCount() - start;
    if (spent >= 30000) {
      HostWrite("timeout command=");
      HostWrite(what);
      HostWriteLine();
      return false;
    }
    session.Pump(30000 - spent);
  }
  return true;
}

int Run(vomsa::Session& session, RunStore& store, const wchar_t* name, const wchar_t* password) {
  int failures = 0;
  session.OnEvent([](const vomsa::Event& event) {
    HostWrite("event id=");
    HostWriteInt(event.id);
    HostWrite(" value1=");
    HostWriteInt(event.value1);
    HostWrite(" value2=");
    HostWriteInt(event.value2);
    HostWriteLine();
  });

  // Sign in, and once accepted ask for the membership from inside the reply.
  bool membershipKnown = false;
  int status = session.SignIn(name, password, [&](const vomsa::Reply& reply) {
    PrintReply("login", reply);
    if (reply.code != VOMSA_CODE_ACCEPTED) {
      membershipKnown = true;  // nothing more to wait for
      ++failures;
      return;
    }
    session.RequestMembership([&](const vomsa::Reply& vip) {
      PrintReply("vip", vip);
      membershipKnown = true;
    });
  });
  if (status != VOMSA_OK || !WaitUntil(
                                session, [&] { return membershipKnown; }, "login"))
    return 1;

  vomsa::User user;
  if (session.GetUser(user) != VOMSA_OK) return 1;
  HostWrite("user state=");
  HostWriteInt(user.state);
  HostWrite(" uid=");
  HostWriteInt(user.userId);
  HostWrite(" name=");
  HostWriteWide(user.name);
  HostWrite(" stored=");
  HostWriteInt(store.tokensStored);
  HostWriteLine();
  if (user.state != VOMSA_USER_MEMBERSHIP_KNOWN) ++failures;

  int answered = 0;
  session.RequestAppConfig([&](const vomsa::Reply& reply) {
    PrintReply("appcfg", reply);
    ++answered;
  });
  session.CheckVersion(1, 2, 3, 4, [&](const vomsa::Reply& reply) {
    PrintReply("version", reply);
    ++answered;
  });
  if (!WaitUntil(
          session, [&] { return answered == 2; }, "appcfg+version"))
    ++failures;

  bool signedOut = false;
  session.SignOut([&](const vomsa::Reply& reply) {
    PrintReply("logout", reply);
    signedOut = true;
  });
  if (!WaitUntil(
          session, [&] { return signedOut; }, "logout"))
    ++failures;
  HostWrite("store cleared=");
  HostWriteInt(store.cleared);
  HostWriteLine();

  // Refused before anything is sent: the callable is never called.
  bool called = false;
  status = session.SignIn(L"x", password, [&](const vomsa::Reply&) { called = true; });
  HostWrite("status command=short-name value=");
  HostWriteInt(status);
  HostWriteLine();
  if (status != VOMSA_E_NAME || called) ++failures;
  return failures;
}

}  // namespace

extern "C" void VOMSA_CALL HostMain(void) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count != 3) {
    HostWrite("usage: cpphost NAME PASSWORD\n");
    ExitProcess(2);
  }
  int failures;
  {
    RunStore store;
    vomsa::Session session;
    int status = session.Start(&store);
    if (status != VOMSA_OK) {
      HostWrite("status command=start value=");
      HostWriteInt(status);
      HostWriteLine();
      ExitProcess(1);
    }
    failures = Run(session, store, args[1], args[2]);
  }
  int state = 0;
  HostWrite("stopped status=");
  HostWriteInt(VomsaGetUserState(&state));  // the session's end stopped the library
  HostWriteLine();
  LocalFree(args);
  ExitProcess(failures == 0 ? 0 : 1);
}
