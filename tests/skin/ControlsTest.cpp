// The skinned controls in the test dialog: button cells and clicks, the close
// button's release rule, check box and radio pixels, edit border and
// repaint, static painting and cursor, the animation player.
#include "tests/skin/SkinFixture.h"

using namespace skintest;
using guitest::Pump;
using guitest::PumpUntil;

namespace {

// Each test gets the dialog from resource 2001, placed on top, shown and painted, with messages
// pumped so every control has painted before any capture is taken.
class ControlsTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(MAKEINTRESOURCEW(2001), nullptr));
    guitest::PlaceOnTop(dlg.m_hWnd);
    dlg.ShowWindow(SW_SHOW);
    dlg.UpdateWindow();
    Pump(20);
  }
  // The dialog is destroyed only if creation succeeded, so a failed SetUp does not fail a second
  // time here.
  void TearDown() override {
    if (dlg.m_hWnd) dlg.DestroyWindow();
  }
  SkinTestDlg dlg;
};

guitest::Capture Shot(CWnd& wnd) { return guitest::CaptureWindow(wnd.m_hWnd); }

// Renders text the way a control should, as the expected picture.
guitest::Capture RenderText(const wchar_t* text, SIZE size, RECT rc, COLORREF bk, COLORREF fg, HFONT font,
                            UINT format) {
  // Draws the expected picture into a fresh bitmap filled with `bk`. The text is drawn in
  // transparent mode so that fill shows through, and the previous font is put back afterwards.
  return guitest::Draw(size.cx, size.cy, bk, [&](HDC hdc) {
    SetTextColor(hdc, fg);
    SetBkMode(hdc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(hdc, font);
    DrawTextW(hdc, text, -1, &rc, format);
    SelectObject(hdc, oldFont);
  });
}

// Counts the pixels that differ inside `area`; the area must lie within both captures.
int Differences(const guitest::Capture& a, const guitest::Capture& b, RECT area) {
  int diff = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) diff += a.At(x, y) != b.At(x, y);
  return diff;
}

int CountColor(const guitest::Capture& c, COLORREF color, RECT area) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) n += c.At(x, y) == color;
  return n;
}

}  // namespace

// Each case sets hover, enabled and pressed, then expects all 100×30 pixels to be that cell's
// colour. Pressed takes priority over hover, and disabled takes priority over both.
TEST_F(ControlsTest, ButtonDrawsTheCellOfItsState) {
  cnd_SkinBtn& b = dlg.m_btnGo;
  struct Case {
    const char* name;
    bool hover;
    bool pressed;
    bool disabled;
    int cell;
  } cases[] = {
      {"normal", false, false, false, 0},  {"hover", true, false, false, 1},
      {"pressed", false, true, false, 2},  {"pressed and hovered", true, true, false, 2},
      {"disabled", false, false, true, 3}, {"disabled beats hover", true, false, true, 3},
  };
  for (const Case& c : cases) {
    b.m_bHover = c.hover;
    b.EnableWindow(!c.disabled);
    b.SendMessage(BM_SETSTATE, c.pressed);
    const guitest::Capture cap = Shot(b);
    ASSERT_EQ(cap.width, 100);
    ASSERT_EQ(cap.height, 30);
    EXPECT_EQ(CountColor(cap, kGoCells[c.cell], RECT{0, 0, 100, 30}), 100 * 30) << c.name;
    // Each case ends by resetting to the normal state, so the next case starts from cell 0.
    b.SendMessage(BM_SETSTATE, FALSE);
    b.EnableWindow(TRUE);
    b.m_bHover = false;
  }
  EXPECT_EQ(b.GetButtonStyle() & BS_TYPEMASK, UINT(BS_OWNERDRAW));

  // Scaled drawing stretches one cell over a larger button.
  b.m_bScaled = TRUE;
  b.SetWindowPos(nullptr, 0, 0, 150, 45, SWP_NOMOVE | SWP_NOZORDER);
  const guitest::Capture big = Shot(b);
  EXPECT_EQ(CountColor(big, kGoCells[0], RECT{0, 0, 150, 45}), 150 * 45);
  guitest::SaveBmp(big, "skin_button_scaled.bmp");
}

