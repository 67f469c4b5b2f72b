/*
 * Writes the resource package the skin tests read and defines the dialog class they drive. A
 * global test environment writes respack.dat beside the executable before any test. It holds
 * faces, button and animation strips (plus a 150 % close strip), title, tooltip and grouped texts,
 * and a fallback error format. On teardown it destroys the ResAssist and CComponentMgr singletons.
 * SkinTestDlg loads its face and strips from that package, lays out, colours and adds tooltips
 * from static tables, and records each loaded handle in loaded so tests can check it was deleted.
 */
#include "tests/skin/SkinFixture.h"

#include <memory>

#include "hostenv/PackageIds.h"
#include "respack/PackageWriter.h"
#include "respack/ScaledIds.h"

namespace skintest {

// Each cell is one flat colour, so one pixel identifies the cell. The 150 % colours differ from
// the 100 % ones by one in each channel, so a pixel also shows which art was used.
const COLORREF kCloseCells[5] = {RGB(10, 20, 30), RGB(40, 50, 60), RGB(70, 80, 90), RGB(100, 110, 120),
                                 RGB(130, 140, 150)};
const COLORREF kCloseCells150[5] = {RGB(11, 21, 31), RGB(41, 51, 61), RGB(71, 81, 91), RGB(101, 111, 121),
                                    RGB(131, 141, 151)};
const COLORREF kGoCells[5] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200), RGB(200, 200, 0), RGB(0, 200, 200)};
const COLORREF kAnimFrames[4] = {RGB(250, 10, 10), RGB(10, 250, 10), RGB(10, 10, 250), RGB(250, 250, 10)};

// Stays -1 until the environment's SetUp stores the count.
int g_toolTipsAtStart = -1;

int CountToolTipWindows() {
  int count = 0;
  for (HWND h : guitest::ThreadWindows()) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (lstrcmpiW(cls, L"tooltips_class32") == 0) ++count;
  }
  return count;
}

namespace {

// Packs a COLORREF into 0x00RRGGBB with a zero top byte; RGB(10, 20, 30) becomes 0x000A141E.
uint32_t Argb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// Lays the cells side by side; x / cellW picks the cell, so with cellW 20 column 45 belongs to
// cell 2.
respack::Bitmap Strip(const COLORREF* cells, int count, int cellW, int h) {
  respack::Bitmap bmp(uint32_t(cellW * count), uint32_t(h));
  for (int x = 0; x < cellW * count; ++x)
    for (int y = 0; y < h; ++y) bmp.At(uint32_t(x), uint32_t(y)) = Argb(cells[x / cellW]);
  return bmp;
}

class PackageEnvironment : public testing::Environment {
public:
  void SetUp() override {
    // Counted before anything else runs, so the value reflects only what happened while the module
    // loaded.
    g_toolTipsAtStart = CountToolTipWindows();
    respack::PackageWriter w;
    respack::Bitmap face(kFaceW, kFaceH);
    face.pixels = FacePixels();
    w.SetBitmap(kFaceId, face);
    w.SetBitmap(kPlainFaceId, respack::Bitmap(200, 120, Argb(kBody)));
    w.SetBitmap(kCloseStripId, Strip(kCloseCells, 5, 20, 18));
    // The close strip drawn for 150 % as well (cells of 30 x 27).
    w.SetBitmap(respack::ScaledBitmapId(kCloseStripId, 150), Strip(kCloseCells150, 5, 30, 27));
    w.SetBitmap(kGoStripId, Strip(kGoCells, 5, 100, 30));
    respack::Bitmap anim = Strip(kAnimFrames, 4, 30, 30);
    for (uint32_t f = 0; f < 4; ++f) anim.At(f * 30, 0) = respack::kMagenta;  // masked corner of each frame
    w.SetBitmap(kAnimStripId, anim);
    w.SetText(kTitleId, std::wstring(L"Skin Title"));
    w.SetText(0x60001001, std::wstring(L"Close the window"));
    w.SetText(0x60001003, std::wstring(L"Go on"));
    // Group 3 holds indexes 0 to 2; the error-box test reads 1 and 2 and expects indexes outside
    // the group to use the fallback text.
    w.SetMultiTextW(3, {L"zero", L"Signed in.", L"Wrong password."});
    w.SetText(pkg::kTextMessageFallback, std::wstring(L"Error %d: 100%% sure, %s %n %x"));
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *wcsrchr(path, L'\\') = 0;
    // A failed write ends SetUp, and every test that opens the package would then fail.
    ASSERT_TRUE(w.Write(std::wstring(path) + L"\\respack.dat"));
  }
  void TearDown() override {
    // Runs once after all tests, so the singletons survive between tests and each test sees the
    // same package.
    ResAssist::Destroy();
    CComponentMgr::Destroy();
  }
};

// Registered during static initialisation, so SetUp runs before the first test; the test framework
// owns the object.
testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new PackageEnvironment);

}  // namespace

