#pragma once
// The dialogs the channel and the facade open live in the dialogs subsystem,
// which registers them here (once, on the user-interface thread, before the
// first reply can need them: at module load or on its first use); the tests
// register recorders. An empty entry makes the call do nothing visible;
// message boxes default to MessageBoxW, the beep to MessageBeep and the
// process end to exit().

#include <windows.h>

namespace channel {

struct UiBridge {
  void (*runUpdateDialog)();                                       // DlgUpdate, modal, no parent
  void (*destroyBusyDialog)();                                     // deletes the process-wide DlgBusy
  void (*runRenewDialog)(HWND parent);                             // DlgRnwqr, modal over parent
  int (*runUserDialog)(HWND parent);                               // DlgUser::DoModalS
  int (*showMessage)(HWND owner, const wchar_t* text, UINT type);  // default MessageBoxW
  void (*endProcess)(int code);                                    // default: the runtime's exit
  void (*beep)(UINT type);                                         // default MessageBeep
};

// The one table of the process; entries may be replaced at any time on the
// user-interface thread.
UiBridge& GetUiBridge();

void UiRunUpdateDialog();
void UiDestroyBusyDialog();
void UiRunRenewDialog(HWND parent);
int UiRunUserDialog(HWND parent);
int UiShowMessage(HWND owner, const wchar_t* text, UINT type);
void UiEndProcess(int code);
void UiBeep(UINT type);

}  // namespace channel
