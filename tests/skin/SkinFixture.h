#pragma once
// What the skin tests share: a resource package written beside the test
// program before anything reads it, and a skinned test dialog that uses every
// control of the toolkit through the layout and tooltip tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Afx.h"
#include "skin/AnimPlayer.h"
#include "skin/EasyTables.h"
#include "skin/SkinBtn.h"
#include "skin/SkinCheck.h"
#include "skin/SkinDlg.h"
#include "skin/SkinEdit.h"
#include "skin/SkinStatic.h"
#include "tests/framework/GuiTest.h"
#include "vomsa/HostEnv.h"

namespace skintest {

// Package contents.
constexpr long kFaceId = 0x10001003;        // 400 x 300, magenta frame and corners
constexpr long kPlainFaceId = 0x10001002;   // 200 x 120, no magenta
constexpr long kCloseStripId = 0x10001008;  // 100 x 18: five 20 x 18 cells
constexpr long kGoStripId = 0x10001005;     // 500 x 30: five 100 x 30 cells
constexpr long kAnimStripId = 0x10001010;   // four 30 x 30 frames
constexpr long kTitleId = 0x70001003;
constexpr int kFaceW = 400;
constexpr int kFaceH = 300;
constexpr int kCaptionBand = 30;
extern const COLORREF kCloseCells[5];
extern const COLORREF kCloseCells150[5];  // the same strip drawn for 150 %
extern const COLORREF kGoCells[5];
extern const COLORREF kAnimFrames[4];
constexpr COLORREF kBody = RGB(200, 210, 220);
constexpr COLORREF kBand = RGB(40, 90, 160);

// The face pixels as the package holds them (0x00RRGGBB).
std::vector<uint32_t> FacePixels();
bool IsMagenta(uint32_t rgb);

class SkinTestDlg : public cnd_SkinDlg {
  DECLARE_DYNAMIC(SkinTestDlg)
public:
  explicit SkinTestDlg(CWnd* pParent = nullptr, long faceId = kFaceId);

  cnd_SkinSysBtn m_btnClose;
  cnd_SkinBtn m_btnGo;
  cnd_SkinStatic m_label;
  cnd_SkinEdit m_edit;
  cnd_SkinCheckBox m_check;
  cnd_SkinRadioBtn m_yearly;
  cnd_SkinRadioBtn m_monthly;
  cnd_SkinStatic m_link;
  cnd_SkinStatic m_noPrefix;
  cnd_SkinStatic m_prefix;
  cnd_SkinStatic m_stay;
  cnd_AnimPlayer m_anim;
  CButton m_plain;

  long m_faceId;
  std::wstring m_titleOverride;  // when set, replaces the package title
  bool m_noTitle = false;
  std::vector<HGDIOBJ> loaded;  // every bitmap LoadRes received
  int goClicks = 0;
  int goDoubleClicks = 0;
  int closeClicks = 0;
  std::vector<stSkinBtnHover> hovers;
  std::function<void(SkinTestDlg*)> onInit;
  std::function<void(SkinTestDlg*, UINT_PTR)> onTimer;

  static const _stEasyBtnItem* GetEasyBtn();
  static const _stEasyTipItem* GetEasyTip();

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  int LoadRes() override;
  int FreeRes() override;
  int AdjustPos() override;

  // Test access to the protected state.
  cnd_SkinImg& Face() { return m_imgBack; }
  BOOL& IgnoreCancel() { return m_bIgnoreCancel; }
  BOOL& IgnoreOK() { return m_bIgnoreOK; }
  int FaceW() const { return m_nBackW; }
  int FaceH() const { return m_nBackH; }
  HBRUSH BackBrush() const { return m_brBack; }
  COLORREF TitleColor() const { return m_crTitle; }

protected:
  void OnGo() { ++goClicks; }
  void OnGoDouble() { ++goDoubleClicks; }
  void OnClose() { ++closeClicks; }
  void OnHover(NMHDR* pNMHDR, LRESULT*) { hovers.push_back(*reinterpret_cast<stSkinBtnHover*>(pNMHDR)); }
  void OnTimer(UINT_PTR id) {
    if (onTimer) onTimer(this, id);
  }
  DECLARE_MESSAGE_MAP()
};

// A sub-view page on template 2002.
class TestPage : public cnd_SubView {
public:
  explicit TestPage(CWnd* pParent) : cnd_SubView(2002, pParent) {}
  bool Dragable() const { return m_bDragable != FALSE; }
  // Gives the page a background piece copied from (sx, sy) to (dx, dy).
  void SetPiece(HBITMAP piece, int dx, int dy, int sx, int sy) {
    m_imgPiece.Attach(piece);
    m_nDstX = dx;
    m_nDstY = dy;
    m_nSrcX = sx;
    m_nSrcY = sy;
  }
};

// Reads and dismisses the next message box shown while fn runs.
struct SeenBox {
  std::wstring text;
  std::wstring caption;
  int result = 0;
};
SeenBox WatchMessageBox(const std::function<int()>& fn);

// Tooltip windows of this thread when the tests began (before any use of the
// window layer).
extern int g_toolTipsAtStart;
int CountToolTipWindows();

// Counts windows of this thread (top-level and children).
int CountThreadWindows();

}  // namespace skintest
