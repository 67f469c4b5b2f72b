/*
 * The renewal dialog offers a yearly and a monthly plan and waits for its payment. OnInitDialog
 * skins the dialog and creates the code graphic, then posts WM_LOAD_PLANS. OnLoadPlans either
 * shows the plans at once or requests the configuration behind the busy dialog. ShowPlans fills in
 * the prices and starts a repeating timer that redraws the chosen plan's code. Payment messages
 * arm a one-shot poll timer or request the membership, and service replies reach EndOfASR, whose
 * flags refresh the plans, hide the busy dialog or close. m_nPlan, read from the radio pair by
 * UpdateData, chooses both the code and its description.
 */
#include "dialogs/DlgRnwqr.h"

#include "channel/WireFormat.h"
#include "dialogs/DlgBusy.h"
#include "dialogs/DlgUser.h"
#include "dialogs/ReplyActions.h"
#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "skin/TextFormat.h"
#include "vomsa/Account.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr int kPriceChars = 255;
// The largest poll delay taken from a payment-state message, in seconds; OnPaymentState clamps
// lParam to it before multiplying by 1000.
constexpr LPARAM kMaxPollSeconds = 3600;

const _stEasyTipItem kTips[] = {{0, 0, EASY_TIP_END}};

// Reads one format from the package's price format list into a buffer of kPriceChars + 1 wide
// characters, passing its size in bytes less one character (510). Without a resource package the
// format stays empty.
CString PriceText(long item, FmtArg value) {
  wchar_t format[kPriceChars + 1] = L"";
  if (ResAssist* res = ResAssist::GetInst())
    res->GetMTxtItem(pkg::kListPriceFormats, item, format, long(sizeof format - sizeof(wchar_t)));
  // The package's format takes the price only where its conversion fits.
  return FormatText(format, {value}, kPriceChars);
}

}  // namespace

IMPLEMENT_DYNAMIC(DlgRnwqr, cnd_SkinDlg)

BEGIN_MESSAGE_MAP(DlgRnwqr, cnd_SkinDlg)
  ON_MESSAGE(VOMSA_WM_PAYMENT_STATE, &DlgRnwqr::OnPaymentState)
  ON_MESSAGE(DlgRnwqr::WM_PAYMENT_NOTICED, &DlgRnwqr::OnPaymentNoticed)
  ON_MESSAGE(DlgRnwqr::WM_LOAD_PLANS, &DlgRnwqr::OnLoadPlans)
  ON_WM_TIMER()
  ON_BN_CLICKED(IDC_RNW_YEARLY, &DlgRnwqr::OnPlanClicked)
  ON_BN_CLICKED(IDC_RNW_MONTHLY, &DlgRnwqr::OnPlanClicked)
  ON_BN_CLICKED(IDC_SBTN_CLOSE, &DlgRnwqr::OnBnClickedClose)
END_MESSAGE_MAP()

DlgRnwqr::DlgRnwqr(CWnd* pParentWnd) : cnd_SkinDlg(IDD_RENEWQR, pParentWnd) {}

DlgRnwqr::~DlgRnwqr() {
  // Replies to requests of this dialog must not reach it once it is gone.
  AppSvc::ForgetSink(this);
}

// The dialog lives on this stack frame, so its destructor, and with it ForgetSink, runs as soon as
// DoModal returns; m_pOwner stays null when no owner is given.
int DlgRnwqr::DoModalS(HWND hParent, DlgUser* pOwner) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  DlgRnwqr dlg(nullptr);
  if (pOwner) dlg.m_pOwner = pOwner;
  return int(dlg.DoModal(hParent));
}

INT_PTR DlgRnwqr::DoModal(HWND hParent) { return cnd_SkinDlg::DoModal(hParent); }

void DlgRnwqr::DoDataExchange(CDataExchange* pDX) {
  cnd_SkinDlg::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SBTN_CLOSE, m_btnClose);
  DDX_Control(pDX, IDC_RNW_NOTE2, m_stNote2);
  DDX_Control(pDX, IDC_RNW_NOTE1, m_stNote1);
  DDX_Control(pDX, IDC_RNW_MONTHLY_PRICE, m_stMonthlyPrice);
  DDX_Control(pDX, IDC_RNW_YEARLY_PRICE, m_stYearlyPrice);
  DDX_Control(pDX, IDC_RNW_MONTHLY, m_rbMonthly);
  DDX_Control(pDX, IDC_RNW_YEARLY, m_rbYearly);
  // DDX_Radio counts from the first button of the group, so yearly reads as 0 and monthly as 1,
  // the values of the Plan enum.
  DDX_Radio(pDX, IDC_RNW_YEARLY, m_nPlan);
}

