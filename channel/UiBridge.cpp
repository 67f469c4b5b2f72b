/*
 * Sends each UI request through the process-wide UiBridge table and falls back to a default, or to
 * nothing, when an entry is null. Registered entries run inside boundary::NoThrow, which is given
 * the result to use for the calls that return a value.
 */
#include "channel/UiBridge.h"

#include <cstdlib>

#include "hostenv/NoThrow.h"

namespace channel {

UiBridge& GetUiBridge() {
  // The function-local static starts with every entry null, so until something registers, each
  // call takes its fallback.
  static UiBridge bridge = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return bridge;
}

// The dialogs behind these allocate; what cannot be shown for want of
// memory is not shown (a message box counts as cancelled).
void UiRunUpdateDialog() {
  if (GetUiBridge().runUpdateDialog) boundary::NoThrow(GetUiBridge().runUpdateDialog);
}

void UiDestroyBusyDialog() {
  if (GetUiBridge().destroyBusyDialog) boundary::NoThrow(GetUiBridge().destroyBusyDialog);
}

void UiRunRenewDialog(HWND parent) {
  if (GetUiBridge().runRenewDialog) boundary::NoThrow([&] { GetUiBridge().runRenewDialog(parent); });
}

int UiRunUserDialog(HWND parent) {
  // With no user dialog registered the answer is IDCANCEL; -1 is the result handed to NoThrow.
  if (!GetUiBridge().runUserDialog) return IDCANCEL;
  return boundary::NoThrow(-1, [&] { return GetUiBridge().runUserDialog(parent); });
}

int UiShowMessage(HWND owner, const wchar_t* text, UINT type) {
  if (GetUiBridge().showMessage)
    return boundary::NoThrow(static_cast<int>(IDCANCEL), [&] { return GetUiBridge().showMessage(owner, text, type); });
  // A null text is shown as an empty string.
  return MessageBoxW(owner, text ? text : L"", L"", type);
}

void UiEndProcess(int code) {
  // The registered process end is called directly, without NoThrow, and this function returns
  // after it.
  if (GetUiBridge().endProcess) {
    GetUiBridge().endProcess(code);
    return;
  }
  std::exit(code);
}

void UiBeep(UINT type) {
  if (GetUiBridge().beep) {
    boundary::NoThrow([&] { GetUiBridge().beep(type); });
    return;
  }
  MessageBeep(type);
}

}  // namespace channel
