/*
 * Keeps one lazily created VomsaCm. Destroy tears down the AppCfg, AppUser, AppSvc and VerSvc
 * instances and the busy dialog, then deletes this one; a later GetInst makes a fresh one.
 */
#include "vomsa/VomsaCm.h"

#include "channel/UiBridge.h"
#include "vomsa/Account.h"
#include "vomsa/Services.h"

VomsaCm* VomsaCm::s_lpThis = nullptr;

VomsaCm::VomsaCm() : m_pCfg(nullptr) {}

VomsaCm* VomsaCm::GetInst() {
  if (!s_lpThis) s_lpThis = new VomsaCm();
  return s_lpThis;
}

void VomsaCm::Destroy() {
  AppCfg::Destroy();
  AppUser::Destroy();
  AppSvc::Destroy();
  VerSvc::Destroy();
  channel::UiDestroyBusyDialog();
  delete s_lpThis;
  s_lpThis = nullptr;
}

void VomsaCm::Init(IVomsaCfg* cfg) { m_pCfg = cfg; }

// Any value of which other than 0 or 1 is ignored.
void VomsaCm::SetMsgWnd(int which, HWND hWnd) {
  if (which == 0) {
    VerSvc::GetInst()->SetMsgWnd(hWnd);
  } else if (which == 1) {
    AppSvc::GetInst()->SetMsgWnd(hWnd);
  }
}