const _stEasyBtnItem* DlgRnwqr::GetEasyBtn() {
  constexpr unsigned kRadio = EASY_POS | EASY_SIZE | EASY_BKCOLOR;
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&DlgRnwqr::m_btnClose>, pkg::kStripTitleClose, -27, 2, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&DlgRnwqr::m_stNote1>, 0, 90, 256, 160, 16, kSkinBody, kSkinHintInk, kEasyBoxColors},
      {EasyCtrl<&DlgRnwqr::m_stNote2>, 0, 84, 280, 170, 16, kSkinBody, kSkinPriceInk, kEasyBoxColors},
      {EasyCtrl<&DlgRnwqr::m_stYearlyPrice>, 0, 320, 100, 131, 16, kSkinBody, kSkinPriceInk, kEasyBoxColors},
      {EasyCtrl<&DlgRnwqr::m_stMonthlyPrice>, 0, 320, 160, 138, 16, kSkinBody, kSkinPriceInk, kEasyBoxColors},
      {EasyCtrl<&DlgRnwqr::m_rbYearly>, 0, 320, 126, 120, 20, kSkinBody, 0, kRadio},
      {EasyCtrl<&DlgRnwqr::m_rbMonthly>, 0, 320, 186, 120, 20, kSkinBody, 0, kRadio},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* DlgRnwqr::GetEasyTip() { return kTips; }

int DlgRnwqr::LoadRes() { return LoadSkin(*this, m_imgBack, pkg::kBitmapUserFace, GetDpi(), GetEasyBtn()); }

int DlgRnwqr::FreeRes() { return FreeSkin(*this, m_imgBack, GetEasyBtn()); }

int DlgRnwqr::AdjustPos() {
  EasyLayout(this, GetEasyBtn());
  if (m_grCode.m_hWnd)
    m_grCode.SetWindowPos(nullptr, Px(kCodeX), Px(kCodeY), Px(QrCode::kImageSize), Px(QrCode::kImageSize),
                          SWP_NOZORDER | SWP_NOACTIVATE);
  return 1;
}

BOOL DlgRnwqr::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  InitSkin(*this, pkg::kTitleRenewal, GetEasyBtn(), GetEasyTip());
  ResAssist* res = ResAssist::GetInst();
  // The close button has no tooltip here; screen readers hear its name.
  if (res) m_btnClose.SetAccName(res->GetTxt(pkg::kTipClose));
  if (m_grCode.CreateOver(this, IDC_RNW_CODE, CRect(0, 0, 0, 0)) && res)
    m_grCode.SetAccName(res->GetTxt(pkg::kTextPayCodeName));
  // m_grCode was just created with an empty rectangle; this call places it at (kCodeX, kCodeY)
  // with the code's size, scaled by Px, the same square that DrawCode paints.
  AdjustPos();
  // Posted rather than called, so the loading runs from the message loop after initialization has
  // ended, and this window can own the busy dialog.
  PostMessage(WM_LOAD_PLANS, 0, 0);
  return TRUE;
}

LRESULT DlgRnwqr::OnLoadPlans(WPARAM, LPARAM) {
  // In the QR pay test configuration the plans are shown at once. Otherwise the busy dialog covers
  // this one until a reply reaches EndOfASR, whose flags may show the plans and hide it.
  if (AppCfg::GetInst()->QRPayTest()) {
    ShowPlans();
    return 0;
  }
  DlgBusy::ShowBusy(m_hWnd, TRUE);
  ASEasy::ReqQROCfg(AppUser::GetInst()->GetUID(), this);
  return 0;
}

void DlgRnwqr::ShowPlans() {
  AppCfg* cfg = AppCfg::GetInst();
  // Each amount is divided by 100 before it is formatted, the monthly one by 100.0, so that one
  // goes to FmtArg as a floating value. Index 1 is the yearly plan and 0 the monthly one, as
  // ConfigPlan maps them.
  m_stYearlyPrice.SetWindowText(PriceText(pkg::kPriceFormatYearly, cfg->GetAmount(1) / 100));
  m_stMonthlyPrice.SetWindowText(PriceText(pkg::kPriceFormatMonthly, cfg->GetAmount(0) / 100.0));
  m_stYearlyPrice.Invalidate(TRUE);
  m_stMonthlyPrice.Invalidate(TRUE);
  DescribeCode();
  if (cfg->AppayTest()) ASEasy::EnableIpn(m_hWnd);
  // SetTimer with the same id replaces the running timer, so showing the plans again keeps one
  // code timer. It fires every 300 ms, and each tick calls DrawCode.
  SetTimer(kCodeTimer, kCodeMs);
}

