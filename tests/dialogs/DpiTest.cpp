// The dialogs at the display's DPI. The program runs once per DPI setting
// (96, 144 and 192, each in a Wine prefix of its own, VOMSA_TEST_DPI names
// it): the user dialog's sign-in and QR pages, the renewal dialog and the
// busy dialog come out at the DPI's factor, cut to exactly their opaque
// pixels, with whole captions and codes zbar decodes; a thread that is not
// DPI-aware gets the 96 DPI dialogs; a DPI change re-lays a dialog out.
#include "tests/dialogs/Loopback.h"

#include <commctrl.h>

#include <cstdlib>

#include "dialogs/DlgBusy.h"
#include "dialogs/DlgRnwqr.h"
#include "dialogs/DlgUser.h"
#include "dialogs/VLoginQR.h"
#include "respack/ScaledIds.h"
#include "skin/SkinDlg.h"
#include "skin/SkinDpi.h"
#include "skin/SkinScaled.h"

using namespace dlgtest;

namespace {

// A global, so it is set up before any test in this file runs.
testing_support::WinsockInit g_winsock;

constexpr DWORD kWait = 10000;

// The DPI the run was started for; an unset or empty variable means 96, and text that is not a
// number gives 0.
int ExpectedDpi() {
  const char* env = std::getenv("VOMSA_TEST_DPI");
  return env && *env ? std::atoi(env) : 96;
}

// Expected sizes go through skinscale::Scale, so they are rounded the same way the dialogs round
// them.
int Scaled(int value, int dpi) { return skinscale::Scale(value, dpi); }

// What the dialog object holds, read on the user-interface thread.
struct Look {
  // Stays 0, with the other fields at their defaults, when the window has no cnd_SkinDlg object.
  int dpi = 0;
  SIZE window{};
  bool regionMatchesFace = false;
  std::vector<std::string> clipped;  // captions that do not fit their control
};

// Every pixel of the face is inside the window's region exactly when it is
// not magenta.
bool RegionIsFace(HWND wnd, cnd_SkinImg& face) {
  std::vector<DWORD> pixels;
  int w = 0, h = 0;
  // Fails when the face's pixels cannot be read.
  if (!face.ReadPixels32(pixels, w, h)) return false;
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  // A window without a region makes GetWindowRgn return ERROR, and the check fails.
  const bool has = GetWindowRgn(wnd, rgn) != ERROR;
  bool same = has;
  for (int y = 0; same && y < h; ++y)
    for (int x = 0; same && x < w; ++x)
      same = (PtInRegion(rgn, x, y) != FALSE) == ((pixels[size_t(y) * w + x] & 0xFFFFFF) != 0xFF00FF);
  DeleteObject(rgn);
  return same;
}

Look LookAt(Script& s, HWND wnd) {
  // Runs on the user-interface thread because CWnd::FromHandlePermanent finds only the objects of
  // the thread that owns the window.
  return s.Read<Look>([&] {
    Look look;
    auto* dlg = dynamic_cast<cnd_SkinDlg*>(CWnd::FromHandlePermanent(wnd));
    if (!dlg) return look;
    look.dpi = dlg->GetDpi();
    RECT rc;
    GetWindowRect(wnd, &rc);
    look.window = SIZE{rc.right - rc.left, rc.bottom - rc.top};
    look.regionMatchesFace = RegionIsFace(wnd, dlg->GetFace());
    look.clipped = ClippedCaptions(wnd);
    return look;
  });
}

// The 100 % size of a package bitmap.
SIZE BaseSize(long id) {
  // Stays 0 by 0 if the package has no such bitmap, so the size check that follows fails.
  SIZE size{0, 0};
  ResAssist::GetInst()->GetBmpSizeById(id, size);
  return size;
}

void CheckLook(Script& s, const Look& look, int dpi, SIZE base, const std::string& what) {
  s.Check(look.dpi == dpi, what + ": drawn for " + std::to_string(look.dpi) + " DPI, not " + std::to_string(dpi));
  const int w = Scaled(base.cx, dpi), h = Scaled(base.cy, dpi);
  // One pixel either way is allowed: a face 400 wide at 144 DPI is expected as 600, and any width
  // from 599 to 601 passes.
  s.Check(std::abs(look.window.cx - w) <= 1 && std::abs(look.window.cy - h) <= 1,
          what + ": window " + std::to_string(look.window.cx) + "x" + std::to_string(look.window.cy) + ", expected " +
              std::to_string(w) + "x" + std::to_string(h));
  s.Check(look.regionMatchesFace, what + ": the region is not exactly the face's opaque pixels");
  std::string clipped;
  for (const std::string& c : look.clipped) clipped += " [" + c + "]";
  s.Check(look.clipped.empty(), what + ": clipped captions:" + clipped);
}

class DpiTest : public LoopbackTest {
protected:
  int dpi = ExpectedDpi();
  // The suffix keeps each DPI run's screenshots under names of their own.
  std::string tag = "-" + std::to_string(ExpectedDpi());
};

}  // namespace

