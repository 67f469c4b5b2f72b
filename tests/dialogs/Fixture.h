#pragma once
// The library set up as a host sets it up, around each dialog test: a
// package and pub.ini beside the test program, the remembered-login store,
// the message window, the dialogs registered with the channel, a parent
// window; every singleton torn down afterwards.
#include <gtest/gtest.h>

#include "dialogs/UiHooks.h"
#include "tests/dialogs/Harness.h"
#include "tests/support/HostWindow.h"
#include "tests/support/LibraryFixture.h"
#include "vomsa/vomsa.h"

namespace dlgtest {

class DialogFixture : public ::testing::Test {
protected:
  // The package's servers and texts; tests change them before SetUp runs
  // (in their constructor).
  PackageOptions package;
  int source = 1;

  void SetUp() override {
    ASSERT_TRUE(WritePackage(package));
    ASSERT_TRUE(WritePubIni(source));
    VomsaCm::GetInst()->Init(&cfg);
    VomsaCm::GetInst()->SetMsgWnd(1, host.hwnd);
    VomsaCm::GetInst()->SetMsgWnd(0, host.hwnd);
    RegisterDialogHooks();
    parent = ParentWindow();
  }

  void TearDown() override {
    DestroyWindow(parent);
    VomsaCm::Destroy();
    KerAssist::Destroy();
    ResAssist::Destroy();
    PubAssist::Destroy();
    CComponentMgr::Destroy();
  }

  testing_support::HostWindow host;
  testing_support::RecordingCfg cfg;
  HWND parent = nullptr;
};

// Reads a value of a dialog object on the user-interface thread.
template <class Dlg, class T>
T ReadDialog(Script& s, HWND wnd, T (*get)(Dlg*)) {
  return s.Read<T>([&] {
    auto* dlg = dynamic_cast<Dlg*>(CWnd::FromHandlePermanent(wnd));
    return dlg ? get(dlg) : T{};
  });
}

}  // namespace dlgtest
