// On-demand timings of the skin toolkit (run under Wine, not part of the
// tests):
//   - opening a skinned 600 x 450 dialog until its first paint is done;
//   - MakeRgn on a 600 x 450 skin (one region from all runs at once) against
//     building the same region with one CombineRgn per run.
//
//   scripts/wine-run --prefix=build/win64/wineprefix build/win64/bench/skin/bench_skin.exe
#include <algorithm>
#include <cstdio>
#include <vector>

#include "skin/SkinBtn.h"
#include "skin/SkinCheck.h"
#include "skin/SkinDlg.h"
#include "skin/SkinEdit.h"
#include "skin/SkinStatic.h"
#include "tests/skin/RegionReference.h"

namespace {

constexpr int kW = 600;
constexpr int kH = 450;

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) * 1000.0 / double(freq.QuadPart);
}

// A face like the real ones: rounded magenta corners, a frame, a few holes.
void FillFace(DWORD* px) {
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int dx = std::min(x, kW - 1 - x);
      const int dy = std::min(y, kH - 1 - y);
      const bool cut = dx < 3 || dy < 3 || (dx < 12 && dy < 12 && (12 - dx) * (12 - dx) + (12 - dy) * (12 - dy) > 81) ||
                       ((x / 40 + y / 30) % 7 == 0 && x % 40 < 3);
      px[size_t(y) * kW + x] = cut ? 0x00FF00FF : (y < 40 ? 0x00285AA0 : 0x00C8D2DC);
    }
  }
}

// A worst case: a dotted mask with a run break every fourth pixel.
void FillDotted(DWORD* px) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px[size_t(y) * kW + x] = ((x + y) % 4 == 0) ? 0x00FF00FF : 0x00C8D2DC;
}

// The runs of every row (no merging of equal rows) in one ExtCreateRegion.
HRGN OneExtCreateRegion(const DWORD* px, int w, int h) {
  std::vector<RECT> block(2);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && (px[size_t(y) * w + x] & 0xFFFFFF) == 0xFF00FF) ++x;
      const int start = x;
      while (x < w && (px[size_t(y) * w + x] & 0xFFFFFF) != 0xFF00FF) ++x;
      if (x > start) block.push_back(RECT{start, y, x, y + 1});
    }
  }
  auto* header = reinterpret_cast<RGNDATAHEADER*>(block.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = DWORD(block.size() - 2);
  header->nRgnSize = header->nCount * sizeof(RECT);
  header->rcBound = RECT{0, 0, w, h};
  return ExtCreateRegion(nullptr, DWORD(block.size() * sizeof(RECT)), reinterpret_cast<const RGNDATA*>(block.data()));
}

class BenchDlg : public cnd_SkinDlg {
public:
  BenchDlg() : cnd_SkinDlg(100, nullptr) {}
  double firstPaintDone = 0;
  double initStart = 0, initEnd = 0, loadResMs = 0;
  cnd_SkinSysBtn m_close;
  cnd_SkinStatic m_label;
  cnd_SkinEdit m_edit;
  cnd_SkinCheckBox m_check;

  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, 1000, m_close);
    DDX_Control(pDX, 1041, m_label);
    DDX_Control(pDX, 1045, m_edit);
    DDX_Control(pDX, 1049, m_check);
  }
  int LoadRes() override {
    const double t0 = Now();
    void* bits = nullptr;
    if (m_imgBack.CreateDib32(kW, kH, &bits)) FillFace(static_cast<DWORD*>(bits));
    loadResMs = Now() - t0;
    return 0;
  }
  int FreeRes() override {
    m_imgBack.DeleteObject();
    return 0;
  }
  BOOL OnInitDialog() override {
    initStart = Now();
    cnd_SkinDlg::OnInitDialog();
    SetTitle(L"Benchmark");
    initEnd = Now();
    return TRUE;
  }

protected:
  void OnPaint() {
    Default();
    if (firstPaintDone == 0) firstPaintDone = Now();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BenchDlg, cnd_SkinDlg)
  ON_WM_PAINT()