TEST_F(ControlsTest, ButtonMadeByTheToolkitIsOwnerDrawnToo) {
  cnd_SkinBtn made;
  // Even when created with BS_DEFPUSHBUTTON, a button made by the toolkit ends up owner-drawn and
  // scaled.
  ASSERT_TRUE(made.Create(L"made", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, CRect(0, 0, 40, 20), &dlg, 4001));
  EXPECT_EQ(made.GetButtonStyle() & BS_TYPEMASK, UINT(BS_OWNERDRAW));
  EXPECT_TRUE(made.m_bScaled);
}

// Two moves produce a single enter notification, and the leave produces a single leave
// notification. Each carries the button's window, id 1047 and code 0x5001, and the cursor becomes
// a hand while hovering.
TEST_F(ControlsTest, HoverEnterAndLeaveAreReportedOnce) {
  cnd_SkinBtn& b = dlg.m_btnGo;
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  b.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  b.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
  EXPECT_TRUE(b.m_bHover);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  b.SendMessage(WM_MOUSELEAVE);
  EXPECT_FALSE(b.m_bHover);
  ASSERT_EQ(dlg.hovers.size(), 2u);
  EXPECT_EQ(dlg.hovers[0].nEnter, 1);
  EXPECT_EQ(dlg.hovers[1].nEnter, 0);
  for (const stSkinBtnHover& h : dlg.hovers) {
    EXPECT_EQ(h.hdr.hwndFrom, b.m_hWnd);
    EXPECT_EQ(h.hdr.idFrom, 1047u);
    EXPECT_EQ(h.hdr.code, 0x5001u);
  }
}

// The double-click message counts as a second click, not as a double-click.
TEST_F(ControlsTest, TwoFastClicksAreTwoClicks) {
  cnd_SkinBtn& b = dlg.m_btnGo;
  const LPARAM at = MAKELPARAM(10, 10);
  // What the system delivers for two quick clicks on a CS_DBLCLKS class.
  b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  b.SendMessage(WM_LBUTTONUP, 0, at);
  b.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  b.SendMessage(WM_LBUTTONUP, 0, at);
  EXPECT_EQ(dlg.goClicks, 2);
  EXPECT_EQ(dlg.goDoubleClicks, 0);
  // Other buttons of the process keep their double-clicks.
  EXPECT_TRUE(GetClassLongPtrW(b.m_hWnd, GCL_STYLE) & CS_DBLCLKS);
  EXPECT_TRUE(GetClassLongPtrW(dlg.m_plain.m_hWnd, GCL_STYLE) & CS_DBLCLKS);
}