TEST_F(DpiTest, TheProcessRunsAtTheDpiItWasStartedFor) {
  // Otherwise every check below would test 96 DPI again.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), dpi);
  ReleaseDC(nullptr, screen);
}

TEST_F(DpiTest, TheUserDialogsPagesScaleWholeWithCodesThatDecode) {
  LoadAppConfig();
  On(6, 2, QrListen(77, "CODE1234", "TAG456789012345678"));
  On(6, 3, QrWaiting(30));
  const SIZE face = BaseSize(0x10001003);
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        CheckLook(s, LookAt(s, dlg), dpi, face, "sign-in page");
        RECT pageRc;
        GetWindowRect(page, &pageRc);
        // The page is 420 pixels wide at 96 DPI.
        s.Check(pageRc.right - pageRc.left == Scaled(420, dpi), "the page is not scaled");
        s.Shot(dlg, "dpi-sign-in" + tag);
        s.ui.Click(s.Ctrl(page, kLoginQR));
        HWND qr = s.Wait([&] { return s.Page(dlg, kQrHint); }, kWait, "the QR page is not shown");
        // The busy dialog is waited out before the look is read, so its own region and face do not
        // stand in for the user dialog's.
        s.Check(s.Until([&] { return !s.Busy(); }, kWait), "the busy dialog stayed");
        CheckLook(s, LookAt(s, dlg), dpi, face, "QR page");
        const std::string text = s.Read<std::string>([&] {
          auto* view = dynamic_cast<VLoginQR*>(CWnd::FromHandlePermanent(qr));
          return view ? view->GetLoginText() : std::string();
        });
        s.Check(!text.empty(), "the QR page holds no text");
        s.Shot(dlg, "dpi-qr" + tag);
        // The code is looked for at its designed position and size, both scaled to this DPI.
        s.ExpectQr(qr, POINT{Scaled(VLoginQR::kCodeX, dpi), Scaled(VLoginQR::kCodeY, dpi)}, text, "dpi-qr" + tag,
                   Scaled(QrCode::kImageSize, dpi));
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close", 40000);
      },
      [&] { DlgUser::DoModalS(parent); });
}

TEST_F(DpiTest, TheRenewalDialogScalesWithBothCodesDecoding) {
  LoadAppConfig();
  SignIn(L"hank", 0);
  // The order number passed here reappears in both expected payment codes, followed by the plan's
  // letter.
  AppCfg::GetInst()->OnQROCfg(1999, 1999, "", "", "VM00000042", 0x1F);
  const SIZE face = BaseSize(0x10001003);
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.Renewal(); }, kWait, "no renewal dialog");
        // The price captions hold % until the plans arrive, so the look is checked only after they
        // have been filled in.
        s.Check(s.Until([&] { return WindowText(s.Ctrl(dlg, kYearlyPrice)).find(L'%') == std::wstring::npos; }, 2000),
                "no prices");
        CheckLook(s, LookAt(s, dlg), dpi, face, "renewal dialog");
        const POINT at = {Scaled(DlgRnwqr::kCodeX, dpi), Scaled(DlgRnwqr::kCodeY, dpi)};
        const int side = Scaled(QrCode::kImageSize, dpi);
        s.Shot(dlg, "dpi-renewal" + tag);
        s.ExpectQr(dlg, at, "https://pay.example/p?tnox=VM00000042Y1F", "dpi-pay-yearly" + tag, side);
        // Choosing the monthly plan changes the code drawn at the same position.
        s.ui.Click(s.Ctrl(dlg, kMonthly));
        s.ExpectQr(dlg, at, "https://pay.example/p?tnox=VM00000042M1F", "dpi-pay-monthly" + tag, side);
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the close button did not close the dialog");
      },
      [&] { DlgRnwqr::DoModalS(parent, nullptr); });
}

TEST_F(DpiTest, TheBusyDialogScalesWithItsFrames) {
  LoadAppConfig();
  On(6, 2, QrListen(77, "CODE1234", "TAG456789012345678"), 4000);
  const SIZE face = BaseSize(0x10001001);
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        s.ui.Click(s.Ctrl(page, kLoginQR));
        HWND busy = s.Wait([&] { return s.Busy(); }, kWait, "no busy dialog");
        CheckLook(s, LookAt(s, busy), dpi, face, "busy dialog");
        RECT anim;
        GetWindowRect(s.Ctrl(busy, kBusyAnim), &anim);
        s.Check(anim.right - anim.left == Scaled(150, dpi), "the animation is not scaled");
        const SIZE frame = s.Read<SIZE>([&] {
          SIZE size{0, 0};
          if (auto* b = dynamic_cast<DlgBusy*>(CWnd::FromHandlePermanent(busy))) {
            int cx = 0, cy = 0;
            // Reads the size of the animation's frames, which is 150 by 150 at 96 DPI.
            ImageList_GetIconSize(b->m_anim.m_imgList.GetSafeHandle(), &cx, &cy);
            size = SIZE{cx, cy};
          }
          return size;
        });
        s.Check(frame.cx == Scaled(150, dpi) && frame.cy == Scaled(150, dpi), "the frames are not scaled");
        s.Shot(busy, "dpi-busy" + tag);
        s.Check(s.Until([&] { return !s.Busy(); }, kWait), "the busy dialog stayed");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close", 40000);
      },
      [&] { DlgUser::DoModalS(parent); });
}

