// The busy dialog (one window, its owner disabled, centred, reused, the way
// out it offers) and the update dialog (optional and forced, the download
// address), against loopback servers.
#include "tests/dialogs/Loopback.h"

#include <cstdlib>

#include "dialogs/DlgBusy.h"
#include "dialogs/DlgUpdate.h"
#include "dialogs/resource.h"

using namespace dlgtest;

namespace {

// A global, so it is constructed before any test runs and destroyed after all of them; its set-up
// therefore covers every test in this file.
testing_support::WinsockInit g_winsock;

// Milliseconds the script waits for a dialog to appear before that step fails.
constexpr DWORD kWait = 10000;

// EnumThreadWindows callback. It keeps only windows that MFC has a permanent DlgBusy object for,
// so temporary CWnd wrappers and other dialogs are left out. Returning TRUE lets the enumeration
// visit every top-level window of the thread.
BOOL CALLBACK CollectBusy(HWND wnd, LPARAM param) {
  if (dynamic_cast<DlgBusy*>(CWnd::FromHandlePermanent(wnd)))
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(wnd);
  return TRUE;
}

// Lists the busy dialogs of the calling thread, so that a second window created by a repeated
// ShowBusy would show up as a second entry.
std::vector<HWND> BusyWindows() {
  std::vector<HWND> out;
  EnumThreadWindows(GetCurrentThreadId(), &CollectBusy, reinterpret_cast<LPARAM>(&out));
  return out;
}

// Addresses the download button asked to open, appended by RecordUrl when it stands in for
// DlgUpdate::s_pfnOpenUrl; tests clear it before use.
std::vector<std::wstring> g_opened;

void RecordUrl(const wchar_t* url) { g_opened.push_back(url); }

// The marker files sit beside the executable, and the child process is started with that directory
// as its working directory, so parent and child name the same paths.
std::wstring Marker(const char* name) { return ExeDir() + Wide(name); }

}  // namespace

TEST_F(LoopbackTest, ShowingTheBusyDialogTwiceKeepsOneWindowAndHidingFreesTheOwner) {
  // The second call comes while the first window is still up, so it must reuse that window rather
  // than create another.
  DlgBusy::ShowBusy(parent, TRUE);
  DlgBusy::ShowBusy(parent, TRUE);
  // Pumping lets the dialog finish creating and positioning itself before the windows are counted
  // and measured.
  testing_support::PumpFor(200);
  ASSERT_EQ(BusyWindows().size(), 1u);
  HWND busy = BusyWindows().front();
  EXPECT_FALSE(IsWindowEnabled(parent));
  RECT owner, dlg;
  GetWindowRect(parent, &owner);
  GetWindowRect(busy, &dlg);
  // Centred over the owner: an owner spanning 100 to 700 (600 wide) and a dialog 200 wide give
  // left = 100 + (600 - 200) / 2 = 300. The top is checked the same way.
  EXPECT_EQ(dlg.left, owner.left + ((owner.right - owner.left) - (dlg.right - dlg.left)) / 2);
  EXPECT_EQ(dlg.top, owner.top + ((owner.bottom - owner.top) - (dlg.bottom - dlg.top)) / 2);
  // The animation runs: frames change every 50 ms.
  DlgBusy* object = DlgBusy::s_lpThis;
  ASSERT_NE(object, nullptr);
  // The first frame is recorded so the pump below can wait, for up to 2 s, until a different frame
  // is shown.
  const int first = object->m_anim.GetShownFrame();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return object->m_anim.GetShownFrame() != first; }, 2000));
  // The close button stays hidden until the close-offer delay has passed; a later test shortens
  // that delay to see the button appear.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(busy, kBusyClose))) << "the close button shows at once";

  // Hiding takes no owner: the dialog re-enables the owner it disabled itself, which is why parent
  // is enabled afterwards.
  DlgBusy::ShowBusy(nullptr, FALSE);
  EXPECT_TRUE(BusyWindows().empty());
  EXPECT_TRUE(IsWindowEnabled(parent));
  // Hiding again only enables what is there.
  DlgBusy::ShowBusy(nullptr, FALSE);
  EXPECT_TRUE(IsWindowEnabled(parent));

  // The next showing reuses the object and its four frames.
  HIMAGELIST list = object->m_anim.m_imgList.GetSafeHandle();
  DlgBusy::ShowBusy(parent, TRUE);
  EXPECT_EQ(DlgBusy::s_lpThis, object);
  EXPECT_EQ(object->m_anim.m_imgList.GetSafeHandle(), list);
  EXPECT_EQ(object->m_anim.m_imgList.GetImageCount(), 4);
  EXPECT_EQ(object->m_anim.m_nFrameCount, 4);
  DlgBusy::ShowBusy(nullptr, FALSE);
}

