#pragma once
// Page 3 of the user dialog: a QR code to scan with a phone messenger, and
// the polling of the server for the scan's state.
#include <string>

#include "dialogs/VUser.h"
#include "skin/SkinBtn.h"
#include "skin/SkinGraphic.h"
#include "skin/SkinStatic.h"
#include "vomsa/QrCode.h"

class VLoginQR : public VUser {
  DECLARE_DYNAMIC(VLoginQR)
public:
  explicit VLoginQR(CWnd* pParentWnd);

  const _stEasyBtnItem* GetEasyBtn() override;
  const _stEasyTipItem* GetEasyTip() override;
  BOOL OnInitDialog() override;

  // Builds the code of the current QR listen and arms the repaint and the
  // first status query. The code of a listen is built once: called again
  // for the same listen, it leaves code and timers as they are; a new
  // listen (or a code that could not be encoded) builds anew.
  void BuildLoginQR();

  // What the code says (empty before BuildLoginQR).
  const std::string& GetLoginText() const { return m_strLoginText; }

  static constexpr UINT_PTR kRepaintTimer = 1;
  static constexpr UINT_PTR kQueryTimer = 2;
  static constexpr UINT kRepaintMs = 300;
  static constexpr UINT kFirstQueryMs = 6000;
  static constexpr int kCodeX = 150;
  static constexpr int kCodeY = 25;

  QrCode m_qrCode;
  cnd_SkinStatic m_stHint;
  cnd_SkinBtn m_btnBack;
  cnd_SkinGraphic m_grCode;  // what screen readers hear of the code

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnTimer(UINT_PTR nIDEvent);
  void OnBack();
  int AdjustPos() override;

  std::string m_strLoginText;
  int m_nBuiltListen = 0;  // AppCfg's listen serial the code was built for

  DECLARE_MESSAGE_MAP()
};
