/*
 * Keeps the process's single VomsaCm, built on first use with placement new in storage from
 * s_holderRoom. It routes message windows to the version service (which 0) or the application
 * service (which 1); other values are ignored.
 */
#include "vomsa/VomsaCm.h"

#include "channel/UiBridge.h"
#include "hostenv/StaticRoom.h"
#include "vomsa/Account.h"
#include "vomsa/Services.h"

VomsaCm* VomsaCm::s_lpThis = nullptr;
static StaticRoom<VomsaCm> s_holderRoom;

VomsaCm::VomsaCm() : m_pCfg(nullptr) {}

VomsaCm* VomsaCm::GetInst() {
  if (!s_lpThis) s_lpThis = new (s_holderRoom.Place()) VomsaCm();
  return s_lpThis;
}

// The other singletons and the busy dialog are torn down before the instance is destroyed in
// place. Resetting s_lpThis lets a later GetInst build a fresh one.
void VomsaCm::Destroy() {
  AppCfg::Destroy();
  AppUser::Destroy();
  AppSvc::Destroy();
  VerSvc::Destroy();
  channel::UiDestroyBusyDialog();
  if (s_lpThis) s_lpThis->~VomsaCm();
  s_lpThis = nullptr;
}

void VomsaCm::Init(IVomsaCfg* cfg) { m_pCfg = cfg; }

void VomsaCm::SetMsgWnd(int which, HWND hWnd) {
  // A service that cannot be made (out of memory) has no window to keep.
  if (which == 0) {
    if (VerSvc* svc = VerSvc::GetInst()) svc->SetMsgWnd(hWnd);
  } else if (which == 1) {
    if (AppSvc* svc = AppSvc::GetInst()) svc->SetMsgWnd(hWnd);
  }
}
