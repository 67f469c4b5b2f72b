#include "capi/TextRules.h"

#include "codecs/Md5.h"
#include "vomsa/Account.h"
#include "vomsa/VomsaC.h"

namespace capi {

namespace {

constexpr int kNameChars = 15;
constexpr int kWireTextBytes = 15;  // a 16-byte field with its terminator

}  // namespace

int ToAnsiStrict(const wchar_t* text, AnsiText& out, int fail) {
  SecureZeroMemory(out.bytes, sizeof out.bytes);
  if (!text || !text[0]) return 0;
  // UTF-8 as the system code page represents everything; it takes neither
  // the best-fit flag nor the default-character report.
  bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text, -1, out.bytes,
                              static_cast<int>(sizeof out.bytes) - 1, nullptr, utf8 ? nullptr : &usedDefault);
  if (n <= 0) {
    DWORD error = GetLastError();
    SecureZeroMemory(out.bytes, sizeof out.bytes);
    return error == ERROR_INSUFFICIENT_BUFFER ? fail : VOMSA_E_TEXT;
  }
  if (usedDefault) {
    SecureZeroMemory(out.bytes, sizeof out.bytes);
    return VOMSA_E_TEXT;
  }
  return n - 1;
}

int CheckName(const wchar_t* name) {
  if (!name) return VOMSA_E_ARGUMENT;
  if (wcslen(name) > kNameChars) return VOMSA_E_NAME;
  AnsiText ansi;
  int n = ToAnsiStrict(name, ansi, VOMSA_E_NAME);
  if (n < 0) return n;
  return AppUser::CheckName(ansi.bytes) ? VOMSA_OK : VOMSA_E_NAME;
}

int DigestPassword(const wchar_t* password, char digest[33]) {
  if (!password) return VOMSA_E_ARGUMENT;
  AnsiText ansi;
  int n = ToAnsiStrict(password, ansi, VOMSA_E_PASSWORD);
  if (n < 0) return n;
  if (!AppUser::CheckPwd(ansi.bytes)) return VOMSA_E_PASSWORD;
  Md5Hex(ansi.bytes, digest);
  return VOMSA_OK;
}

int ConvertInviter(const wchar_t* inviter, AnsiText& out) {
  SecureZeroMemory(out.bytes, sizeof out.bytes);
  if (!inviter || !inviter[0]) return VOMSA_OK;  // no inviter
  if (!AppUser::CheckInviter(inviter)) return VOMSA_E_INVITER;
  int n = ToAnsiStrict(inviter, out, VOMSA_E_INVITER);
  if (n < 0) return n;
  return n <= kWireTextBytes ? VOMSA_OK : VOMSA_E_INVITER;
}

int CopyOut(const wchar_t* text, wchar_t* buffer, int chars, int* needed) {
  if (chars < 0 || (chars > 0 && !buffer)) return VOMSA_E_ARGUMENT;
  if (!text) text = L"";
  int length = static_cast<int>(wcslen(text));
  if (needed) *needed = length + 1;
  if (chars == 0) return VOMSA_E_BUFFER;
  int n = length < chars - 1 ? length : chars - 1;
  for (int i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
  return n == length ? VOMSA_OK : VOMSA_E_BUFFER;
}

}  // namespace capi
