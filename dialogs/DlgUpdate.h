#pragma once
// Tells the user that the running version is too old and offers the
// download page. The version service runs it modally.
#include "skin/EasyTables.h"
#include "skin/SkinBtn.h"
#include "skin/SkinDlg.h"
#include "skin/SkinStatic.h"

class DlgUpdate : public cnd_SkinDlg {
  DECLARE_DYNAMIC(DlgUpdate)
public:
  DlgUpdate();
  ~DlgUpdate() override;

  // Runs the dialog modally without a parent under the library's own
  // module state (the version service's entry).
  static void RunModalS();

  // Opens an address in the system's browser. Replaceable so that tests
  // can see the address instead of launching a browser.
  using UrlOpener = void (*)(const wchar_t* url);
  static UrlOpener s_pfnOpenUrl;

  // The download address: the package's pkg::kTextDownloadFormat filled with the
  // application id and the source number. Empty when it is not a web
  // address (only http and https addresses are opened).
  static CString DownloadUrl();

  const _stEasyBtnItem* GetEasyBtn();
  const _stEasyTipItem* GetEasyTip();

  int LoadRes() override;
  int FreeRes() override;
  int AdjustPos() override;
  BOOL OnInitDialog() override;

  cnd_SkinSysBtn m_btnClose;
  cnd_SkinBtn m_btnDownload;
  cnd_SkinStatic m_stMessage;

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnBnClickedClose();
  void OnBnClickedDownload();

  DECLARE_MESSAGE_MAP()
};
