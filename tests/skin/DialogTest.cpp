// Skinned dialogs with the test package: shape, face, title, layout and
// colour tables, dragging, Enter/Esc, modal runs, the shared tooltip window,
// error boxes and handle balance over many openings.
#include "tests/skin/SkinFixture.h"

#include <commctrl.h>

#include "hostenv/VomsaApp.h"

using namespace skintest;
using guitest::Pump;
using guitest::PumpUntil;

namespace {

// Returns the tooltip only when exactly one tooltip-class window belongs to the thread. With none
// or several it returns nullptr, so comparing its result to a handle checks both which window it
// is and that it is the only one.
HWND ToolTipOfThread() {
  HWND found = nullptr;
  int count = 0;
  for (HWND h : guitest::ThreadWindows()) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (lstrcmpiW(cls, TOOLTIPS_CLASSW) == 0) {
      found = h;
      ++count;
    }
  }
  return count == 1 ? found : nullptr;
}

// Scoped owner of a SkinTestDlg built on template 2001. The constructor only stores an optional
// title, Open creates and shows the window, and the destructor destroys whatever window still
// exists, so a failed ASSERT that returns early leaves no window behind.
struct OpenDialog {
  SkinTestDlg dlg;
  // A null title leaves m_titleOverride empty, so OnInitDialog falls back to the package's title
  // text.
  explicit OpenDialog(long faceId = kFaceId, const wchar_t* title = nullptr) : dlg(nullptr, faceId) {
    if (title) dlg.m_titleOverride = title;
  }
  bool Open() {
    if (!dlg.Create(MAKEINTRESOURCEW(2001), nullptr)) return false;
    guitest::PlaceOnTop(dlg.m_hWnd);
    // The window is shown without taking activation, and UpdateWindow paints it at once so
    // captures taken next read finished pixels.
    dlg.ShowWindow(SW_SHOWNOACTIVATE);
    dlg.UpdateWindow();
    return true;
  }
  ~OpenDialog() {
    if (dlg.m_hWnd) dlg.DestroyWindow();
  }
};

// Converts the control's screen rectangle into the dialog's client coordinates, the space in which
// the layout table's positions and the expected rectangles are given.
CRect ChildRect(CWnd& dlg, CWnd& ctrl) {
  CRect rc;
  ctrl.GetWindowRect(&rc);
  dlg.ScreenToClient(&rc);
  return rc;
}

}  // namespace

TEST(ModuleObject, LoadingTheLibraryCreatesNoWindow) {
  // The library's application object is initialised on first use of its
  // windows, never while the loader runs its DllMain.
  const int before = CountThreadWindows();
  HMODULE lib = LoadLibraryW(L"vomsa.dll");
  ASSERT_NE(lib, nullptr);
  // CountThreadWindows includes child windows, so any window made while the library loads would
  // change the count.
  EXPECT_EQ(CountThreadWindows(), before);
  FreeLibrary(lib);
}

TEST(ModuleObject, OneTopmostToolTipCreatedOnFirstUse) {
  // The global environment stores this count in its SetUp before any test runs; -1 would mean
  // SetUp never ran.
  EXPECT_EQ(g_toolTipsAtStart, 0) << "nothing is created while the module loads";
  HWND tip = CVomsaApp::GetToolTip();
  ASSERT_NE(tip, nullptr);
  // ToolTipOfThread gives nullptr when a second tooltip window exists, so this also fails if
  // GetToolTip made another one.
  EXPECT_EQ(ToolTipOfThread(), tip) << "exactly one tooltip window";
  EXPECT_TRUE(GetWindowLongPtrW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(tip, GW_OWNER), nullptr);
  EXPECT_EQ(DWORD(GetWindowLongPtrW(tip, GWL_STYLE)) & 0x80000003u, 0x80000003u);

  // A repeated InitInstance must reuse the tooltip created above rather than add one.
  EXPECT_TRUE(theApp.InitInstance());
  EXPECT_EQ(CountToolTipWindows(), 1) << "a second InitInstance creates no window";
  EXPECT_EQ(CVomsaApp::GetToolTip(), tip);
}

