#include "dialogs/Password.h"

#include "codecs/Md5.h"

void ToAnsi260(const wchar_t* text, char out[260]) {
  SecureZeroMemory(out, 260);
  if (!text) return;
  // One byte stays free so the converted text is always terminated.
  if (!::WideCharToMultiByte(CP_ACP, 0, text, -1, out, 259, nullptr, nullptr)) SecureZeroMemory(out, 260);
}

void DigestPassword(const wchar_t* password, char digest[33]) {
  char ansi[260];
  ToAnsi260(password, ansi);
  Md5Hex(ansi, digest);
  SecureZeroMemory(ansi, sizeof ansi);
}