// Only red, green and blue decide; the top byte is ignored.
bool IsMagenta(uint32_t rgb) { return (rgb & 0xFFFFFF) == 0xFF00FF; }

// dx and dy are the distances to the nearest vertical and horizontal edge. A pixel becomes magenta
// within two pixels of an edge, in a corner where dx + dy < 8 ((3, 3) gives 6 and is cut, (4, 4)
// gives 8 and stays), or in the notch of rows 101 to 109 right of x 390.
std::vector<uint32_t> FacePixels() {
  std::vector<uint32_t> px(size_t(kFaceW) * kFaceH);
  for (int y = 0; y < kFaceH; ++y) {
    for (int x = 0; x < kFaceW; ++x) {
      uint32_t c = y < kCaptionBand ? Argb(kBand) : Argb(kBody);
      // A two-pixel magenta frame with cut corners, and a notch.
      const int dx = std::min(x, kFaceW - 1 - x);
      const int dy = std::min(y, kFaceH - 1 - y);
      if (dx < 2 || dy < 2 || dx + dy < 8 || (y > 100 && y < 110 && x > 390)) c = 0xFF00FF;
      px[size_t(y) * kFaceW + x] = c;
    }
  }
  return px;
}

IMPLEMENT_DYNAMIC(SkinTestDlg, cnd_SkinDlg)

BEGIN_MESSAGE_MAP(SkinTestDlg, cnd_SkinDlg)
  ON_BN_CLICKED(1047, &SkinTestDlg::OnGo)
  ON_CONTROL(BN_DOUBLECLICKED, 1047, &SkinTestDlg::OnGoDouble)
  ON_BN_CLICKED(1000, &SkinTestDlg::OnClose)
  ON_NOTIFY(NM_SKINBTN_HOVER, 1047, &SkinTestDlg::OnHover)
  ON_WM_TIMER()
END_MESSAGE_MAP()

SkinTestDlg::SkinTestDlg(CWnd* pParent, long faceId) : cnd_SkinDlg(2001, pParent), m_faceId(faceId) {}

const _stEasyBtnItem* SkinTestDlg::GetEasyBtn() {
  // One static table serves every instance, since its accessors take the dialog as an argument.
  // Negative positions count from the client's right or bottom edge. m_stay's row has EASY_SIZE
  // without EASY_POS and m_anim's row has EASY_POS only, which the layout test expects to leave
  // m_stay as the template places it and m_anim at its template size.
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&SkinTestDlg::m_btnClose>, kCloseStripId, -27, 2, 0, 0, 0, 0, EASY_LOADBMP | EASY_POS},
      {EasyCtrl<&SkinTestDlg::m_btnGo>, kGoStripId, 20, 60, 0, 0, 0, 0, EASY_LOADBMP | EASY_POS},
      {EasyCtrl<&SkinTestDlg::m_label>, 0, 20, 100, 80, 16, 0xF1F1F1, 0x9A6224, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_edit>, 0, 110, 96, 120, 22, 0xE0FFE0, 0x0000FF, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_check>, 0, 20, 124, 150, 20, 0xF1F1F1, 0x9A6224, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_yearly>, 0, 20, 150, 120, 20, 0xF1F1F1, 0x9A6224, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_monthly>, 0, 150, 150, 120, 20, 0xF1F1F1, 0x9A6224, 0x0E},
      {EasyCtrl<&SkinTestDlg::m_link>, 0, 20, 180, 60, 16, 0xF1F1F1, 0x9A6224, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_noPrefix>, 0, 90, 180, 60, 16, 0xF1F1F1, 0x9A6224, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_prefix>, 0, 160, 180, 60, 16, 0xF1F1F1, 0x9A6224, 0x1E},
      {EasyCtrl<&SkinTestDlg::m_stay>, 0, 5, 5, 77, 77, 0, 0, EASY_SIZE},
      {EasyCtrl<&SkinTestDlg::m_plain>, kGoStripId, -80, -40, 0, 0, 0x123456, 0x654321, 0x1B},
      {EasyCtrl<&SkinTestDlg::m_anim>, 0, 300, 40, 999, 999, 0, 0, EASY_POS},
      {nullptr, 0, 0, 0, 0, 0, 0, 0, EASY_END},
  };
  return kRows;
}

