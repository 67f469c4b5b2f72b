// The window layer against real windows under Wine: message maps, handle
// map and subclassing, dialogs (modeless, modal over a parent), data
// exchange, run-time classes, message boxes and GDI ownership.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Afx.h"
#include "tests/framework/GuiTest.h"

using guitest::Pump;
using guitest::PumpUntil;

namespace {

// The test program's own application object: counts InitInstance calls.
class CountingApp : public CWinApp {
public:
  // Runs during static initialization; mainStarted is still false then, since MainMarker sets it
  // only when the run starts, so this flag records construction before main.
  CountingApp() : CWinApp(nullptr) { constructedBeforeMain = !mainStarted; }
  // Counts calls and records the calling thread, so the first test can check that InitInstance ran
  // once, on the thread that first created a window.
  BOOL InitInstance() override {
    ++inits;
    initThread = GetCurrentThreadId();
    return TRUE;
  }
  int inits = 0;
  DWORD initThread = 0;
  bool constructedBeforeMain = false;
  static bool mainStarted;
};
bool CountingApp::mainStarted = false;
CountingApp theTestApp;

class MainMarker : public testing::Environment {
  void SetUp() override { CountingApp::mainStarted = true; }
};
// Registered during static initialization; gtest takes ownership of the environment object.
testing::Environment* const g_marker = testing::AddGlobalTestEnvironment(new MainMarker);

constexpr UINT kUserMsg = 1997;

// A dialog on template 3001 whose handlers append to log, so tests compare the exact order in
// which messages reached the map.
class TestDlg : public CDialog {
  DECLARE_DYNAMIC(TestDlg)
public:
  explicit TestDlg(CWnd* pParent = nullptr) : CDialog(3001, pParent) {}

  CButton m_btn;
  CString m_text;
  int m_check = 0;
  int m_radio = 0;
  std::vector<std::string> log;
  // Called from OnInitDialog and OnTimer, letting a test act from inside the dialog's own modal
  // loop.
  std::function<void(TestDlg*)> onInit;
  std::function<void(TestDlg*, UINT_PTR)> onTimer;

  // Subclasses button 1001 into m_btn, and exchanges the text of 1002, the check state of 1003 and
  // the index of the checked button in the radio group starting at 1004.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, 1001, m_btn);
    DDX_Text(pDX, 1002, m_text);
    DDX_Check(pDX, 1003, m_check);
    DDX_Radio(pDX, 1004, m_radio);
  }
  // The base call comes first and moves the member values into the controls, so they are in place
  // before "init" is logged and before onInit runs.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    log.push_back("init");
    if (onInit) onInit(this);
    return TRUE;
  }
  void OnOK() override {
    log.push_back("ok");
    CDialog::OnOK();
  }
  void OnCancel() override {
    log.push_back("cancel");
    CDialog::OnCancel();
  }

protected:
  // Returns wParam + lParam so the caller sees which handler answered: 5 and 7 give 12.
  LRESULT OnUserMsg(WPARAM wParam, LPARAM lParam) {
    log.push_back("user");
    return LRESULT(wParam + lParam);
  }
  void OnPress() { log.push_back("press"); }
  void OnTimer(UINT_PTR id) {
    KillTimer(id);  // one tick, however late the test gets to look
    log.push_back("timer" + std::to_string(id));
    if (onTimer) onTimer(this, id);
  }
  DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNAMIC(TestDlg, CDialog)
BEGIN_MESSAGE_MAP(TestDlg, CDialog)
  ON_MESSAGE(kUserMsg, &TestDlg::OnUserMsg)
  ON_BN_CLICKED(1001, &TestDlg::OnPress)
  ON_WM_TIMER()
END_MESSAGE_MAP()