TEST(SkinDialog, TakesTheBitmapsSizeShapeAndFace) {
  OpenDialog o;
  ASSERT_TRUE(o.Open());
  SkinTestDlg& dlg = o.dlg;
  CRect wr;
  dlg.GetWindowRect(&wr);
  EXPECT_EQ(wr.Width(), kFaceW);
  EXPECT_EQ(wr.Height(), kFaceH);
  EXPECT_EQ(dlg.FaceW(), kFaceW);
  EXPECT_EQ(dlg.FaceH(), kFaceH);

  // The window's region is the face without its magenta pixels.
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dlg.m_hWnd, rgn), ERROR);
  const std::vector<uint32_t> face = FacePixels();
  for (int y = 0; y < kFaceH; ++y)
    for (int x = 0; x < kFaceW; ++x)
      ASSERT_EQ(bool(PtInRegion(rgn, x, y)), !IsMagenta(face[size_t(y) * kFaceW + x])) << x << "," << y;
  DeleteObject(rgn);

  // (5, 5) has dx + dy = 10 in FacePixels, just past the cut-corner rule dx + dy < 8, so it shows
  // band colour rather than a hole.
  const guitest::Capture cap = guitest::Screenshot(dlg.m_hWnd, "skin_dialog_face");
  // Face pixels where no control lies: the band, the body.
  EXPECT_EQ(cap.At(10, 5), kBand);
  EXPECT_EQ(cap.At(200, 10), kBand);
  EXPECT_EQ(cap.At(250, 280), kBody);
  EXPECT_EQ(cap.At(5, 5), kBand);
}

TEST(SkinDialog, TitleIsDrawnInItsBoxOnly) {
  // The empty title also sets m_noTitle, so OnInitDialog calls SetTitle not at all rather than
  // with an empty string.
  struct Case {
    const wchar_t* title;
    bool expectText;
    bool expectSecondLine;
  } cases[] = {{L"Skin Title", true, false}, {L"", false, false}, {L"Two\nLines", true, true}};
  for (const Case& c : cases) {
    OpenDialog o(kFaceId, c.title[0] ? c.title : nullptr);
    o.dlg.m_noTitle = c.title[0] == 0;
    ASSERT_TRUE(o.Open());
    const guitest::Capture cap = guitest::CaptureWindow(o.dlg.m_hWnd);
    CRect close = ChildRect(o.dlg, o.dlg.m_btnClose);
    int inBox = 0, outside = 0, secondLine = 0;
    // Pixels of the title colour inside the close button are skipped. Every other one is counted
    // as inside the title box (x from 55, y 13 to 37) or outside it.
    for (int y = 0; y < kCaptionBand + 20; ++y) {
      for (int x = 0; x < kFaceW; ++x) {
        if (close.ContainsInclusive(POINT{x, y})) continue;
        if (cap.At(x, y) != o.dlg.TitleColor()) continue;
        const bool box = x >= 55 && y >= 13 && y < 13 + 25;
        (box ? inBox : outside)++;
        // Rows from y 27 (13 + 14) inside the box count as a second line; a single-line title must
        // stay above them.
        if (box && y >= 13 + 14) ++secondLine;
      }
    }
    EXPECT_EQ(inBox > 0, c.expectText) << "title text pixels";
    EXPECT_EQ(outside, 0) << "nothing drawn outside the title box";
    EXPECT_EQ(secondLine > 0, c.expectSecondLine) << "a line feed starts a second line";
    if (c.expectSecondLine) guitest::SaveBmp(cap, "skin_dialog_title_two_lines.bmp");
  }
}

TEST(SkinDialog, WithoutFaceKeepsTemplateSizeAndShape) {
  // LoadRes attaches a face only when the package returns a handle, so m_imgBack stays empty and
  // no window region is set.
  SkinTestDlg dlg(nullptr, 0x10009999);  // no such bitmap
  ASSERT_TRUE(dlg.Create(MAKEINTRESOURCEW(2001), nullptr));
  EXPECT_EQ(dlg.Face().GetSafeHandle(), nullptr);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(dlg.m_hWnd, rgn), ERROR) << "no region";
  DeleteObject(rgn);
  CRect wr;
  dlg.GetWindowRect(&wr);
  EXPECT_NE(wr.Width(), kFaceW);
  dlg.DestroyWindow();
}