END_MESSAGE_MAP()

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  printf("%-44s n=%3zu  median %8.3f ms  mean %8.3f ms  min %8.3f ms\n", what, ms.size(), ms[ms.size() / 2],
         sum / double(ms.size()), ms.front());
}

}  // namespace

int main() {
  // Region construction, for a typical face and for a dotted worst case.
  bool same = true;
  struct Skin {
    const char* name;
    void (*fill)(DWORD*);
    int rounds;
    bool oneCall;  // also time the single ExtCreateRegion (quadratic under Wine: not for the dotted face)
  } skins[] = {{"face", &FillFace, 30, true}, {"dotted", &FillDotted, 1, false}};
  for (const Skin& skin : skins) {
    std::vector<DWORD> px(size_t(kW) * kH);
    skin.fill(px.data());
    cnd_SkinImg img;
    void* bits = nullptr;
    img.CreateDib32(kW, kH, &bits);
    memcpy(bits, px.data(), px.size() * 4);
    std::vector<double> oneStep, perRun, oneCall;
    for (int i = 0; i < skin.rounds; ++i) {
      double t0 = Now();
      CRgn rgn;
      img.MakeRgn(rgn);
      double t1 = Now();
      HRGN ref = CombineRgnPerRun(px.data(), kW, kH);
      double t2 = Now();
      same = same && EqualRgn(rgn, ref);
      DeleteObject(ref);
      oneStep.push_back(t1 - t0);
      perRun.push_back(t2 - t1);
      if (skin.oneCall) {
        // Every run in a single ExtCreateRegion call, rows not merged.
        t0 = Now();
        HRGN all = OneExtCreateRegion(px.data(), kW, kH);
        oneCall.push_back(Now() - t0);
        same = same && EqualRgn(rgn, all);
        DeleteObject(all);
      }
    }
    char label[96];
    snprintf(label, sizeof(label), "MakeRgn 600x450 %s", skin.name);
    Report(label, oneStep);
    snprintf(label, sizeof(label), "600x450 %s, one CombineRgn per run", skin.name);
    Report(label, perRun);
    if (!oneCall.empty()) {
      snprintf(label, sizeof(label), "600x450 %s, one ExtCreateRegion of all runs", skin.name);
      Report(label, oneCall);
    }
    std::sort(oneStep.begin(), oneStep.end());
    std::sort(perRun.begin(), perRun.end());
    printf("MakeRgn %s against one CombineRgn per run: time ratio %.2f  (goal <= 1.0)\n", skin.name,
           oneStep[oneStep.size() / 2] / perRun[perRun.size() / 2]);
  }
  printf("regions equal: %s\n", same ? "yes" : "NO");

  // Opening a skinned dialog until its first paint, and the steps of it.
  std::vector<double> open, beforeInit, init, face, afterInit, toPaint;
  for (int i = 0; i < 30; ++i) {
    BenchDlg dlg;
    const double t0 = Now();
    dlg.Create(MAKEINTRESOURCEW(100), nullptr);
    const double created = Now();
    dlg.ShowWindow(SW_SHOWNOACTIVATE);
    dlg.UpdateWindow();
    MSG msg;
    while (dlg.firstPaintDone == 0 && GetMessageW(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    open.push_back(dlg.firstPaintDone - t0);
    beforeInit.push_back(dlg.initStart - t0);
    init.push_back(dlg.initEnd - dlg.initStart - dlg.loadResMs);
    face.push_back(dlg.loadResMs);
    afterInit.push_back(created - dlg.initEnd);
    toPaint.push_back(dlg.firstPaintDone - created);
    dlg.DestroyWindow();
  }
  Report("  template and windows, before OnInitDialog", beforeInit);
  Report("  face bitmap made and drawn (LoadRes)", face);
  Report("  rest of OnInitDialog (fonts, outline, layout)", init);
  Report("  after OnInitDialog until Create returns", afterInit);
  Report("  show until the first paint is done", toPaint);
  Report("open skinned 600x450 dialog to first paint", open);
  std::sort(open.begin(), open.end());
  printf("open to first paint: median %.1f ms  (goal < 16 ms)\n", open[open.size() / 2]);
  return same ? 0 : 1;
}
