#include "dialogs/DlgUpdate.h"

#include <shellapi.h>

#include "dialogs/SkinParts.h"
#include "dialogs/resource.h"
#include "hostenv/PackageIds.h"
#include "skin/TextFormat.h"
#include "vomsa/HostEnv.h"

namespace {

// The most characters FormatText may produce for the download address.
constexpr int kUrlChars = 1023;

const _stEasyTipItem kTips[] = {
    {pkg::kTipClose, IDC_SBTN_CLOSE, EASY_TIP},
    {pkg::kTipDownload, IDC_DOWNLOAD, EASY_TIP},
    {0, 0, EASY_TIP_END},
};

// The default for s_pfnOpenUrl: the shell's "open" verb on the address, with no parent window.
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

const _stEasyBtnItem* DlgUpdate::GetEasyBtn() {
  static const _stEasyBtnItem kRows[] = {
      {EasyCtrl<&DlgUpdate::m_btnClose>, pkg::kStripTitleClose, -27, 2, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&DlgUpdate::m_btnDownload>, pkg::kStripDownload, 165, 130, 0, 0, 0, 0, kEasyBmpPos},
      {EasyCtrl<&DlgUpdate::m_stMessage>, 0, 85, 90, 360, 20, kSkinBody, kSkinInk, kEasyBoxColors},
      kEasyEnd,
  };
  return kRows;
}

const _stEasyTipItem* DlgUpdate::GetEasyTip() { return kTips; }

int DlgUpdate::LoadRes() { return LoadSkin(*this, m_imgBack, pkg::kBitmapUpdateFace, GetDpi(), GetEasyBtn()); }

int DlgUpdate::FreeRes() { return FreeSkin(*this, m_imgBack, GetEasyBtn()); }

int DlgUpdate::AdjustPos() {
  EasyLayout(this, GetEasyBtn());
  return 1;
}

BOOL DlgUpdate::OnInitDialog() {
  cnd_SkinDlg::OnInitDialog();
  InitSkin(*this, pkg::kTitleUpdate, GetEasyBtn(), GetEasyTip());
  return TRUE;
}

void DlgUpdate::OnBnClickedClose() { CDialog::OnCancel(); }

CString DlgUpdate::DownloadUrl() {
  ResAssist* res = ResAssist::GetInst();
  const int appId = KerAssist::GetInst()->GetAppId();
  const int src = PubAssist::GetInst()->GetAppSrc();
  // The package text is data: only its integer conversions take the two
  // numbers (see FormatText).
  CString url = FormatText(res ? res->GetTxt(pkg::kTextDownloadFormat) : nullptr, {appId, src}, kUrlChars);
  // Any other result, such as a format that yields a file path or an empty text, is returned as an
  // empty address.
  return IsWebAddress(url) ? url : CString();
}

void DlgUpdate::OnBnClickedDownload() {
  const CString url = DownloadUrl();
  // Nothing is opened for an empty address, or when s_pfnOpenUrl has been set to null.
  if (!url.IsEmpty() && s_pfnOpenUrl) s_pfnOpenUrl(url);
}