// A derived dialog whose map adds one entry and inherits the others.
class DerivedDlg : public TestDlg {
  DECLARE_DYNAMIC(DerivedDlg)
protected:
  // Returns 99, which no TestDlg handler produces, so a test can tell this entry answered.
  LRESULT OnOther(WPARAM, LPARAM) {
    log.push_back("other");
    return 99;
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNAMIC(DerivedDlg, TestDlg)
BEGIN_MESSAGE_MAP(DerivedDlg, TestDlg)
  ON_MESSAGE(2015, &DerivedDlg::OnOther)
END_MESSAGE_MAP()

// A button that handles its own click (reflected) and colour request.
class ReflectingButton : public CButton {
public:
  int clicks = 0;
  bool giveBrush = false;
  CBrush brush{RGB(1, 2, 3)};

protected:
  // Receives the button's own BN_CLICKED reflected back from the parent; handling it here keeps
  // the parent's ON_BN_CLICKED handler from running.
  void OnReflectClick() { ++clicks; }
  // A null brush means the control declines, and the parent's OnCtlColor answers instead.
  HBRUSH CtlColor(HDC, UINT) { return giveBrush ? HBRUSH(brush) : nullptr; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ReflectingButton, CButton)
  ON_CONTROL_REFLECT(BN_CLICKED, &ReflectingButton::OnReflectClick)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class ColorDlg : public TestDlg {
public:
  ReflectingButton m_reflect;
  HBRUSH parentBrush = reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  int parentColorCalls = 0;
  // Replaces TestDlg's exchange: only control 1001 is bound, here as a ReflectingButton, and no
  // text, check or radio values are exchanged.
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1001, m_reflect); }

protected:
  HBRUSH OnCtlColor(HDC, CWnd*, UINT) {
    ++parentColorCalls;
    return parentBrush;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ColorDlg, TestDlg)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

// A button created by the object: WM_CREATE reaches its map.
class CreatedButton : public CButton {
public:
  bool sawCreate = false;
  HWND handleInCreate = nullptr;

protected:
  // Records m_hWnd at WM_CREATE time, which is non-null only if the object was attached to its
  // handle before the message arrived.
  int OnCreate(LPCREATESTRUCT cs) {
    sawCreate = true;
    handleInCreate = m_hWnd;
    return CButton::OnCreate(cs);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CreatedButton, CButton)
  ON_WM_CREATE()
END_MESSAGE_MAP()

}  // namespace

// Must stay the first test: nothing has used the window layer yet.
TEST(ModuleState, InitInstanceRunsLazilyOnceOnTheUiThread) {
  EXPECT_TRUE(theTestApp.constructedBeforeMain);
  EXPECT_EQ(theTestApp.inits, 0) << "InitInstance must not run during static construction";
  EXPECT_EQ(AfxGetApp(), &theTestApp);

  // This first window creation is what runs InitInstance, on this thread.
  TestDlg dlg;
  ASSERT_TRUE(dlg.Create(3001, nullptr));
  EXPECT_EQ(theTestApp.inits, 1);
  EXPECT_EQ(theTestApp.initThread, GetCurrentThreadId());
  dlg.DestroyWindow();

  // A second creation and an explicit module-state scope must not run InitInstance again, so the
  // count stays 1.
  TestDlg again;
  ASSERT_TRUE(again.Create(3001, nullptr));
  again.DestroyWindow();
  { AFX_MANAGE_STATE(AfxGetStaticModuleState()); }
  EXPECT_EQ(theTestApp.inits, 1);
}

TEST(ModuleState, TemplatesComeFromTheModuleHoldingTheLayer) {
  // Linked statically into this program, the layer's module is the exe.
  EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleW(nullptr));
  EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr));
  // A scope restores the resource handle it found.
  AfxSetResourceHandle(GetModuleHandleW(L"kernel32.dll"));
  {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr));
    TestDlg dlg;
    EXPECT_TRUE(dlg.Create(3001, nullptr));
    dlg.DestroyWindow();
  }
  EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(L"kernel32.dll"));
  // Restores the exe as resource module for the tests that follow.
  AfxSetResourceHandle(GetModuleHandleW(nullptr));
}