void DlgRnwqr::DescribeCode() {
  AppCfg* cfg = AppCfg::GetInst();
  ResAssist* res = ResAssist::GetInst();
  // No description is set without a resource package, or when the code graphic could not be
  // created in OnInitDialog.
  if (!res || !m_grCode.m_hWnd) return;
  // The package's format takes the amount only where its conversion fits.
  const CString text =
      m_nPlan == kYearly ? FormatText(res->GetTxt(pkg::kTextPayCodeYearly), {cfg->GetAmount(1) / 100}, kPriceChars)
                         : FormatText(res->GetTxt(pkg::kTextPayCodeMonthly), {cfg->GetAmount(0) / 100.0}, kPriceChars);
  m_grCode.SetAccDescription(text);
}

void DlgRnwqr::DrawCode() {
  AppCfg* cfg = AppCfg::GetInst();
  if (!cfg->QRPayTest()) return;
  // SW_SHOWNA shows the graphic without activating it, so the focus stays where the user left it.
  if (m_grCode.m_hWnd && !m_grCode.IsWindowVisible()) m_grCode.ShowWindow(SW_SHOWNA);
  CClientDC dc(this);
  cfg->QRPayGet(ConfigPlan(m_nPlan))->DrawAt(dc, Px(kCodeX), Px(kCodeY), Px(QrCode::kImageSize));
}

void DlgRnwqr::RequestMembership() {
  AppUser* user = AppUser::GetInst();
  ASEasy::ReqVip(user->GetUID(), user->GetToken(), this);
}

LRESULT DlgRnwqr::OnPaymentState(WPARAM wParam, LPARAM lParam) {
  if (wParam != WPARAM(wire::kPaymentPaid)) {
    // Any state other than paid is a wait. A positive lParam becomes the poll delay in seconds, so
    // 5000 gives 3600 * 1000 = 3,600,000 ms, and 0 or less arms no poll.
    if (lParam >= 1) SetTimer(kPollTimer, UINT((lParam > kMaxPollSeconds ? kMaxPollSeconds : lParam) * 1000));
    return 0;
  }
  // Paid: the busy dialog stays over this one until the membership reply comes back through
  // EndOfASR.
  DlgBusy::ShowBusy(m_hWnd, TRUE);
  RequestMembership();
  return 0;
}

LRESULT DlgRnwqr::OnPaymentNoticed(WPARAM, LPARAM) {
  // The membership is requested only after kNoticedMs (10 s), from OnTimer, with the busy dialog
  // shown meanwhile.
  DlgBusy::ShowBusy(m_hWnd, TRUE);
  SetTimer(kNoticedTimer, kNoticedMs);
  return 0;
}

void DlgRnwqr::OnTimer(UINT_PTR nIDEvent) {
  switch (nIDEvent) {
    case kCodeTimer:
      DrawCode();
      break;
    // The noticed and poll timers are one-shot, each killed on its first tick, while the code
    // timer keeps running.
    case kNoticedTimer:
      RequestMembership();
      KillTimer(kNoticedTimer);
      break;
    case kPollTimer:
      KillTimer(kPollTimer);
      ASEasy::ReqQRIpnQry();
      break;
    default:
      break;
  }
  Default();
}

void DlgRnwqr::OnPlanClicked() {
  // Reads the radio pair into m_nPlan; the next code timer tick draws the new plan's code, and the
  // description follows at once.
  UpdateData(TRUE);
  DescribeCode();
}

void DlgRnwqr::Close() {
  // Ends the modal loop as a cancel, then turns off the payment notification that ShowPlans may
  // have turned on through EnableIpn.
  CDialog::OnCancel();
  ASEasy::DisableIpn();
}

void DlgRnwqr::OnBnClickedClose() { Close(); }

void DlgRnwqr::EndOfASR(int kind, int code, int result) {
  const ReplyActions actions = ActionsFor(kind, code, result);
  const int flags = actions.flags;
  // Flags of 0 leave the dialog as it is.
  if (flags == 0) return;
  if (actions.signedOut) {
    // There is no membership to announce.
    DlgBusy::ShowBusy(nullptr, FALSE);
    Close();
    return;
  }
  if (flags & RSC_REFRESH_PAYCODES) ShowPlans();
  if (flags & RSC_HIDE_BUSY) DlgBusy::ShowBusy(nullptr, FALSE);
  // On a close flag the renewal text is shown in a message box, a DlgUser owner passed to DoModalS
  // is cancelled, and then this dialog closes.
  if (flags & RSC_CLOSE_DIALOG) {
    ResAssist* res = ResAssist::GetInst();
    const wchar_t* text = res ? res->GetTxt(pkg::kTextRenewed) : nullptr;
    AfxMessageBox(text ? text : L"", MB_OK);
    if (m_pOwner) m_pOwner->OnCancel();
    Close();
  }
}