// A release counts as a click anywhere from 0 through `rc.right` and `rc.bottom` inclusive; one
// pixel beyond any edge does not count. In every case the press takes focus and capture, and the
// release hands focus back to the edit and releases capture.
TEST_F(ControlsTest, CloseButtonClicksOnReleaseInsideEdgesIncluded) {
  cnd_SkinSysBtn& b = dlg.m_btnClose;
  CRect rc;
  b.GetClientRect(&rc);
  ASSERT_EQ(rc.Width(), 20);
  struct Case {
    int x, y;
    int clicks;
  } cases[] = {
      {5, 5, 1},
      {0, 0, 1},
      {rc.right, 5, 1},
      {5, rc.bottom, 1},
      {rc.right, rc.bottom, 1},
      {rc.right + 1, 5, 0},
      {5, rc.bottom + 1, 0},
      {-1, 5, 0},
      {5, -1, 0},
  };
  for (const Case& c : cases) {
    dlg.closeClicks = 0;
    dlg.m_edit.SetFocus();
    b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    EXPECT_EQ(GetFocus(), b.m_hWnd);
    b.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
    EXPECT_EQ(dlg.closeClicks, c.clicks) << c.x << "," << c.y;
    EXPECT_EQ(GetFocus(), dlg.m_edit.m_hWnd) << "focus handed back";
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

TEST_F(ControlsTest, CheckBoxPaintsBoxMarkAndCaption) {
  cnd_SkinCheckBox& c = dlg.m_check;
  c.SetWindowText(L"Remember & keep me signed in for a very long time");
  struct Case {
    bool checked;
    bool hover;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& k : cases) {
    c.SetCheck(k.checked ? BST_CHECKED : BST_UNCHECKED);
    c.m_bHover = k.hover;
    const guitest::Capture cap = Shot(c);
    // These are fixed pixel positions of the box layout: the corner background, the border, the
    // two-pixel inner frame, the fill, and one point on each stroke of the mark.
    EXPECT_EQ(cap.At(0, 0), c.m_crBk);
    EXPECT_EQ(cap.At(14, 10), c.m_crBk);
    EXPECT_EQ(cap.At(1, 2), c.m_crBoxBorder);
    EXPECT_EQ(cap.At(12, 13), c.m_crBoxBorder);
    // Two-pixel inner frame, the fill, and the two strokes of the mark.
    EXPECT_EQ(cap.At(3, 11), k.hover ? c.m_crInnerHover : c.m_crInner);
    EXPECT_EQ(cap.At(10, 11), k.hover ? c.m_crInnerHover : c.m_crInner);
    EXPECT_EQ(cap.At(5, 6), c.m_crBoxFill);
    EXPECT_EQ(cap.At(5, 9), k.checked ? c.m_crCheck : c.m_crBoxFill);
    EXPECT_EQ(cap.At(8, 7), k.checked ? c.m_crCheck : c.m_crBoxFill);
    if (k.checked && k.hover) guitest::SaveBmp(cap, "skin_checkbox_checked_hover.bmp");
  }
  c.m_bHover = FALSE;
  // The caption: literal ampersand, cut with an ellipsis, as DrawText does it.
  const guitest::Capture cap = Shot(c);
  CRect rc;
  c.GetClientRect(&rc);
  wchar_t shown[128] = L"Remember & keep me signed in for a very long time";
  // The caption rectangle starts at x 16, past the box. The rectangle used for the comparison must
  // match the control's own rectangle, or the ellipsis falls elsewhere.
  RECT textRc{16, -3, rc.right, rc.bottom - 1};
  {
    HDC hdc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(hdc, c.m_font);
    RECT calc = textRc;
    // DT_MODIFYSTRING writes the cut, ellipsised text back into `shown`, which is why it is a
    // writable buffer. The rendering below uses that text without DT_END_ELLIPSIS.
    DrawTextW(hdc, shown, -1, &calc, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    SelectObject(hdc, old);
    ReleaseDC(nullptr, hdc);
  }
  ASSERT_NE(wcsstr(shown, L"..."), nullptr) << "the text is longer than the control";
  ASSERT_NE(wcschr(shown, L'&'), nullptr);
  const guitest::Capture expected = RenderText(shown, SIZE{rc.Width(), rc.Height()}, textRc, c.m_crBk, c.m_crText,
                                               c.m_font, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  EXPECT_EQ(Differences(cap, expected, RECT{16, 0, rc.right, rc.bottom}), 0);
  // Rendering without DT_NOPREFIX must differ from the capture. This proves the comparison would
  // notice the ampersand being taken as a prefix.
  const guitest::Capture withPrefix = RenderText(shown, SIZE{rc.Width(), rc.Height()}, textRc, c.m_crBk, c.m_crText,
                                                 c.m_font, DT_SINGLELINE | DT_VCENTER);
  EXPECT_GT(Differences(cap, withPrefix, RECT{16, 0, rc.right, rc.bottom}), 0) << "the check can tell them apart";

  // Clicking keeps the system's checking and still shows the skin.
  c.SetCheck(BST_UNCHECKED);
  // BM_CLICK goes through the system's check handling, and the skin must then paint the mark.
  c.SendMessage(BM_CLICK);
  EXPECT_EQ(c.GetCheck(), BST_CHECKED);
  EXPECT_EQ(Shot(c).At(8, 7), c.m_crCheck);
}

TEST_F(ControlsTest, RadioDiscPixelsFollowThePattern) {
  // The pattern is 13 rows of 13 characters. Letters A to D pick the ring, ring edge, disc and dot
  // colours, and any other character is background. The counts pin the pattern's shape.
  int counts[4] = {};
  for (const char* row : cnd_SkinRadioBtn::kDiscPattern)
    for (int i = 0; i < 13; ++i)
      if (row[i] >= 'A' && row[i] <= 'D') ++counts[row[i] - 'A'];
  EXPECT_EQ(counts[0], 36);
  EXPECT_EQ(counts[1], 40);
  EXPECT_EQ(counts[2], 48);
  EXPECT_EQ(counts[3], 21);

  cnd_SkinRadioBtn& r = dlg.m_yearly;
  struct Case {
    bool checked;
    bool hover;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& k : cases) {
    r.SetCheck(k.checked ? BST_CHECKED : BST_UNCHECKED);
    r.m_bHover = k.hover;
    const guitest::Capture cap = Shot(r);
    int mismatches = 0;
    for (int row = 0; row < 13; ++row) {
      for (int col = 0; col < 13; ++col) {
        COLORREF want;
        switch (cnd_SkinRadioBtn::kDiscPattern[row][col]) {
          case 'A':
            want = r.m_crRing;
            break;
          case 'B':
            want = r.m_crRingEdge;
            break;
          case 'C':
            want = k.hover ? r.m_crDiscHover : r.m_crDisc;
            break;
          case 'D':
            want = k.checked ? r.m_crDotChecked : r.m_crDot;
            break;
          default:
            want = r.m_crBk;
            break;
        }
        // The pattern is drawn one pixel in from the control's corner, so pattern cell (col, row)
        // is checked at capture pixel (col + 1, row + 1).
        mismatches += cap.At(1 + col, 1 + row) != want;
      }
    }
    EXPECT_EQ(mismatches, 0) << "checked " << k.checked << " hover " << k.hover;
    EXPECT_EQ(cap.At(0, 0), r.m_crBk);
    if (k.checked && !k.hover) guitest::SaveBmp(cap, "skin_radio_checked.bmp");
  }
  r.m_bHover = FALSE;
  // The radio group keeps the system behaviour: clicking one clears the other.
  dlg.m_yearly.SetCheck(BST_CHECKED);
  dlg.m_monthly.SendMessage(BM_CLICK);
  EXPECT_EQ(dlg.m_monthly.GetCheck(), BST_CHECKED);
  EXPECT_EQ(dlg.m_yearly.GetCheck(), BST_UNCHECKED);
  // Pixel (7, 7) lies in the dot, so it shows which button of the group is checked.
  EXPECT_EQ(Shot(dlg.m_monthly).At(7, 7), dlg.m_monthly.m_crDotChecked);
  EXPECT_EQ(Shot(dlg.m_yearly).At(7, 7), dlg.m_yearly.m_crDot);
}

TEST_F(ControlsTest, EditHasFlatBorderAndRepaintsWhollyOnTyping) {
  cnd_SkinEdit& e = dlg.m_edit;
  // The dialog is made topmost because the border is read from the screen, and only at points
  // where WindowFromPoint confirms the edit is the visible window.
  SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(e.m_hWnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  CRect wr;
  e.GetWindowRect(&wr);
  HDC hdc = GetWindowDC(e.m_hWnd);
  const POINT edge[] = {{0, 0},
                        {wr.Width() - 1, 0},
                        {wr.Width() - 1, wr.Height() - 1},
                        {0, wr.Height() - 1},
                        {wr.Width() / 2, 0},
                        {0, wr.Height() / 2}};
  for (POINT p : edge) {
    // On the screen, where no window of a parallel test covers it.
    if (WindowFromPoint(POINT{wr.left + p.x, wr.top + p.y}) == e.m_hWnd) {
      EXPECT_EQ(GetPixel(hdc, p.x, p.y), e.m_crBorder) << p.x << "," << p.y;
    }
  }
  ReleaseDC(e.m_hWnd, hdc);
  // The printed capture does not depend on what covers the screen, so every edge point is checked
  // there.
  const guitest::Capture printed = Shot(e);
  for (POINT p : edge) EXPECT_EQ(printed.At(p.x, p.y), e.m_crBorder) << "printed " << p.x << "," << p.y;

  // The edit answers its own colour request (reflected) with its brush.
  HDC dc = GetDC(e.m_hWnd);
  // The dialog receives the edit's colour request and answers with the edit's own brush and text
  // colour.
  EXPECT_EQ(HBRUSH(dlg.SendMessage(WM_CTLCOLOREDIT, WPARAM(dc), LPARAM(e.m_hWnd))), HBRUSH(e.m_brBk));
  EXPECT_EQ(GetTextColor(dc), e.m_crText);
  ReleaseDC(e.m_hWnd, dc);
  // Other controls without their own answer get the dialog's skin brush.
  dc = GetDC(dlg.m_plain.m_hWnd);
  EXPECT_EQ(HBRUSH(dlg.SendMessage(WM_CTLCOLORBTN, WPARAM(dc), LPARAM(dlg.m_plain.m_hWnd))), dlg.BackBrush());
  ReleaseDC(dlg.m_plain.m_hWnd, dc);

  // Typing invalidates the whole control, erasing.
  e.UpdateWindow();
  e.SendMessage(WM_CHAR, 'a', 1);
  RECT upd;
  ASSERT_TRUE(GetUpdateRect(e.m_hWnd, &upd, FALSE));
  CRect client;
  e.GetClientRect(&client);
  EXPECT_EQ(CRect(upd).Width(), client.Width());
  EXPECT_EQ(CRect(upd).Height(), client.Height());
  e.UpdateWindow();
  wchar_t text[16];
  e.GetWindowText(text, 16);
  EXPECT_STREQ(text, L"a");
  guitest::Screenshot(dlg.m_hWnd, "skin_edit_typed");

  // A toolkit-made edit loses the system border.
  cnd_SkinEdit made;
  // WS_BORDER is passed in, yet the created edit no longer has it.
  ASSERT_TRUE(made.Create(WS_CHILD | WS_BORDER | WS_VISIBLE, CRect(0, 0, 50, 20), &dlg, 4000));
  EXPECT_FALSE(made.GetStyle() & WS_BORDER);
}

TEST_F(ControlsTest, StaticPaintsItselfWithOrWithoutPrefixes) {
  struct Case {
    cnd_SkinStatic* st;
    const wchar_t* text;
    UINT format;
  } cases[] = {
      {&dlg.m_noPrefix, L"A&B", DT_WORDBREAK | DT_NOPREFIX},
      {&dlg.m_prefix, L"C&D", DT_WORDBREAK},
  };
  for (const Case& c : cases) {
    // Each static's format must match its case: one has DT_NOPREFIX and one does not. The same
    // text rendered with that flag toggled must differ from the capture.
    EXPECT_EQ(c.st->m_nFormat, c.format);
    const guitest::Capture cap = Shot(*c.st);
    CRect rc;
    c.st->GetClientRect(&rc);
    const guitest::Capture expected =
        RenderText(c.text, SIZE{rc.Width(), rc.Height()}, rc, c.st->m_crBk, c.st->m_crText, c.st->m_font, c.format);
    EXPECT_EQ(Differences(cap, expected, rc), 0);
    const guitest::Capture other = RenderText(c.text, SIZE{rc.Width(), rc.Height()}, rc, c.st->m_crBk, c.st->m_crText,
                                              c.st->m_font, c.format ^ DT_NOPREFIX);
    EXPECT_GT(Differences(cap, other, rc), 0) << "prefix handling is visible";
    // The bottom-right pixel must be background, so the static fills its whole client area.
    EXPECT_EQ(cap.At(rc.right - 1, rc.bottom - 1), c.st->m_crBk);
  }
}

TEST_F(ControlsTest, HandCursorOnlyOverNotifyStatics) {
  // Without SS_NOTIFY a static is transparent to the mouse: its messages go
  // to the dialog, and the hand never shows.
  EXPECT_EQ(dlg.m_prefix.SendMessage(WM_NCHITTEST, 0, 0), LRESULT(HTTRANSPARENT));
  // Only the static with SS_NOTIFY hit-tests as client, and only it turns the cursor into a hand.
  EXPECT_EQ(dlg.m_link.SendMessage(WM_NCHITTEST, 0, 0), LRESULT(HTCLIENT));
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  dlg.m_link.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));

  // The real pointer is not moved: other tests share the display.
}

TEST_F(ControlsTest, RecolouringAStaticTwiceLeavesOneBrush) {
  cnd_SkinStatic& s = dlg.m_label;
  // After two recolours the count of owned GDI objects is unchanged. Both earlier brush handles no
  // longer resolve (GetObjectType returns 0), and the live brush carries the last colour.
  const LONG base = AfxGetOwnedGdiObjectCount();
  HGDIOBJ first = s.m_brBk.GetSafeHandle();
  s.SetBkColor(RGB(1, 2, 3));
  HGDIOBJ second = s.m_brBk.GetSafeHandle();
  s.SetBkColor(RGB(4, 5, 6));
  EXPECT_EQ(AfxGetOwnedGdiObjectCount(), base);
  EXPECT_EQ(GetObjectType(first), 0u);
  EXPECT_EQ(GetObjectType(second), 0u);
  EXPECT_EQ(GetObjectType(s.m_brBk.GetSafeHandle()), DWORD(OBJ_BRUSH));
  LOGBRUSH lb{};
  GetObjectW(s.m_brBk.GetSafeHandle(), sizeof(lb), &lb);
  EXPECT_EQ(lb.lbColor, RGB(4, 5, 6));
  EXPECT_EQ(Shot(s).At(0, 0), RGB(4, 5, 6));
}

// frameOf maps the pixel at (15, 15) to its index in kAnimFrames, or to -1 for a colour that
// matches no frame. The expected sequence begins with frame 0 both before and after the first
// tick.
TEST_F(ControlsTest, AnimationCyclesFramesOnTimerOne) {
  cnd_AnimPlayer& a = dlg.m_anim;
  ASSERT_EQ(a.m_nFrameCount, 4);
  ASSERT_EQ(a.m_imgList.GetImageCount(), 4);
  auto shownColor = [&] {
    return Shot(a).At(15, 15);
  };
  auto frameOf = [&](COLORREF c) {
    for (int i = 0; i < 4; ++i)
      if (kAnimFrames[i] == c) return i;
    return -1;
  };
  std::vector<int> seen{frameOf(shownColor())};
  for (int tick = 0; tick < 5; ++tick) {
    a.SendMessage(WM_TIMER, 1);
    seen.push_back(frameOf(shownColor()));
  }
  const std::vector<int> expected{0, 0, 1, 2, 3, 0};
  EXPECT_EQ(seen, expected) << "frame 0 before the first tick, then 0,1,2,3,0";
  // A WM_TIMER with id 2 must leave the shown frame unchanged.
  a.SendMessage(WM_TIMER, 2);
  EXPECT_EQ(frameOf(shownColor()), 0) << "other timers are ignored";
  // The masked corner pixel shows the background, not magenta.
  EXPECT_NE(Shot(a).At(0, 0), RGB(255, 0, 255));

  // With the real timer the frames keep turning.
  a.m_nCurFrame = 0;
  a.SetTimer(1, 120);
  std::vector<int> live;
  // Only changes of frame are recorded. With a 120 ms timer each recorded frame must be the
  // previous one plus 1, modulo 4, so no frame is skipped or repeated out of order.
  PumpUntil(
      [&] {
        const int f = frameOf(shownColor());
        if (live.empty() || live.back() != f) live.push_back(f);
        return live.size() >= 6;
      },
      5000);
  a.KillTimer(1);
  ASSERT_GE(live.size(), 5u);
  for (size_t i = 1; i < live.size(); ++i) EXPECT_EQ(live[i], (live[i - 1] + 1) % 4);

  // No frames: frame 0 on every tick.
  a.m_nFrameCount = 0;
  a.SendMessage(WM_TIMER, 1);
  a.SendMessage(WM_TIMER, 1);
  EXPECT_EQ(a.GetShownFrame(), 0);
  guitest::Screenshot(dlg.m_hWnd, "skin_dialog_anim");
}