TEST(RuntimeClass, IsKindOfFollowsTheDeclaredBases) {
  DerivedDlg derived;
  CButton button;
  struct Case {
    const CObject* obj;
    const CRuntimeClass* cls;
    bool expected;
  } cases[] = {
      {&derived, RUNTIME_CLASS(DerivedDlg), true},
      {&derived, RUNTIME_CLASS(TestDlg), true},
      {&derived, RUNTIME_CLASS(CDialog), true},
      {&derived, RUNTIME_CLASS(CWnd), true},
      {&derived, RUNTIME_CLASS(CObject), true},
      {&derived, RUNTIME_CLASS(CButton), false},
      {&button, RUNTIME_CLASS(CWnd), true},
      {&button, RUNTIME_CLASS(CDialog), false},
      {&button, nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bool(c.obj->IsKindOf(c.cls)), c.expected) << (c.cls ? c.cls->m_lpszClassName : "null");
  EXPECT_STREQ(derived.GetRuntimeClass()->m_lpszClassName, "DerivedDlg");
}

TEST(String, FormatBufferAndCompare) {
  CString s;
  s.Format(L"%d-%ls-%04d", 7, L"ab", 42);
  EXPECT_EQ(s, L"7-ab-0042");
  // GetBuffer(10) hands out a writable buffer of at least 10 characters; ReleaseBuffer sets the
  // length from the terminator, so "xyz" gives 3.
  wchar_t* buf = s.GetBuffer(10);
  lstrcpyW(buf, L"xyz");
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_TRUE(s == L"xyz");
  EXPECT_TRUE(s != CString(L"xy"));
  CString big;
  // A 300-character result: 1 padded with 299 zeros.
  big.Format(L"%0300d", 1);
  EXPECT_EQ(big.GetLength(), 300);
}

TEST(Dialog, ModelessCreateBindsControlsAndDispatchesByMap) {
  DerivedDlg dlg;
  ASSERT_TRUE(dlg.Create(3001, nullptr));
  ASSERT_NE(dlg.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_hWnd), &dlg);
  EXPECT_EQ(dlg.m_btn.m_hWnd, GetDlgItem(dlg.m_hWnd, 1001)) << "DDX_Control subclasses the control";
  EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_btn.m_hWnd), &dlg.m_btn);
  ASSERT_EQ(dlg.log.size(), 1u);
  EXPECT_EQ(dlg.log[0], "init");

  // The most derived map first, then its base's.
  EXPECT_EQ(dlg.SendMessage(kUserMsg, 5, 7), 12);
  // 2015 is only in DerivedDlg's map; kUserMsg above was found in the inherited TestDlg map.
  EXPECT_EQ(dlg.SendMessage(2015, 0, 0), 99);
  dlg.SendMessage(WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), LPARAM(dlg.m_btn.m_hWnd));
  dlg.SendMessage(WM_COMMAND, MAKEWPARAM(1001, BN_SETFOCUS), LPARAM(dlg.m_btn.m_hWnd));  // not mapped
  dlg.SetTimer(3, 10);
  // log is never empty here, since "init" was logged at creation, so back() is valid.
  ASSERT_TRUE(PumpUntil([&] { return dlg.log.back() == "timer3"; }));
  dlg.KillTimer(3);
  const std::vector<std::string> expected{"init", "user", "other", "press", "timer3"};
  EXPECT_EQ(dlg.log, expected);

  // A real click on the button arrives as the same notification.
  dlg.log.clear();
  // BM_CLICK makes the button send its WM_COMMAND to the parent synchronously, so the log is
  // already updated when SendMessage returns.
  dlg.m_btn.SendMessage(BM_CLICK);
  ASSERT_EQ(dlg.log.size(), 1u);
  EXPECT_EQ(dlg.log[0], "press");

  // Copied first because DestroyWindow clears both members.
  HWND hDlg = dlg.m_hWnd;
  HWND hBtn = dlg.m_btn.m_hWnd;
  dlg.DestroyWindow();
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_btn.m_hWnd, nullptr) << "destroying the window unbinds its controls";
  EXPECT_FALSE(IsWindow(hDlg));
  EXPECT_EQ(CWnd::FromHandlePermanent(hBtn), nullptr);
}

