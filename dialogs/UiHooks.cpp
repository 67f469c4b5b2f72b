#include "dialogs/UiHooks.h"

#include "channel/UiBridge.h"
#include "dialogs/DlgBusy.h"
#include "dialogs/DlgRnwqr.h"
#include "dialogs/DlgUpdate.h"
#include "dialogs/DlgUser.h"
#include "framework/AfxApp.h"

namespace {

void RunRenew(HWND hParent) { DlgRnwqr::DoModalS(hParent, nullptr); }

// The channel's message boxes (the length checks of the user record, the
// renewal entry) look like the dialogs' own: owned by the active window, so
// they are modal to the dialog the user is working in, with the library's
// caption.
int ShowMessage(HWND, const wchar_t* text, UINT type) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxMessageBox(text, type);
}

struct Registrar {
  Registrar() { RegisterDialogHooks(); }
} g_registrar;

}  // namespace

void RegisterDialogHooks() {
  channel::UiBridge& bridge = channel::GetUiBridge();
  bridge.runUpdateDialog = &DlgUpdate::RunModalS;
  bridge.destroyBusyDialog = &DlgBusy::Destroy;
  bridge.runRenewDialog = &RunRenew;
  bridge.runUserDialog = &DlgUser::DoModalS;
  bridge.showMessage = &ShowMessage;
}