TEST_F(LoopbackTest, ShowingTheBusyDialogOverAnotherOwnerMovesItThere) {
  HWND other = ParentWindow();
  DlgBusy::ShowBusy(parent, TRUE);
  // Showing over a second owner while already shown moves the single window to that owner; the
  // first owner must get its enabled state back.
  DlgBusy::ShowBusy(other, TRUE);
  testing_support::PumpFor(100);
  ASSERT_EQ(BusyWindows().size(), 1u);
  EXPECT_EQ(GetWindow(BusyWindows().front(), GW_OWNER), other);
  EXPECT_TRUE(IsWindowEnabled(parent)) << "the first owner stayed disabled";
  EXPECT_FALSE(IsWindowEnabled(other));
  DlgBusy::ShowBusy(nullptr, FALSE);
  EXPECT_TRUE(IsWindowEnabled(other));
  // TearDown destroys only parent, so the test destroys the second owner it made.
  DestroyWindow(other);
}

TEST_F(LoopbackTest, AnUnansweredRequestLetsTheUserCloseTheBusyDialog) {
  // The delay is taken when the dialog is shown: restoring 30000 right after the call still lets
  // the button appear within the 3 s pump below.
  DlgBusy::s_nCloseOfferMs = 400;
  DlgBusy::ShowBusy(parent, TRUE);
  DlgBusy::s_nCloseOfferMs = 30000;
  ASSERT_EQ(BusyWindows().size(), 1u);
  HWND close = GetDlgItem(BusyWindows().front(), kBusyClose);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return IsWindowVisible(close) != FALSE; }, 3000));
  // A real click; the pump that follows lets the dialog handle it.
  UiDriver(GetCurrentThreadId()).Click(close);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return BusyWindows().empty(); }, 3000));
  // Closing through the button re-enables the owner, just as ShowBusy(nullptr, FALSE) does.
  EXPECT_TRUE(IsWindowEnabled(parent));
}

// Every bitmap the package lends a dialog goes back to it exactly once,
// however the dialog ends: afterwards the package has none of them on loan
// (it refuses to free them again) and each one is gone.
TEST_F(LoopbackTest, LentBitmapsGoBackToThePackageExactlyOnce) {
  // Static, so the end function of the third case, a lambda without captures, can reach the dialog
  // its open function created.
  static DlgUpdate* update;
  // Returns the busy dialog's face and the image strip of its close button. It reads s_lpThis, so
  // it may be called only while the busy dialog object exists.
  const auto busyBitmaps = [] {
    return std::vector<HBITMAP>{HBITMAP(DlgBusy::s_lpThis->GetFace().GetSafeHandle()),
                                HBITMAP(DlgBusy::s_lpThis->m_btnClose.m_imgStrip.GetSafeHandle())};
  };
  // Each case opens a dialog, returns the bitmaps it borrowed and ends it in its own way: hidden
  // normally, with the library torn down while the dialog is shown, or with the C++ object deleted
  // while its window still exists.
  struct Case {
    const char* name;
    std::function<std::vector<HBITMAP>()> open;
    std::function<void()> end;
  } cases[] = {
      {"busy dialog hidden",
       [&] {
         DlgBusy::ShowBusy(parent, TRUE);
         return busyBitmaps();
       },
       [] {
         DlgBusy::ShowBusy(nullptr, FALSE);
       }},
      {"busy dialog torn down while shown",
       [&] {
         DlgBusy::ShowBusy(parent, TRUE);
         return busyBitmaps();
       },
       [] {
         // Tears the library down while the busy dialog is still shown; TearDown calls
         // VomsaCm::Destroy again afterwards.
         VomsaCm::Destroy();
       }},
      {"dialog deleted while its window exists",
       [&] {
         update = new DlgUpdate();
         // Modeless creation with parent as owner, so the window still exists when the end
         // function deletes the object.
         update->Create(MAKEINTRESOURCEW(IDD_UPDATE), CWnd::FromHandle(parent));
         return std::vector<HBITMAP>{HBITMAP(update->GetFace().GetSafeHandle()),
                                     HBITMAP(update->m_btnClose.m_imgStrip.GetSafeHandle()),
                                     HBITMAP(update->m_btnDownload.m_imgStrip.GetSafeHandle())};
       },
       [] {
         delete update;
       }},
  };
  IResPackage* package = ResAssist::GetInst()->GetRes();
  ASSERT_NE(package, nullptr);
  package->AddRef();  // to ask it afterwards, whoever lets it go
  for (const Case& c : cases) {
    const std::vector<HBITMAP> lent = c.open();
    // Gives the dialog time to finish creating and painting before it is ended.
    testing_support::PumpFor(100);
    c.end();
    for (size_t i = 0; i < lent.size(); ++i) {
      ASSERT_NE(lent[i], nullptr) << c.name << ", bitmap " << i;
      EXPECT_EQ(package->FreeResource(lent[i]), E_HANDLE) << c.name << ": bitmap " << i << " is still on loan";
      // GetObjectType returns 0 for a handle that no longer names a GDI object, so this proves the
      // bitmap was deleted and not only handed back.
      EXPECT_EQ(GetObjectType(lent[i]), 0u) << c.name << ": bitmap " << i << " was never deleted";
    }
  }
  package->Release();
}