TEST(Dialog, DataExchangeRoundTrip) {
  TestDlg dlg;
  dlg.m_text = L"h\u00e9llo \u4e2d";
  dlg.m_check = 1;
  // Index 2 of the group starting at 1004, which the checks below find as 1006.
  dlg.m_radio = 2;
  ASSERT_TRUE(dlg.Create(3001, nullptr));  // OnInitDialog runs UpdateData(FALSE)
  wchar_t text[64];
  GetDlgItemTextW(dlg.m_hWnd, 1002, text, 64);
  EXPECT_STREQ(text, L"h\u00e9llo \u4e2d");
  EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 1003), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 1004), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 1006), BST_CHECKED);

  SetDlgItemTextW(dlg.m_hWnd, 1002, L"typed");
  CheckDlgButton(dlg.m_hWnd, 1003, BST_UNCHECKED);
  // Checks 1005 and clears the other buttons of 1004 to 1006; reading back gives index 1.
  CheckRadioButton(dlg.m_hWnd, 1004, 1006, 1005);
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_text, L"typed");
  EXPECT_EQ(dlg.m_check, 0);
  EXPECT_EQ(dlg.m_radio, 1);

  CheckDlgButton(dlg.m_hWnd, 1005, BST_UNCHECKED);
  dlg.UpdateData(TRUE);
  EXPECT_EQ(dlg.m_radio, -1) << "no button of the group checked";
  dlg.DestroyWindow();
}

TEST(Dialog, ReflectedNotificationsReachTheControlFirst) {
  ColorDlg dlg;
  ASSERT_TRUE(dlg.Create(3001, nullptr));
  // The click reflects to the control first; although ColorDlg inherits TestDlg's ON_BN_CLICKED
  // entry for 1001, "press" must not be logged.
  dlg.m_reflect.SendMessage(BM_CLICK);
  EXPECT_EQ(dlg.m_reflect.clicks, 1);
  EXPECT_TRUE(std::find(dlg.log.begin(), dlg.log.end(), "press") == dlg.log.end())
      << "a reflected click is consumed by the control";

  HDC hdc = GetDC(dlg.m_reflect.m_hWnd);
  // No brush from the control: the parent answers.
  LRESULT r = dlg.SendMessage(WM_CTLCOLORBTN, WPARAM(hdc), LPARAM(dlg.m_reflect.m_hWnd));
  EXPECT_EQ(HBRUSH(r), dlg.parentBrush);
  EXPECT_EQ(dlg.parentColorCalls, 1);
  dlg.m_reflect.giveBrush = true;
  r = dlg.SendMessage(WM_CTLCOLORBTN, WPARAM(hdc), LPARAM(dlg.m_reflect.m_hWnd));
  // With a brush from the control, the parent is not asked: its count stays at 1.
  EXPECT_EQ(HBRUSH(r), HBRUSH(dlg.m_reflect.brush));
  EXPECT_EQ(dlg.parentColorCalls, 1);
  ReleaseDC(dlg.m_reflect.m_hWnd, hdc);
  dlg.DestroyWindow();
}