// The plain face is written in SetUp as one 200 x 120 bitmap without magenta, so its region is a
// single rectangle of that size.
TEST(SkinDialog, PlainFaceGivesRectangularWindow) {
  OpenDialog o(kPlainFaceId);
  ASSERT_TRUE(o.Open());
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetWindowRgn(o.dlg.m_hWnd, rgn), SIMPLEREGION);
  RECT box;
  GetRgnBox(rgn, &box);
  EXPECT_EQ(box.right - box.left, 200);
  EXPECT_EQ(box.bottom - box.top, 120);
  DeleteObject(rgn);
}

TEST(LayoutTable, PlacesSizesAndSkipsAsTheFlagsSay) {
  OpenDialog o;
  ASSERT_TRUE(o.Open());
  SkinTestDlg& d = o.dlg;
  CRect client;
  d.GetClientRect(&client);
  // Template rectangles are in dialog units; MapDialogRect turns them into pixels the way the
  // dialog did when it created the control, so the expected values hold under any dialog font.
  CRect stayTemplate;
  {
    // Template position of 1072 in pixels.
    RECT r{160, 110, 200, 120};
    MapDialogRect(d.m_hWnd, &r);
    stayTemplate = r;
  }
  CRect plainTemplate;
  {
    RECT r{10, 130, 50, 144};
    MapDialogRect(d.m_hWnd, &r);
    plainTemplate = r;
  }
  CRect animTemplate;
  {
    RECT r{150, 20, 190, 60};
    MapDialogRect(d.m_hWnd, &r);
    animTemplate = r;
  }
  // For example, the close row gives x -27, y 2 and no size: the negative x counts from the
  // client's right edge, so left = right - 27, and the 20 x 18 size is one of the five cells of
  // the 100 x 18 strip.
  struct Case {
    const char* name;
    CWnd* ctrl;
    CRect expected;
  } cases[] = {
      {"close: x -27 from the right, strip 100x18 -> 20x18", &d.m_btnClose,
       CRect(client.right - 27, 2, client.right - 7, 20)},
      {"go: strip 500x30 -> 100x30", &d.m_btnGo, CRect(20, 60, 120, 90)},
      {"label: flags 2|4", &d.m_label, CRect(20, 100, 100, 116)},
      {"edit", &d.m_edit, CRect(110, 96, 230, 118)},
      {"stay: flag 4 without 2 leaves it", &d.m_stay, stayTemplate},
      {"plain: negative x and y", &d.m_plain,
       CRect(client.right - 80, client.bottom - 40, client.right - 80 + plainTemplate.Width(),
             client.bottom - 40 + plainTemplate.Height())},
      {"anim: flag 2 only keeps the size", &d.m_anim,
       CRect(300, 40, 300 + animTemplate.Width(), 40 + animTemplate.Height())},
  };
  // Each edge is compared on its own, so a failure names which side moved.
  for (const Case& c : cases) {
    const CRect rc = ChildRect(d, *c.ctrl);
    EXPECT_EQ(rc.left, c.expected.left) << c.name;
    EXPECT_EQ(rc.top, c.expected.top) << c.name;
    EXPECT_EQ(rc.right, c.expected.right) << c.name;
    EXPECT_EQ(rc.bottom, c.expected.bottom) << c.name;
  }
  EXPECT_FALSE(d.m_btnGo.m_bScaled) << "strips loaded by the table are drawn 1:1";
  EXPECT_TRUE(d.m_plain.m_hWnd != nullptr);
}