TEST_F(DpiTest, AThreadThatIsNotDpiAwareGetsTheDesignedDialogPixelForPixel) {
  using SetContextFn = HANDLE(WINAPI*)(HANDLE);
  // Looked up at run time: ProcAddress gives null when user32 does not export the function.
  auto setContext = ProcAddress<SetContextFn>(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext");
  ASSERT_NE(setContext, nullptr);
  HANDLE old = setContext(reinterpret_cast<HANDLE>(INT_PTR(-1)));  // unaware
  ASSERT_NE(old, nullptr);
  const SIZE face = BaseSize(0x10001003);
  // The face on the screen is the package's 100 % bitmap itself.
  std::vector<DWORD> packagePixels;
  {
    cnd_SkinImg img;
    // The package's bitmap is attached only to read it; it is detached and handed back with
    // FreeRes, so the package gets back the bitmap it lent.
    img.Attach(ResAssist::GetInst()->LoadRes(0x10001003));
    int w = 0, h = 0;
    img.ReadPixels32(packagePixels, w, h);
    ResAssist::GetInst()->FreeRes(img.Detach());
  }
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        // Whatever the screen's DPI, an unaware thread's dialog is expected at 96.
        CheckLook(s, LookAt(s, dlg), 96, face, "unaware sign-in page");
        const bool same = s.Read<bool>([&] {
          auto* d = dynamic_cast<cnd_SkinDlg*>(CWnd::FromHandlePermanent(dlg));
          std::vector<DWORD> shown;
          int w = 0, h = 0;
          return d && d->GetFace().ReadPixels32(shown, w, h) && shown == packagePixels;
        });
        s.Check(same, "the face is not the package's 100 % bitmap");
        s.Shot(dlg, "dpi-unaware" + tag);
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });
  setContext(old);
}

TEST_F(DpiTest, ADpiChangeReLaysTheDialogOutWhereTheSystemPutsIt) {
  LoadAppConfig();
  const SIZE face = BaseSize(0x10001003);
  // Runs at 96 and at 144 change to 192.
  const int other = dpi == 192 ? 120 : 192;  // 120: no art drawn for 125 %, resampled
  Drive(
      [&](Script& s) {
        HWND dlg = s.Wait([&] { return s.UserDialog(); }, kWait, "the user dialog did not open");
        HWND page = s.Wait([&] { return s.Page(dlg, kLoginQR); }, kWait, "no sign-in page");
        // The rectangle a DPI change message carries: the position 40,30 with the face's size at
        // the new DPI.
        const RECT suggested = {40, 30, 40 + Scaled(face.cx, other), 30 + Scaled(face.cy, other)};
        // SendMessageW returns only after the window's thread has handled the message, so the look
        // read next is already the relaid one.
        SendMessageW(dlg, kWmDpiChanged, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
        CheckLook(s, LookAt(s, dlg), other, face, "after the change");
        RECT rc;
        GetWindowRect(dlg, &rc);
        s.Check(rc.left == 40 && rc.top == 30, "the dialog is not where the system put it");
        RECT pageRc;
        GetWindowRect(page, &pageRc);
        // The page sits 50 pixels below the window's top at 96 DPI, and scaled accordingly at
        // others.
        s.Check(pageRc.right - pageRc.left == Scaled(420, other) && pageRc.top - rc.top == Scaled(50, other),
                "the page did not follow");
        RECT button;
        GetWindowRect(s.Ctrl(page, kLoginButton), &button);
        s.Check(button.left - pageRc.left == Scaled(259, other) && button.right - button.left == Scaled(110, other),
                "the sign-in button is not laid out for the new DPI");
        s.Shot(dlg, "dpi-changed" + tag);
        // The change back carries no suggested rectangle, so the dialog has to size itself without
        // one.
        SendMessageW(dlg, kWmDpiChanged, MAKEWPARAM(dpi, dpi), 0);
        CheckLook(s, LookAt(s, dlg), dpi, face, "after the change back");
        s.ui.Click(GetDlgItem(dlg, kClose));
        s.WaitGone(dlg, "the dialog did not close");
      },
      [&] { DlgUser::DoModalS(parent); });
}
