#pragma once
// The library's waiting window: one modeless dialog for the whole process,
// shown over the dialog that sent a request (disabling it) and hidden when
// the reply has been handled.
#include "skin/AnimPlayer.h"
#include "skin/EasyTables.h"
#include "skin/SkinBtn.h"
#include "skin/SkinDlg.h"

class DlgBusy : public cnd_SkinDlg {
  DECLARE_DYNAMIC(DlgBusy)
public:
  DlgBusy();
  ~DlgBusy() override;

  // Shows the busy dialog over hOwner (the caller's dialog window) or hides
  // it (hOwner is not used then). Showing while it is shown keeps the one
  // window; showing over another owner moves it there.
  static void ShowBusy(HWND hOwner, BOOL bShow);
  // Deletes the process-wide object (the library's tear-down).
  static void Destroy();

  static DlgBusy* s_lpThis;

  // How long a request may go unanswered before the user is offered the
  // close button: a request that never reached a server has no reply. The
  // offer takes the keyboard focus; when this dialog goes, the dialog
  // manager gives the window underneath (re-enabled first, so that it is the
  // one activated) its focus back.
  static UINT s_nCloseOfferMs;

  const _stEasyBtnItem* GetEasyBtn();
  const _stEasyTipItem* GetEasyTip();

  int LoadRes() override;
  int FreeRes() override;
  int AdjustPos() override;
  BOOL OnInitDialog() override;

  cnd_AnimPlayer m_anim;
  cnd_SkinBtn m_btnClose;

protected:
  int m_nFramesDpi = 0;  // the DPI the image list's frames are drawn for

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnTimer(UINT_PTR nIDEvent);
  void OnBnClickedClose();

  DECLARE_MESSAGE_MAP()
};