// The monthly row's flags 0x0E lack the bit 16 that the other rows' 0x1E carries, so its text
// colour stays the control's own. The edit's row gives text 0x0000FF, yet the edit keeps RGB(13,
// 76, 123).
TEST(LayoutTable, ColoursOnlyForControlsWithTheColourInterface) {
  OpenDialog o;
  ASSERT_TRUE(o.Open());
  SkinTestDlg& d = o.dlg;
  EXPECT_EQ(d.m_label.m_crBk, COLORREF(0xF1F1F1));
  EXPECT_EQ(d.m_label.m_crText, COLORREF(0x9A6224));
  EXPECT_EQ(d.m_edit.m_crBk, COLORREF(0xE0FFE0));
  EXPECT_EQ(d.m_edit.m_crText, RGB(13, 76, 123)) << "the edit keeps its text colour";
  EXPECT_EQ(d.m_check.m_crBk, COLORREF(0xF1F1F1));
  EXPECT_EQ(d.m_check.m_crText, COLORREF(0x9A6224));
  EXPECT_EQ(d.m_monthly.m_crBk, COLORREF(0xF1F1F1));
  EXPECT_EQ(d.m_monthly.m_crText, RGB(36, 98, 154)) << "flag 16 not set";
  // m_btnGo and m_plain do not implement cnd_ISkinColor, so no table colour, such as the 0x123456
  // in m_plain's row, can reach them.
  EXPECT_EQ(dynamic_cast<cnd_ISkinColor*>(static_cast<CWnd*>(&d.m_btnGo)), nullptr);
  EXPECT_EQ(dynamic_cast<cnd_ISkinColor*>(static_cast<CWnd*>(&d.m_plain)), nullptr);
  EXPECT_TRUE(d.m_btnClose.IsKindOf(RUNTIME_CLASS(cnd_SkinBtn)));
  EXPECT_FALSE(d.m_plain.IsKindOf(RUNTIME_CLASS(cnd_SkinBtn)));
  guitest::Screenshot(d.m_hWnd, "skin_dialog_controls");
}

TEST(LayoutTable, NullDialogsTablesAndAccessorsAreIgnored) {
  SkinTestDlg d(nullptr, kFaceId);
  // Each call gets a null dialog, table or resource accessor and must return without touching
  // anything.
  EasyLayout(nullptr, SkinTestDlg::GetEasyBtn());
  EasyLayout(&d, nullptr);
  EasyBkColors(nullptr, SkinTestDlg::GetEasyBtn());
  EasyTextColors(&d, nullptr);
  EasyLoadBmps(&d, nullptr, ResAssist::GetInst());
  // The strips go back without an accessor: a strip the button owns is
  // deleted, whatever the table's other rows hold.
  HBITMAP strip = ::CreateBitmap(5, 1, 1, 32, nullptr);
  d.m_btnClose.m_imgStrip.Attach(strip);
  EasyFreeBmps(&d, SkinTestDlg::GetEasyBtn(), nullptr);
  EXPECT_EQ(d.m_btnClose.m_imgStrip.GetSafeHandle(), nullptr);
  // GetObjectType returning 0 shows the GDI handle itself was deleted, not just detached from the
  // button.
  EXPECT_EQ(::GetObjectType(strip), 0u);
}

TEST(LayoutTable, ARowFindsItsControlOnlyInADialogOfItsClass) {
  SkinTestDlg d(nullptr, kFaceId);
  const _stEasyBtnItem* table = SkinTestDlg::GetEasyBtn();
  // Rows hold EasyCtrl accessors. Given a dialog pointer, they return the member's address, or
  // nullptr for a dialog of another class or a null pointer.
  EXPECT_EQ(table[0].pfnCtrl(&d), &d.m_btnClose);
  EXPECT_EQ(table[1].pfnCtrl(&d), &d.m_btnGo);
  // Another window of another class has no such member: the row is skipped.
  cnd_SkinDlg other(2001, nullptr);
  EXPECT_EQ(table[0].pfnCtrl(&other), nullptr);
  EXPECT_EQ(table[0].pfnCtrl(nullptr), nullptr);
  // One table serves every instance.
  SkinTestDlg second(nullptr, kFaceId);
  EXPECT_EQ(table[0].pfnCtrl(&second), &second.m_btnClose);
}

