#include "dialogs/DlgBusy.h"

#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "skin/ScaledBitmap.h"
#include "skin/SkinFocusMark.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr int kFrameSide = 150;
constexpr int kFrameCount = 4;
constexpr UINT kFramePeriodMs = 50;
constexpr UINT_PTR kAnimTimer = 1;
constexpr UINT_PTR kCloseOfferTimer = 7;

const _stEasyTipItem kTips[] = {{0, 0, EASY_TIP_END}};

}  // namespace

DlgBusy* DlgBusy::s_lpThis = nullptr;
UINT DlgBusy::s_nCloseOfferMs = 30000;

IMPLEMENT_DYNAMIC(DlgBusy, cnd_SkinDlg)

BEGIN_MESSAGE_MAP(DlgBusy, cnd_SkinDlg)
  ON_WM_TIMER()
  ON_BN_CLICKED(IDC_BUSY_CLOSE, &DlgBusy::OnBnClickedClose)
END_MESSAGE_MAP()

DlgBusy::DlgBusy() : cnd_SkinDlg(IDD_BUSY, nullptr) {}

DlgBusy::~DlgBusy() {
  if (s_lpThis == this) s_lpThis = nullptr;
}

void DlgBusy::Destroy() {
  DlgBusy* busy = s_lpThis;
  s_lpThis = nullptr;
  if (!busy) return;
  if (busy->m_hWnd) {
    // The window goes first, while the whole object is there to hear it:
    // its bitmaps go back to the package and its tooltips are removed.
    busy->ShowModeless(FALSE);
    busy->DestroyWindow();
  }
  delete busy;
}

void DlgBusy::ShowBusy(HWND hOwner, BOOL bShow) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!s_lpThis) s_lpThis = new DlgBusy();
  DlgBusy* busy = s_lpThis;
  if (!bShow) {
    busy->ShowModeless(FALSE);
    if (busy->m_hWnd) busy->DestroyWindow();
    return;
  }
  HWND owner = hOwner ? hOwner : CWnd::GetSafeOwner(nullptr);
  if (busy->m_hWnd) {
    // One window only: a second one would leave the first (and the owner
    // it disabled) behind when the pair of hide calls comes.
    HWND current = ::GetWindow(busy->m_hWnd, GW_OWNER);
    if (!owner || current == ::GetAncestor(owner, GA_ROOT)) {
      busy->ShowModeless(TRUE);
      return;
    }
    busy->ShowModeless(FALSE);
    busy->DestroyWindow();
  }
  if (!busy->Create(MAKEINTRESOURCEW(IDD_BUSY), CWnd::FromHandle(owner))) return;
  busy->ShowModeless(TRUE);
}

void DlgBusy::DoDataExchange(CDataExchange* pDX) {
  cnd_SkinDlg::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_BUSY_ANIM, m_anim);
  DDX_Control(pDX, IDC_BUSY_CLOSE, m_btnClose);
}

const _stEasyBtnItem* DlgBusy::GetEasyBtn() {
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&DlgBusy::m_btnClose>, pkg::kStripClose, 197, 230, 0, 0, 0, 0, kEasyBmpPos},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* DlgBusy::GetEasyTip() { return kTips; }

int DlgBusy::LoadRes() {
  ResAssist* res = ResAssist::GetInst();
  if (!res) return 0;
  AttachFace(m_imgBack, res, pkg::kBitmapBusyFace, GetDpi());
  if (m_anim.m_nFrameCount < 1 || m_nFramesDpi != GetDpi()) {
    // The first showing fills the list; it stays for every later one drawn
    // for the same DPI.
    HBITMAP frames = LoadSkinBitmap(res, pkg::kBitmapBusyFrames, GetDpi(), kFrameCount);
    m_anim.m_nFrameCount = kFrameCount;
    m_anim.m_imgList.DeleteImageList();
    m_anim.m_imgList.Create(Px(kFrameSide), Px(kFrameSide), ILC_COLOR32 | ILC_MASK, 0, 1);
    m_anim.m_imgList.Add(frames, kSkinMask);
    m_nFramesDpi = GetDpi();
    ReleaseSkinBitmap(res, frames);
  }
  EasyLoadBmps(this, GetEasyBtn(), res);
  return 0;
}

int DlgBusy::FreeRes() {
  // The image list keeps its frames for the next showing.
  return FreeSkin(*this, m_imgBack, GetEasyBtn());
}

int DlgBusy::AdjustPos() {
  // The player draws whole frames at its top-left corner, so it is given
  // the frame's size (the template's icon static is far smaller).
  if (m_anim.m_hWnd)
    m_anim.SetWindowPos(nullptr, Px(165), Px(20), Px(kFrameSide), Px(kFrameSide), SWP_NOZORDER | SWP_NOACTIVATE);
  EasyLayout(this, GetEasyBtn());
  return 1;
}

BOOL DlgBusy::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  InitSkin(*this, 0, GetEasyBtn(), GetEasyTip());
  // The face says it in its picture; screen readers hear it from the
  // window and the animation, and the close button by its name.
  if (ResAssist* res = ResAssist::GetInst()) {
    const wchar_t* busy = res->GetTxt(pkg::kTextBusyName);
    SetWindowText(busy ? busy : L"");
    m_anim.SetAccName(busy);
    m_btnClose.SetAccName(res->GetTxt(pkg::kTipClose));
  }
  m_btnClose.ShowWindow(SW_HIDE);
  if (m_anim.m_nFrameCount >= 1) m_anim.SetTimer(kAnimTimer, kFramePeriodMs);
  SetTimer(kCloseOfferTimer, s_nCloseOfferMs);
  return TRUE;
}

void DlgBusy::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kCloseOfferTimer) {
    KillTimer(kCloseOfferTimer);
    m_btnClose.ShowWindow(SW_SHOW);
    // A keyboard user gets the way out at once (Space presses it), with the
    // focus mark when the window underneath shows marks. Only while this
    // dialog is the active one: the focus is never taken from elsewhere.
    if (::GetActiveWindow() == m_hWnd) {
      if (SkinFocusMarksOn(::GetWindow(m_hWnd, GW_OWNER))) SkinSetFocusMarks(m_hWnd, true);
      SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_btnClose.m_hWnd), TRUE);
    }
  }
  Default();
}

void DlgBusy::OnBnClickedClose() { ShowBusy(nullptr, FALSE); }
