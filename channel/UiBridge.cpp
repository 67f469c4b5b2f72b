#include "channel/UiBridge.h"

#include <cstdlib>

namespace channel {

UiBridge& GetUiBridge() {
  static UiBridge bridge = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return bridge;
}

void UiRunUpdateDialog() {
  if (GetUiBridge().runUpdateDialog) GetUiBridge().runUpdateDialog();
}

void UiDestroyBusyDialog() {
  if (GetUiBridge().destroyBusyDialog) GetUiBridge().destroyBusyDialog();
}

void UiRunRenewDialog(HWND parent) {
  if (GetUiBridge().runRenewDialog) GetUiBridge().runRenewDialog(parent);
}

int UiRunUserDialog(HWND parent) {
  return GetUiBridge().runUserDialog ? GetUiBridge().runUserDialog(parent) : IDCANCEL;
}

int UiShowMessage(HWND owner, const wchar_t* text, UINT type) {
  if (GetUiBridge().showMessage) return GetUiBridge().showMessage(owner, text, type);
  return MessageBoxW(owner, text ? text : L"", L"", type);
}

void UiEndProcess(int code) {
  if (GetUiBridge().endProcess) {
    GetUiBridge().endProcess(code);
    return;
  }
  std::exit(code);
}

void UiBeep(UINT type) {
  if (GetUiBridge().beep) {
    GetUiBridge().beep(type);
    return;
  }
  MessageBeep(type);
}

}  // namespace channel