// Rows 0 and 25 lie in the draggable strip, while 26 and 200 lie below it.
TEST(SkinDialog, DragsByTheCaptionStripOnly) {
  OpenDialog o;
  ASSERT_TRUE(o.Open());
  SkinTestDlg& d = o.dlg;
  struct Case {
    int y;
    bool drags;
  } cases[] = {{0, true}, {25, true}, {26, false}, {200, false}};
  for (const Case& c : cases) {
    MSG stale;
    // Earlier cases may have left a WM_NCLBUTTONDOWN in the queue. Draining it first keeps a stale
    // message from passing for this case's drag.
    while (PeekMessageW(&stale, d.m_hWnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE)) {
    }
    // The cursor is reset to the arrow before each press, so finding IDC_SIZEALL afterwards proves
    // the handler set it.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    d.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, c.y));
    MSG msg;
    // A drag shows up as a posted WM_NCLBUTTONDOWN with HTCAPTION and the screen point packed as
    // signed 16-bit halves, which the default window procedure treats as a press on a caption.
    const bool posted = PeekMessageW(&msg, d.m_hWnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE) != FALSE;
    EXPECT_EQ(posted, c.drags) << "y = " << c.y;
    if (posted) {
      POINT screen{150, c.y};
      ClientToScreen(d.m_hWnd, &screen);
      EXPECT_EQ(msg.wParam, WPARAM(HTCAPTION));
      EXPECT_EQ(short(LOWORD(msg.lParam)), screen.x);
      EXPECT_EQ(short(HIWORD(msg.lParam)), screen.y);
      EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEALL));
    }
    // The button is released after each case so the next press starts from an idle state.
    d.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(150, c.y));
  }
  // The pointer over the strip shows the drag cursor.
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  d.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(150, 20));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEALL));

  // A page inside another dialog never drags.
  TestPage page(&d);
  ASSERT_TRUE(page.Create(MAKEINTRESOURCEW(2002), &d));
  EXPECT_FALSE(page.Dragable());
  EXPECT_TRUE(GetWindowLongPtrW(page.m_hWnd, GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(GetParent(page.m_hWnd), d.m_hWnd);
  page.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, page.m_hWnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
  page.DestroyWindow();
}

TEST(SkinDialog, ModalRunIgnoresEnterAndEscOverAnExplicitParent) {
  HWND hParent = guitest::CreatePlainWindow(L"host");
  struct Case {
    bool ignore;
    INT_PTR expected;
  } cases[] = {{true, 5}, {false, IDCANCEL}};
  for (const Case& c : cases) {
    SkinTestDlg dlg;
    dlg.IgnoreCancel() = c.ignore;
    dlg.IgnoreOK() = c.ignore;
    bool parentDisabled = false;
    int step = 0;
    // The 40 ms timer starts after init, so the keys arrive while DoModal's loop is running and
    // the owner is disabled.
    dlg.onInit = [&](SkinTestDlg* d) {
      d->SetTimer(7, 40);
    };
    dlg.onTimer = [&](SkinTestDlg* d, UINT_PTR) {
      HWND edit = d->m_edit.m_hWnd;
      switch (step++) {
        case 0:
          parentDisabled = !IsWindowEnabled(hParent);
          SetFocus(edit);
          // Escape is posted before Enter, so when keys are honoured the run ends with IDCANCEL
          // before step 1 can end it with 5.
          PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
          PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
          break;
        case 1:
          // Still open when the keys are ignored.
          d->KillTimer(7);
          d->EndDialog(5);
          break;
      }
    };
    EXPECT_EQ(dlg.DoModal(hParent), c.expected);
    EXPECT_TRUE(parentDisabled);
    // After DoModal returns, the explicit parent must be enabled again.
    EXPECT_TRUE(IsWindowEnabled(hParent));
  }
  DestroyWindow(hParent);
}

TEST(SkinDialog, ModalWithoutTemplateIsMinusOne) {
  // No template 4711 exists among the test resources, so the run makes no window and returns -1.
  cnd_SkinDlg dlg(4711, nullptr);
  EXPECT_EQ(dlg.DoModal(HWND(nullptr)), -1);
}

TEST(SkinDialog, ShowModelessCentresOverTheOwnerAndDisablesIt) {
  HWND hOwner = guitest::CreatePlainWindow(L"owner");
  SetWindowPos(hOwner, nullptr, 100, 80, 600, 500, SWP_NOZORDER);
  SkinTestDlg dlg(nullptr, kPlainFaceId);
  ASSERT_TRUE(dlg.Create(MAKEINTRESOURCEW(2001), CWnd::FromHandle(hOwner)));
  dlg.ShowModeless(TRUE);
  EXPECT_TRUE(dlg.IsWindowVisible());
  EXPECT_FALSE(IsWindowEnabled(hOwner));
  CRect rc;
  dlg.GetWindowRect(&rc);
  // The owner is at (100, 80) and 600 x 500, and the plain face is 200 x 120, so the dialog goes
  // to (100 + 200, 80 + 190) = (300, 270).
  EXPECT_EQ(rc.left, 100 + (600 - 200) / 2);
  EXPECT_EQ(rc.top, 80 + (500 - 120) / 2);
  dlg.ShowModeless(FALSE);
  EXPECT_FALSE(dlg.IsWindowVisible());
  EXPECT_TRUE(IsWindowEnabled(hOwner));
  dlg.DestroyWindow();
  // Called once the window is gone, so it must do nothing.
  dlg.ShowModeless(FALSE);  // no window: nothing to hide
  DestroyWindow(hOwner);
}

TEST(SubView, ShowsTheParentThroughOrItsOwnPiece) {
  OpenDialog o;
  ASSERT_TRUE(o.Open());
  TestPage page(&o.dlg);
  ASSERT_TRUE(page.Create(MAKEINTRESOURCEW(2002), &o.dlg));
  HDC hdc = GetDC(page.m_hWnd);
  // Without a piece the page erases nothing.
  EXPECT_EQ(page.SendMessage(WM_ERASEBKGND, WPARAM(hdc)), FALSE);
  ReleaseDC(page.m_hWnd, hdc);

  // A 40 x 30 piece: left half red, right half blue; copied from (20, 0).
  cnd_SkinImg piece;
  void* bits = nullptr;
  ASSERT_TRUE(piece.CreateDib32(40, 30, &bits));
  auto* px = static_cast<DWORD*>(bits);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) px[y * 40 + x] = x < 20 ? 0x00FF0000 : 0x000000FF;
  // The piece is drawn at (5, 6) from source (20, 0). Source columns 20 to 39 are blue, so
  // destination columns 5 to 24 and rows 6 to 35 turn blue, and column 25 keeps the RGB(1, 2, 3)
  // background.
  page.SetPiece(static_cast<HBITMAP>(piece.Detach()), 5, 6, 20, 0);
  const guitest::Capture cap = guitest::Draw(
      100, 60, RGB(1, 2, 3), [&](HDC dc) { EXPECT_EQ(page.SendMessage(WM_ERASEBKGND, WPARAM(dc)), TRUE); });
  EXPECT_EQ(cap.At(5, 6), RGB(0, 0, 255)) << "source x 20 is the blue half";
  EXPECT_EQ(cap.At(24, 35), RGB(0, 0, 255));
  EXPECT_EQ(cap.At(4, 6), RGB(1, 2, 3));
  EXPECT_EQ(cap.At(5 + 40 - 20, 6), RGB(1, 2, 3)) << "nothing beyond the piece's right edge";
  page.DestroyWindow();
}

