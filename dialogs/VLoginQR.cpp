/*
 * Shows the QR sign-in code and polls the server for the state of its scan. BuildLoginQR gathers
 * the app id, publisher source, current listen and QR address from the service singletons, builds
 * the text and encodes it. The repaint timer draws the code picture every 300 ms. The query timer
 * fires once: it hands a status query to the user dialog, which receives the reply and arms the
 * next query through QRSQryNext. The back button returns to the name-and-password page.
 */
#include "dialogs/VLoginQR.h"

#include "channel/WireFormat.h"
#include "codecs/QrEncoder.h"
#include "dialogs/DlgUser.h"
#include "dialogs/QrLoginText.h"
#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"
#include "vomsa/HostEnv.h"

namespace {

const _stEasyTipItem kTips[] = {
    {pkg::kTipBack, IDC_BACK, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

}  // namespace

IMPLEMENT_DYNAMIC(VLoginQR, cnd_SubView)

BEGIN_MESSAGE_MAP(VLoginQR, VUser)
  ON_WM_TIMER()
  ON_BN_CLICKED(IDC_BACK, &VLoginQR::OnBack)
END_MESSAGE_MAP()

VLoginQR::VLoginQR(CWnd* pParentWnd) : VUser(IDD_VLOGINQR, pParentWnd) {}

void VLoginQR::DoDataExchange(CDataExchange* pDX) {
  VUser::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_QR_HINT, m_stHint);
  DDX_Control(pDX, IDC_BACK, m_btnBack);
}

const _stEasyBtnItem* VLoginQR::GetEasyBtn() {
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&VLoginQR::m_stHint>, 0, 192, 225, 180, 16, kSkinBody, kSkinHintInk, kEasyBoxColors},
      {EasyCtrl<&VLoginQR::m_btnBack>, pkg::kStripBack, 18, 0, 0, 0, 0, 0, kEasyBmpPos},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* VLoginQR::GetEasyTip() { return kTips; }

BOOL VLoginQR::OnInitDialog() {
  VUser::OnInitDialog();
  if (m_grCode.CreateOver(this, IDC_QR_CODE, CRect(0, 0, 0, 0))) {
    // Its name and description are set only when the package can be had.
    if (ResAssist* res = ResAssist::GetInst()) {
      m_grCode.SetAccName(res->GetTxt(pkg::kTextQrSignInName));
      m_grCode.SetAccDescription(res->GetTxt(pkg::kTextQrSignInHelp));
    }
  }
  AdjustPos();
  AddTips();
  return TRUE;
}

int VLoginQR::AdjustPos() {
  VUser::AdjustPos();
  // The window exists only if CreateOver succeeded; it covers the same scaled square where the
  // repaint timer draws the code.
  if (m_grCode.m_hWnd)
    m_grCode.SetWindowPos(nullptr, Px(kCodeX), Px(kCodeY), Px(QrCode::kImageSize), Px(QrCode::kImageSize),
                          SWP_NOZORDER | SWP_NOACTIVATE);
  return 1;
}

void VLoginQR::BuildLoginQR() {
  AppCfg* cfg = AppCfg::GetInst();
  // One code per listen: its text and timers stay as they are.
  if (m_qrCode.Symbol() && m_nBuiltListen == cfg->GetQRSLsnSerial()) return;
  m_nBuiltListen = cfg->GetQRSLsnSerial();
  const int appId = KerAssist::GetInst()->GetAppId();
  const int src = PubAssist::GetInst()->GetAppSrc();

  char code[260];
  char tag[260];
  const int listenId = cfg->GetQRSLsn(code, sizeof code, tag, sizeof tag);
  char uriText[sizeof(wire::AppCfgReply::qrUriText)];
  char uriFormat[sizeof(wire::AppCfgReply::qrUriFormat)];
  cfg->GetQRSUri(uriText, sizeof uriText, uriFormat, sizeof uriFormat);

  const std::string content = QrLoginContent(appId, src, listenId, code);
  m_strLoginText = QrLoginText(uriFormat, sizeof uriFormat, uriText, sizeof uriText, tag, content);
  m_qrCode.ReleaseImage();  // the picture of an earlier listen's code goes too
  m_qrCode.SetSymbol(QrEncodeText(m_strLoginText.c_str()));
  if (m_grCode.m_hWnd) m_grCode.ShowWindow(m_qrCode.Symbol() ? SW_SHOWNA : SW_HIDE);

  // SetTimer with an id already running replaces that timer, so a rebuild restarts both the
  // repaint and the wait for the first query.
  SetTimer(kRepaintTimer, kRepaintMs);
  SetTimer(kQueryTimer, kFirstQueryMs);
}

void VLoginQR::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kRepaintTimer) {
    CClientDC dc(this);
    m_qrCode.DrawAt(dc, Px(kCodeX), Px(kCodeY), Px(QrCode::kImageSize));
  } else if (nIDEvent == kQueryTimer) {
    if (DlgUser* dlg = GetUserDlg()) {
      // The pending state is set before the request, so a close asked for meanwhile waits for the
      // reply; the timer is killed so that only one query is sent until QRSQryNext arms the next.
      dlg->SetQRSQuery(1);
      KillTimer(kQueryTimer);
      AppCfg::GetInst()->ReqQRSQry(dlg);
    } else {
      // Without the user dialog there is no sink for the reply, so polling stops.
      KillTimer(kQueryTimer);
    }
  }
  // The message goes on to the default handling after either timer.
  Default();
}

void VLoginQR::OnBack() {
  if (DlgUser* dlg = GetUserDlg()) dlg->SwitchSubView(DlgUser::kLoginUP, 0);
}
