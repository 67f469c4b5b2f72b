#include "dialogs/DlgUpdate.h"

#include <shellapi.h>

#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "skin/TextFormat.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr long kFace = 0x10001002;
constexpr long kTitle = 0x70001001;
constexpr long kDownloadFormat = 0x10000003;
constexpr long kCloseStrip = 0x10001008;
constexpr long kDownloadStrip = 0x10001007;
constexpr int kUrlChars = 1023;

const _stEasyTipItem kTips[] = {
    {0x60001001, IDC_SBTN_CLOSE, EASY_TIP},
    {0x60001002, IDC_DOWNLOAD, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

void ShellOpen(const wchar_t* url) { ::ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL); }

bool IsWebAddress(const CString& url) {
  return _wcsnicmp(url, L"https://", 8) == 0 || _wcsnicmp(url, L"http://", 7) == 0;
}

}  // namespace

DlgUpdate::UrlOpener DlgUpdate::s_pfnOpenUrl = &ShellOpen;

IMPLEMENT_DYNAMIC(DlgUpdate, cnd_SkinDlg)

BEGIN_MESSAGE_MAP(DlgUpdate, cnd_SkinDlg)
  ON_BN_CLICKED(IDC_SBTN_CLOSE, &DlgUpdate::OnBnClickedClose)
  ON_BN_CLICKED(IDC_DOWNLOAD, &DlgUpdate::OnBnClickedDownload)
END_MESSAGE_MAP()

DlgUpdate::DlgUpdate() : cnd_SkinDlg(IDD_UPDATE, nullptr) {}

DlgUpdate::~DlgUpdate() = default;

void DlgUpdate::RunModalS() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  DlgUpdate dlg;
  dlg.DoModal(HWND(nullptr));
}

void DlgUpdate::DoDataExchange(CDataExchange* pDX) {
  cnd_SkinDlg::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SBTN_CLOSE, m_btnClose);
  DDX_Control(pDX, IDC_DOWNLOAD, m_btnDownload);
  DDX_Control(pDX, IDC_UPDATE_MSG, m_stMessage);
}

_stEasyBtnItem* DlgUpdate::GetEasyBtn() {
  const _stEasyBtnItem rows[] = {
      {&m_btnClose, kCloseStrip, -27, 2, 0, 0, 0, 0, kEasyBmpPos},
      {&m_btnDownload, kDownloadStrip, 165, 130, 0, 0, 0, 0, kEasyBmpPos},
      {&m_stMessage, 0, 85, 90, 360, 20, RGB(241, 241, 241), RGB(36, 98, 154), kEasyBoxColors},
      kEasyEnd,
  };
  return NewEasyTable(rows);
}

const _stEasyTipItem* DlgUpdate::GetEasyTip() { return kTips; }

int DlgUpdate::LoadRes() {
  return LoadSkin(m_imgBack, kFace, GetDpi(), [this] { return GetEasyBtn(); });
}

int DlgUpdate::FreeRes() {
  return FreeSkin(m_imgBack, [this] { return GetEasyBtn(); });
}

int DlgUpdate::AdjustPos() {
  EasyLayout(this, GetEasyBtn());
  return 1;
}

BOOL DlgUpdate::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  InitSkin(
      *this, kTitle, [this] { return GetEasyBtn(); }, GetEasyTip());
  return TRUE;
}

void DlgUpdate::OnBnClickedClose() { CDialog::OnCancel(); }

CString DlgUpdate::DownloadUrl() {
  ResAssist* res = ResAssist::GetInst();
  const int appId = KerAssist::GetInst()->GetAppId();
  const int src = PubAssist::GetInst()->GetAppSrc();
  // The package text is data: only its integer conversions take the two
  // numbers (see FormatText).
  CString url = FormatText(res ? res->GetTxt(kDownloadFormat) : nullptr, {appId, src}, kUrlChars);
  return IsWebAddress(url) ? url : CString();
}

void DlgUpdate::OnBnClickedDownload() {
  const CString url = DownloadUrl();
  if (!url.IsEmpty() && s_pfnOpenUrl) s_pfnOpenUrl(url);
}
