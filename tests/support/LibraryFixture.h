#pragma once
// Test fixtures that set the library up the way a host does: a package and
// a pub.ini beside the executable whose server lists point at two loopback
// servers of the test, a message window, a recording IVomsaCfg, recorders in
// place of the dialogs; and tear every singleton down afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/HostWindow.h"
#include "tests/support/TestPackage.h"
#include "vomsa/vomsa.h"

namespace testing_support {

class RecordingCfg : public IVomsaCfg {
public:
  int GetName(wchar_t* buffer, int bytes) override {
    lstrcpynW(buffer, name.c_str(), bytes / 2);
    return 1;
  }
  int SetName(const wchar_t* n) override {
    calls.push_back("SetName");
    name = n;
    return 1;
  }
  int GetUID() override { return uid; }
  int SetUID(int u) override {
    calls.push_back("SetUID");
    uid = u;
    return 1;
  }
  int GetENO() override { return eno; }
  int SetENO(int e) override {
    calls.push_back("SetENO");
    eno = e;
    return 1;
  }
  int GetToken(char* buffer, int size) override {
    lstrcpynA(buffer, token.c_str(), size);
    return 1;
  }
  int SetToken(const char* t) override {
    calls.push_back("SetToken");
    token = t;
    return 1;
  }
  int ClearLogin() override {
    calls.push_back("ClearLogin");
    name.clear();
    uid = eno = 0;
    token.clear();
    return 1;
  }
  std::wstring name;
  int uid = 0, eno = 0;
  std::string token;
  std::vector<std::string> calls;
};

// Two loopback servers (account and version) and a package and pub.ini
// beside the executable whose server lists point at them.
class LoopbackFixture : public ::testing::Test {
protected:
  using Responder = LoopbackServer::Responder;

  // What the account and version servers answer; replaceable per test.
  Responder accountReply = [](SOCKET, const std::string&) {
  };
  Responder versionReply = [](SOCKET, const std::string&) {
  };

  void SetUp() override {
    account = std::make_unique<LoopbackServer>([this](SOCKET s, const std::string& r) { accountReply(s, r); });
    version = std::make_unique<LoopbackServer>([this](SOCKET s, const std::string& r) { versionReply(s, r); });
    account->Run();
    version->Run();
    spec.accountServers = Servers(account->Port());
    spec.versionServers = Servers(version->Port());
    ASSERT_TRUE(WritePackage(ExeDir(), spec));
    ASSERT_TRUE(WritePubIni(ExeDir(), 12));
  }

  void TearDown() override {
    account->Stop();
    version->Stop();
  }

  bool WaitRequests(LoopbackServer& server, size_t n) {
    return PumpUntil([&] { return server.Count() >= n; });
  }

  PackageSpec spec;
  std::unique_ptr<LoopbackServer> account;
  std::unique_ptr<LoopbackServer> version;
};

// The library set up through its classes, as a MinGW C++ host does.
class LibraryFixture : public LoopbackFixture {
protected:
  void SetUp() override {
    LoopbackFixture::SetUp();
    if (HasFatalFailure()) return;
    VomsaCm::GetInst()->Init(&cfg);
    VomsaCm::GetInst()->SetMsgWnd(1, host.hwnd);
    VomsaCm::GetInst()->SetMsgWnd(0, host.hwnd);
  }

  void TearDown() override {
    VomsaCm::Destroy();
    KerAssist::Destroy();
    ResAssist::Destroy();
    PubAssist::Destroy();
    CComponentMgr::Destroy();
    LoopbackFixture::TearDown();
  }

  HostWindow host;
  RecordingCfg cfg;
  UiRecorder ui;
  RecordingSink sink;
};

}  // namespace testing_support