// The package reports version 2.5, and its download text holds two %d conversions plus a %n and a
// %s.
class UpdateTest : public LoopbackTest {
protected:
  UpdateTest() {
    package.versionMajor = 2;
    package.versionMinor = 5;
    package.texts[pkg::kTextDownloadFormat] = L"https://dl.example/get?a=%d&s=%d&n=%n%s";
  }
};

TEST_F(UpdateTest, AnOptionalUpdateShowsTheDialogAndTheApplicationGoesOn) {
  // The loopback version server answers with these four numbers; against the package's 2.5, this
  // test expects an optional offer.
  OnVersion(Versions(2, 5, 2, 6));
  g_opened.clear();
  // The opener is swapped so the download records the address instead of opening it; the saved one
  // is put back after Drive.
  DlgUpdate::UrlOpener saved = DlgUpdate::s_pfnOpenUrl;
  DlgUpdate::s_pfnOpenUrl = &RecordUrl;
  testing_support::RecordingVersionSink sink;
  // The first function scripts the user while the second issues the request; the script reads
  // g_opened through s.Read because RecordUrl appends to it on the other thread.
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Update(); }, kWait, "no update dialog");
        s.Shot(dlg, "update");
        s.ui.Click(GetDlgItem(dlg, kDownload));
        s.Check(s.Until([&] { return s.Read<size_t>([] { return g_opened.size(); }) == 1; }, kWait),
                "the download button opened nothing");
        // An optional update leaves the dialog open after the download, so Close must still be
        // clicked.
        s.Check(IsWindowVisible(dlg) != FALSE, "the download closed the dialog");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the close button did not close the dialog");
      },
      [&] {
        ASEasy::ReqLastVerS(1, 2, 3, 4, &sink);
        testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000);
      });
  DlgUpdate::s_pfnOpenUrl = saved;
  ASSERT_EQ(sink.calls.size(), 1u);
  // Exactly one reply of the last-version kind, with result 0, is delivered even though the dialog
  // was shown first.
  EXPECT_EQ(sink.calls[0], (testing_support::Reply{wire::kKindLastVerReply, wire::kCodeReply, 0}));
  ASSERT_EQ(g_opened.size(), 1u);
  // Application id and source go into the integer conversions only.
  EXPECT_EQ(g_opened[0], L"https://dl.example/get?a=7&s=12&n=%n%s");
}

// With the latest version equal to the package's 2.5, no dialog may appear within 2 s; WaitFor
// returns false when it times out.
TEST_F(UpdateTest, NoUpdateWhenTheApplicationIsTheLatest) {
  OnVersion(Versions(2, 5, 2, 5));
  testing_support::RecordingVersionSink sink;
  Drive([&](Script& s) { s.Check(!s.ui.WaitFor([&] { return s.Update(); }, 2000), "an update was offered"); },
        [&] {
          ASEasy::ReqLastVerS(1, 2, 3, 4, &sink);
          testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000);
        });
  EXPECT_EQ(sink.calls.size(), 1u);
}

