// The library's modal dialogs through the C interface.
#include "capi/Entry.h"
#include "channel/UiBridge.h"
#include "vomsa/Account.h"

using capi::OnSession;
using capi::Session;

namespace {

// Runs a dialog of the library: its modal loop dispatches replies and host
// callbacks, during which VomsaStop must wait.
template <typename Run>
int RunDialog(Session& session, void* parentWindow, Run run) {
  HWND parent = static_cast<HWND>(parentWindow);
  if (parent && !IsWindow(parent)) return VOMSA_E_ARGUMENT;
  int status;
  {
    capi::CallDepth::Scope scope(session.Depth());
    status = run(parent);
  }
  session.ReclaimPaymentEvents();
  return status;
}

}  // namespace

extern "C" int VOMSA_CALL VomsaShowAccountDialog(void* parentWindow) {
  return OnSession([&](Session& session) {
    return RunDialog(session, parentWindow, [](HWND parent) {
      return channel::UiRunUserDialog(parent) == -1 ? static_cast<int>(VOMSA_E_SYSTEM) : static_cast<int>(VOMSA_OK);
    });
  });
}

extern "C" int VOMSA_CALL VomsaRenew(void* parentWindow, int showMessage) {
  return OnSession([&](Session& session) {
    return RunDialog(session, parentWindow, [&](HWND parent) {
      ASEasy::Renew(parent, showMessage);
      return static_cast<int>(VOMSA_OK);
    });
  });
}