TEST(ToolTips, TableAddsToolsThatLeaveWithTheDialog) {
  HWND tip = CVomsaApp::GetToolTip();
  ASSERT_NE(tip, nullptr);
  const LRESULT before = SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0);
  {
    OpenDialog o;
    ASSERT_TRUE(o.Open());
    // Each row of GetEasyTip before its end marker adds one tool, for controls 1000 and 1047.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), before + 2);
    wchar_t text[80] = L"";
    TTTOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = o.dlg.m_hWnd;
    // The tool id is the control's window handle, matching the TTF_IDISHWND flag checked below;
    // the text is the package string set for 0x60001001.
    ti.uId = reinterpret_cast<UINT_PTR>(o.dlg.m_btnClose.m_hWnd);
    ti.lpszText = text;
    ASSERT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(ti.uFlags & (TTF_IDISHWND | TTF_SUBCLASS), UINT(TTF_IDISHWND | TTF_SUBCLASS));
    SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(text, L"Close the window");
  }
  // Leaving the scope destroys the dialog, and both of its tools must leave with it while the one
  // shared tooltip window stays.
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), before);
  EXPECT_EQ(CountToolTipWindows(), 1);
}

TEST(ErrorBox, GroupItemOrFallbackWithItsOneNumber) {
  struct Case {
    int index;
    const wchar_t* text;
  } cases[] = {
      {1, L"Signed in."},
      {2, L"Wrong password."},
      {3, L"Error 3: 100% sure, %s %n %x"},
      {-1, L"Error -1: 100% sure, %s %n %x"},
      {2147483647, L"Error 2147483647: 100% sure, %s %n %x"},
  };
  for (const Case& c : cases) {
    const SeenBox seen = WatchMessageBox([&] {
      ShowErrorBox(ResAssist::GetInst(), c.index);
      return 0;
    });
    EXPECT_EQ(seen.text, c.text) << c.index;
    EXPECT_EQ(seen.caption, L"skin_dialog");
  }
}