// Each case rewrites the download text and reads the address afresh. A plain path and a file:
// address yield an empty string, and the http scheme is matched without regard to case.
TEST_F(UpdateTest, OnlyWebAddressesAreOpened) {
  struct Case {
    const wchar_t* text;
    const wchar_t* url;
  } cases[] = {
      {L"http://dl.example/%d/%d", L"http://dl.example/7/12"},
      {L"HTTPS://dl.example/?%d", L"HTTPS://dl.example/?7"},
      {L"C:\\Windows\\notepad.exe %d %d", L""},
      {L"file:///C:/setup.exe?%d", L""},
  };
  for (const Case& c : cases) {
    package.texts[pkg::kTextDownloadFormat] = c.text;
    // Both singletons are dropped before the file is rewritten, so DownloadUrl loads the new text
    // rather than the previous case's.
    ResAssist::Destroy();
    CComponentMgr::Destroy();
    ASSERT_TRUE(WritePackage(package));
    EXPECT_EQ(std::wstring(DlgUpdate::DownloadUrl()), c.url) << Utf8(c.text);
  }
}

// Runs in a process of its own (started by the next test): the forced
// update ends the process with exit code 0 once the dialog is closed.
TEST_F(UpdateTest, ForcedUpdateChild) {
  // Selected by the environment variable that the parent test sets; in an ordinary run this test
  // only skips.
  if (!std::getenv("VOMSA_FORCED_UPDATE_CHILD"))
    GTEST_SKIP() << "runs as the child of ForcedUpdateEndsTheProcessWithExitCodeZero";
  OnVersion(Versions(2, 6, 2, 7));
  testing_support::RecordingVersionSink sink;
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Update(); }, kWait, "no update dialog");
        s.Shot(dlg, "update-forced");
        // Written once the dialog is up, so the parent can tell that the forced dialog was shown.
        FILE* f = _wfopen(Marker("forced-shown").c_str(), L"w");
        if (f) std::fclose(f);
        s.ui.Click(GetDlgItem(dlg, kClose));
      },
      [&] {
        ASEasy::ReqLastVerS(1, 2, 3, 4, &sink);
        testing_support::PumpUntil([&] { return sink.calls.size() == 1; }, 20000);
      });
  // Only reached if the process was not ended.
  FILE* f = _wfopen(Marker("forced-returned").c_str(), L"w");
  if (f) std::fclose(f);
  // Both the marker and the failure are recorded, because the parent sees only the exit code and
  // the marker files.
  ADD_FAILURE() << "the forced update did not end the process";
}

TEST(ForcedUpdate, EndsTheProcessWithExitCodeZeroAfterTheDialog) {
  // The child runs this same executable, so this test skips there and does not start a child of
  // its own.
  if (std::getenv("VOMSA_FORCED_UPDATE_CHILD")) GTEST_SKIP();
  // Markers from an earlier run are removed so that they cannot satisfy the checks below.
  DeleteFileW(Marker("forced-shown").c_str());
  DeleteFileW(Marker("forced-returned").c_str());
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The executable path is quoted and the filter selects only the child test; &command[0] is
  // passed because CreateProcessW may write into its command-line buffer.
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=UpdateTest.ForcedUpdateChild";
  // With a null environment argument the child inherits this process's environment, so the
  // variable is set just around CreateProcessW and then removed for the rest of this process.
  SetEnvironmentVariableW(L"VOMSA_FORCED_UPDATE_CHILD", L"1");
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const BOOL started =
      CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr, ExeDir().c_str(), &si, &pi);
  SetEnvironmentVariableW(L"VOMSA_FORCED_UPDATE_CHILD", nullptr);
  ASSERT_TRUE(started);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 90000), WAIT_OBJECT_0);
  // Starts at 1, so a failed GetExitCodeProcess does not pass as exit code 0.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetFileAttributesW(Marker("forced-shown").c_str()) != INVALID_FILE_ATTRIBUTES, true)
      << "the update dialog was not shown";
  EXPECT_EQ(GetFileAttributesW(Marker("forced-returned").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the process went on after the forced update";
}