TEST(Dialog, ModalRunDisablesTheOwnerAndReturnsTheResult) {
  HWND hParent = guitest::CreatePlainWindow(L"owner");
  ASSERT_NE(hParent, nullptr);
  // A child of the owner given as parent stands for its top-level window.
  HWND hChild =
      CreateWindowExW(0, L"STATIC", L"child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, hParent, nullptr, nullptr, nullptr);
  struct Case {
    HWND parent;
    int result;
  } cases[] = {{hParent, 42}, {hChild, 7}};
  for (const Case& c : cases) {
    TestDlg dlg(CWnd::FromHandle(c.parent));
    bool ownerDisabledDuringRun = false;
    bool visibleDuringRun = false;
    HWND ownerOfDialog = nullptr;
    dlg.onInit = [&](TestDlg* d) {
      d->SetTimer(1, 30);
    };
    int ticks = 0;
    dlg.onTimer = [&](TestDlg* d, UINT_PTR) {
      // A busy machine may deliver the first tick before the loop first
      // goes idle; the dialog must be shown by then at the latest.
      visibleDuringRun = d->IsWindowVisible() != FALSE;
      // OnTimer killed the timer before calling here, so it is restarted; at most 49 more tries,
      // about one and a half seconds at 30 ms.
      if (!visibleDuringRun && ++ticks < 50) {
        d->SetTimer(1, 30);
        return;
      }
      // Read while the modal loop still runs; in the child case too, hParent is the window
      // expected to be disabled.
      ownerDisabledDuringRun = !IsWindowEnabled(hParent);
      ownerOfDialog = GetWindow(d->m_hWnd, GW_OWNER);
      d->EndDialog(c.result);
    };
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_TRUE(ownerDisabledDuringRun);
    EXPECT_TRUE(visibleDuringRun) << "shown once the loop went idle";
    EXPECT_EQ(ownerOfDialog, hParent);
    EXPECT_TRUE(IsWindowEnabled(hParent)) << "owner enabled again";
    EXPECT_EQ(dlg.m_hWnd, nullptr) << "window destroyed after the run";
  }
  DestroyWindow(hParent);
}

TEST(Dialog, EscAndEnterEndAPlainDialog) {
  struct Case {
    WPARAM key;
    int result;
    const char* handler;
  } cases[] = {{VK_ESCAPE, IDCANCEL, "cancel"}, {VK_RETURN, IDOK, "ok"}};
  for (const Case& c : cases) {
    TestDlg dlg;
    dlg.onInit = [&](TestDlg* d) {
      d->SetTimer(1, 30);
    };
    // Focus goes to edit 1002 and the keys are posted, so they travel through the dialog's own
    // message loop.
    dlg.onTimer = [&](TestDlg* d, UINT_PTR) {
      d->KillTimer(1);
      HWND focus = GetDlgItem(d->m_hWnd, 1002);
      SetFocus(focus);
      PostMessageW(focus, WM_KEYDOWN, c.key, 0);
      // lParam has bits 30 and 31 set, the previous-state and transition flags of a key release.
      PostMessageW(focus, WM_KEYUP, c.key, 0xC0000000);
    };
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_NE(std::find(dlg.log.begin(), dlg.log.end(), c.handler), dlg.log.end());
  }
}

TEST(Dialog, MissingTemplateGivesMinusOne) {
  // With no template 4999 to load, both ways of running fail: DoModal with -1, Create with FALSE
  // and no handle.
  CDialog dlg(4999, nullptr);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_FALSE(dlg.Create(4999, nullptr));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(AfxMessageBoxTest, OwnedByTheActiveDialogAndCaptionedWithTheModuleName) {
  TestDlg dlg;
  ASSERT_TRUE(dlg.Create(3001, nullptr));
  dlg.ShowWindow(SW_SHOW);
  // Shown and active so that AfxMessageBox picks it as the box's owner.
  SetActiveWindow(dlg.m_hWnd);
  std::wstring seenText, seenCaption;
  HWND seenOwner = nullptr;
  // The box runs its own loop; a timer of this thread reads and closes it.
  static std::function<void()> onTick;
  // Kept in a static because the timer procedure below must be a captureless lambda to convert to
  // a function pointer.
  onTick = [&] {
    // The dialog itself is excluded: it is also a visible window of this thread with the dialog
    // class.
    HWND box = guitest::FindThreadWindow(L"#32770", dlg.m_hWnd);
    if (!box) return;
    wchar_t buf[256];
    GetDlgItemTextW(box, 0xFFFF, buf, 256);
    seenText = buf;
    GetWindowTextW(box, buf, 256);
    seenCaption = buf;
    seenOwner = GetWindow(box, GW_OWNER);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  };
  UINT_PTR timer = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { onTick(); });
  EXPECT_EQ(AfxMessageBox(L"Text & more", MB_OK), IDOK);
  KillTimer(nullptr, timer);
  EXPECT_EQ(seenText, L"Text & more");
  EXPECT_EQ(seenCaption, L"framework_core");
  EXPECT_EQ(seenOwner, dlg.m_hWnd);
  dlg.DestroyWindow();
}

TEST(Window, SubclassAndUnsubclassRestoreTheProcedure) {
  HWND hParent = guitest::CreatePlainWindow(L"parent", WS_OVERLAPPEDWINDOW);
  HWND hBtn = CreateWindowExW(0, L"BUTTON", L"b", WS_CHILD | BS_PUSHBUTTON, 0, 0, 40, 20, hParent, HMENU(UINT_PTR(5)),
                              nullptr, nullptr);
  const LONG_PTR original = GetWindowLongPtrW(hBtn, GWLP_WNDPROC);
  {
    CButton btn;
    ASSERT_TRUE(btn.SubclassWindow(hBtn));
    EXPECT_NE(GetWindowLongPtrW(hBtn, GWLP_WNDPROC), original);
    CButton second;
    // A window binds to one object only, so a second SubclassWindow fails.
    EXPECT_FALSE(second.SubclassWindow(hBtn)) << "one object per window";
    EXPECT_EQ(btn.UnsubclassWindow(), hBtn);
    EXPECT_EQ(GetWindowLongPtrW(hBtn, GWLP_WNDPROC), original);
    EXPECT_EQ(btn.m_hWnd, nullptr);
  }
  EXPECT_TRUE(IsWindow(hBtn)) << "an unbound object leaves the window alone";

  // Temporary wrappers: same object for the same window, never destroying it.
  CWnd* a = CWnd::FromHandle(hBtn);
  // FromHandle returns the same temporary wrapper for one handle, and temporary wrappers stay out
  // of the permanent map.
  CWnd* b = CWnd::FromHandle(hBtn);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->m_hWnd, hBtn);
  EXPECT_EQ(CWnd::FromHandlePermanent(hBtn), nullptr);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);

  {
    CButton owner;
    // Bound and not unbound, so the object's destruction at the end of the scope destroys the
    // button.
    ASSERT_TRUE(owner.SubclassWindow(hBtn));
  }
  EXPECT_FALSE(IsWindow(hBtn)) << "a bound object takes its window with it";
  DestroyWindow(hParent);
}