TEST(Resources, NoHandlesLeftAfterManyOpenings) {
  const LONG gdiBase = AfxGetOwnedGdiObjectCount();
  const LONG listsBase = AfxGetOwnedImageListCount();
  // The baselines cover MFC-owned GDI objects and image lists, thread windows, tooltip tools and
  // the process's GDI and USER handles.
  const int windowsBase = CountThreadWindows();
  const DWORD guiGdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  const DWORD guiUser = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  HWND tip = CVomsaApp::GetToolTip();
  const LRESULT toolsBase = SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0);
  size_t loadedTotal = 0;
  // Null entries count as given back, since LoadRes records a strip's handle even when it is null.
  auto allGivenBack = [](const std::vector<HGDIOBJ>& handles) {
    int alive = 0;
    for (HGDIOBJ h : handles) alive += h && GetObjectType(h) != 0;
    return alive == 0;
  };
  for (int i = 0; i < 40; ++i) {
    {
      OpenDialog o;
      ASSERT_TRUE(o.Open());
      // Hover, type, tick, recolour: the paths that create and replace objects.
      o.dlg.m_btnGo.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
      o.dlg.m_btnGo.SendMessage(WM_MOUSELEAVE);
      o.dlg.m_edit.SendMessage(WM_CHAR, 'x', 1);
      o.dlg.m_anim.SendMessage(WM_TIMER, 1);
      o.dlg.m_label.SetBkColor(RGB(i, 1, 1));
      Pump(5);
      // The dialog is destroyed here, inside the scope, so the check of loaded below runs after
      // teardown; the wrapper's destructor then finds no window.
      o.dlg.DestroyWindow();
      EXPECT_TRUE(allGivenBack(o.dlg.loaded)) << "every bitmap from the package was given back";
      loadedTotal += o.dlg.loaded.size();
    }
    // Checking the count on every pass pins a leak to the first opening that causes it.
    ASSERT_EQ(AfxGetOwnedGdiObjectCount(), gdiBase) << "iteration " << i;
  }
  for (int i = 0; i < 3; ++i) {
    SkinTestDlg dlg;
    // These runs end inside OnInitDialog, so loading and freeing are tested for a dialog that
    // never enters its message loop.
    dlg.onInit = [](SkinTestDlg* d) {
      d->EndDialog(1);
    };
    EXPECT_EQ(dlg.DoModal(HWND(nullptr)), 1);
    EXPECT_TRUE(allGivenBack(dlg.loaded));
    loadedTotal += dlg.loaded.size();
  }
  EXPECT_EQ(AfxGetOwnedGdiObjectCount(), gdiBase);
  EXPECT_EQ(AfxGetOwnedImageListCount(), listsBase);
  EXPECT_EQ(CountThreadWindows(), windowsBase);
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), toolsBase);
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), guiGdi);
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), guiUser);
  // Forty openings with several bitmaps each should record well over 100 handles; a lower total
  // would mean loaded was not filled and the checks above proved little.
  EXPECT_GT(loadedTotal, 100u);
}
