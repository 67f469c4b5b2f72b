/*
 * Checks host texts at the C boundary and converts them into fixed buffers. ToAnsiStrict maps the
 * conversion helper's too-long result to each caller's own error code. CheckName and
 * ConvertInviter add the wire limits and the account rules, and CopyOut writes texts back into
 * sized host buffers.
 */
#include "capi/TextRules.h"

#include "account/AnsiText.h"
#include "account/Password.h"
#include "channel/WireFormat.h"
#include "vomsa/Account.h"
#include "vomsa/VomsaC.h"

namespace capi {

namespace {

// The wire field's size less its terminator.
constexpr int kNameChars = sizeof(wire::LoginUPRequest::name) - 1;
constexpr int kWireTextBytes = sizeof(wire::RegUPRequest::inviter) - 1;  // the field with its terminator

}  // namespace

int ToAnsiStrict(const wchar_t* text, AnsiText& out, int fail) {
  // The last byte stays a terminator.
  const int n = account::ToWireText(text, out.bytes, static_cast<int>(sizeof out.bytes) - 1);
  if (n == account::kTextTooLong) return fail;
  if (n < 0) return VOMSA_E_TEXT;
  return n;
}

int CheckName(const wchar_t* name) {
  if (!name) return VOMSA_E_ARGUMENT;
  // Counted in UTF-16 units before conversion.
  if (wcslen(name) > kNameChars) return VOMSA_E_NAME;
  AnsiText ansi;
  int n = ToAnsiStrict(name, ansi, VOMSA_E_NAME);
  if (n < 0) return n;
  return AppUser::CheckName(ansi.bytes) ? VOMSA_OK : VOMSA_E_NAME;
}

int DigestPassword(const wchar_t* password, char (&digest)[account::kDigestBuffer]) {
  if (!password) return VOMSA_E_ARGUMENT;
  switch (account::DigestPassword(password, digest)) {
    case account::PasswordCheck::kOk:
      return VOMSA_OK;
    case account::PasswordCheck::kForeign:
      return VOMSA_E_TEXT;
    case account::PasswordCheck::kLength:
      break;
  }
  return VOMSA_E_PASSWORD;
}

int ConvertInviter(const wchar_t* inviter, AnsiText& out) {
  SecureZeroMemory(out.bytes, sizeof out.bytes);
  if (!inviter || !inviter[0]) return VOMSA_OK;  // no inviter
  if (!AppUser::CheckInviter(inviter)) return VOMSA_E_INVITER;
  int n = ToAnsiStrict(inviter, out, VOMSA_E_INVITER);
  if (n < 0) return n;
  // The buffer may hold more bytes than the wire field, so this second limit is needed.
  return n <= kWireTextBytes ? VOMSA_OK : VOMSA_E_INVITER;
}

int CopyOut(const wchar_t* text, wchar_t* buffer, int chars, int* needed) {
  if (chars < 0 || (chars > 0 && !buffer)) return VOMSA_E_ARGUMENT;
  if (!text) text = L"";
  int length = static_cast<int>(wcslen(text));
  if (needed) *needed = length + 1;
  // needed is already filled, so a host can pass zero units to learn the size.
  if (chars == 0) return VOMSA_E_BUFFER;
  // Example: chars 4, length 5 gives n 3; a high surrogate at 2 followed by a low one at 3 cuts n
  // to 2, needed 6, VOMSA_E_BUFFER.
  int n = length < chars - 1 ? length : chars - 1;
  // A cut never splits a surrogate pair: the high half goes with its pair.
  if (n < length && n > 0 && IS_HIGH_SURROGATE(text[n - 1]) && IS_LOW_SURROGATE(text[n])) --n;
  for (int i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
  return n == length ? VOMSA_OK : VOMSA_E_BUFFER;
}

}  // namespace capi