const _stEasyTipItem* SkinTestDlg::GetEasyTip() {
  // Each row pairs a package string id with a control id; both string ids are texts written in
  // SetUp.
  static const _stEasyTipItem tips[] = {
      {0x60001001, 1000, EASY_TIP}, {0x60001003, 1047, EASY_TIP}, {0, 0, EASY_TIP_END}};
  return tips;
}

// Binds each template control to its member; the table accessors return these members, and layout,
// colour and tooltip calls use their windows.
void SkinTestDlg::DoDataExchange(CDataExchange* pDX) {
  cnd_SkinDlg::DoDataExchange(pDX);
  DDX_Control(pDX, 1000, m_btnClose);
  DDX_Control(pDX, 1047, m_btnGo);
  DDX_Control(pDX, 1041, m_label);
  DDX_Control(pDX, 1045, m_edit);
  DDX_Control(pDX, 1049, m_check);
  DDX_Control(pDX, 1107, m_yearly);
  DDX_Control(pDX, 1108, m_monthly);
  DDX_Control(pDX, 1048, m_link);
  DDX_Control(pDX, 1070, m_noPrefix);
  DDX_Control(pDX, 1071, m_prefix);
  DDX_Control(pDX, 1072, m_stay);
  DDX_Control(pDX, 1050, m_anim);
  DDX_Control(pDX, 1062, m_plain);
}

int SkinTestDlg::LoadRes() {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  if (HGDIOBJ face = res->LoadRes(m_faceId)) {
    loaded.push_back(face);
    m_imgBack.Attach(face);
  }
  // The strip is loaded only while the animation has no frames, so a repeated LoadRes adds no
  // second image list.
  if (m_anim.m_nFrameCount < 1) {
    if (HGDIOBJ strip = res->LoadRes(kAnimStripId)) {
      loaded.push_back(strip);
      m_anim.m_nFrameCount = 4;
      m_anim.m_imgList.Create(30, 30, ILC_COLOR32 | ILC_MASK, 0, 1);
      m_anim.m_imgList.Add(static_cast<HBITMAP>(strip), RGB(255, 0, 255));
      // ImageList Add copies the image, so the strip goes back to the package at once; FreeRes
      // therefore does not free it again.
      res->FreeRes(strip);
    }
  }
  EasyLoadBmps(this, GetEasyBtn(), res);
  // Recorded after EasyLoadBmps so the handles the buttons actually hold are the ones checked;
  // either may be null.
  loaded.push_back(m_btnClose.m_imgStrip.GetSafeHandle());
  loaded.push_back(m_btnGo.m_imgStrip.GetSafeHandle());
  return 0;
}

int SkinTestDlg::FreeRes() {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  // Detached first so m_imgBack no longer holds the handle the package frees.
  if (HGDIOBJ face = m_imgBack.Detach()) res->FreeRes(face);
  EasyFreeBmps(this, GetEasyBtn(), res);
  return 0;
}

int SkinTestDlg::AdjustPos() {
  EasyLayout(this, GetEasyBtn());
  return 1;
}

BOOL SkinTestDlg::OnInitDialog() {
  // The base OnInitDialog runs before any table call; onInit runs last so test callbacks see a
  // finished dialog and may set timers or end it.
  cnd_SkinDlg::OnInitDialog();
  ResAssist* res = ResAssist::GetInst();
  if (!m_noTitle) SetTitle(m_titleOverride.empty() ? res->GetTxt(kTitleId) : m_titleOverride.c_str());
  EasyBkColors(this, GetEasyBtn());
  EasyTextColors(this, GetEasyBtn());
  EasyAddTips(this, res, GetEasyTip());
  if (onInit) onInit(this);
  return TRUE;
}

SeenBox WatchMessageBox(const std::function<int()>& fn) {
  SeenBox seen;
  // Every 30 ms it looks for a dialog-class window with a 0xFFFF child, copies its text and
  // caption once, then posts IDOK to close the box so fn can return.
  guitest::ThreadTimer timer(30, [&seen] {
    HWND box = guitest::FindThreadWindow(L"#32770");
    if (!box || !GetDlgItem(box, 0xFFFF) || !seen.text.empty()) return;
    wchar_t buf[2100];
    GetDlgItemTextW(box, 0xFFFF, buf, 2100);
    seen.text = buf;
    GetWindowTextW(box, buf, 2100);
    seen.caption = buf;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  seen.result = fn();
  return seen;
}

int CountThreadWindows() {
  int count = 0;
  // Adds each top-level window's children, so a leaked control changes the count as well.
  for (HWND h : guitest::ThreadWindows()) count += 1 + static_cast<int>(guitest::ChildWindows(h).size());
  return count;
}

}  // namespace skintest