TEST(Window, CreatedWindowSeesItsOwnCreateMessage) {
  HWND hParent = guitest::CreatePlainWindow(L"parent", WS_OVERLAPPEDWINDOW);
  CWnd* parent = CWnd::FromHandle(hParent);
  CreatedButton btn;
  ASSERT_TRUE(btn.Create(L"made", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(1, 2, 61, 22), parent, 77));
  EXPECT_TRUE(btn.sawCreate);
  EXPECT_EQ(btn.handleInCreate, btn.m_hWnd);
  EXPECT_EQ(btn.GetDlgCtrlID(), 77);
  EXPECT_EQ(btn.GetParent()->m_hWnd, hParent);
  DestroyWindow(hParent);
  // Destroying the parent destroyed the child, and the object dropped its handle.
  EXPECT_EQ(btn.m_hWnd, nullptr);
}

TEST(Gdi, WrappersOwnTheirObjects) {
  // Two counts: the wrappers' own tally and the process GDI handle count, both expected back at
  // their start after the scope.
  const LONG base = AfxGetOwnedGdiObjectCount();
  const DWORD gdiBase = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  {
    CBrush brush(RGB(1, 2, 3));
    CFont font;
    ASSERT_TRUE(font.CreateFont(-11, FW_BOLD, L"Tahoma"));
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateDib32(10, 5));
    EXPECT_EQ(bmp.GetSize().cx, 10);
    EXPECT_EQ(AfxGetOwnedGdiObjectCount(), base + 3);
    // Detach hands the handle out and gives up ownership, so the tally drops by one and deleting
    // it falls to the caller.
    HGDIOBJ taken = bmp.Detach();
    EXPECT_EQ(bmp.GetSafeHandle(), nullptr);
    EXPECT_EQ(AfxGetOwnedGdiObjectCount(), base + 2);
    DeleteObject(taken);
  }
  EXPECT_EQ(AfxGetOwnedGdiObjectCount(), base);
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBase);

  // A region given to a window belongs to the window.
  HWND hWnd = guitest::CreatePlainWindow(L"rgn", WS_POPUP);
  CWnd* wnd = CWnd::FromHandle(hWnd);
  CRgn rgn;
  ASSERT_TRUE(rgn.CreateRectRgn(0, 0, 30, 30));
  // SetWindowRgn hands the region to the system, so the wrapper drops its handle and the tally
  // does not change.
  EXPECT_NE(wnd->SetWindowRgn(rgn, FALSE), 0);
  EXPECT_EQ(rgn.GetSafeHandle(), nullptr);
  EXPECT_EQ(AfxGetOwnedGdiObjectCount(), base);
  DestroyWindow(hWnd);
}
