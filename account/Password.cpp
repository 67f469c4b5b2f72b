/*
 * Each call converts the password once through WirePassword, which classifies it by its converted
 * byte count and wipes its buffer when destroyed. CheckPassword only reports that class;
 * DigestPassword also hashes the bytes when they pass.
 */
#include "account/Password.h"

#include <windows.h>

#include <cstring>

#include "account/AnsiText.h"
#include "codecs/Md5.h"

namespace account {

namespace {

constexpr int kMinBytes = 6;
constexpr int kMaxBytes = 16;

// The password in the code page, wiped when it goes.
struct WirePassword {
  char bytes[kAnsiBuffer];
  PasswordCheck check;
  explicit WirePassword(const wchar_t* password) {
    const int n = ToWireText(password, bytes, static_cast<int>(sizeof bytes));
    // The foreign-character result is tested before the length, so it wins even when the byte
    // count is also out of range.
    if (n == kTextForeign) {
      check = PasswordCheck::kForeign;
    } else {
      // Both bounds are inclusive: 6 or 16 bytes give kOk, while 5 or 17 give kLength.
      check = n >= kMinBytes && n <= kMaxBytes ? PasswordCheck::kOk : PasswordCheck::kLength;
    }
  }
  ~WirePassword() { SecureZeroMemory(bytes, sizeof bytes); }
  // Copying is deleted so the converted bytes exist in one buffer and are wiped once.
  WirePassword(const WirePassword&) = delete;
  WirePassword& operator=(const WirePassword&) = delete;
};

}  // namespace

PasswordCheck CheckPassword(const wchar_t* password) { return WirePassword(password).check; }

PasswordCheck DigestPassword(const wchar_t* password, char (&digest)[kDigestBuffer]) {
  // The digest is zeroed before the check, so a refused password leaves only NULs in it.
  std::memset(digest, 0, sizeof digest);
  WirePassword wire(password);
  if (wire.check == PasswordCheck::kOk) Md5Hex(wire.bytes, digest);
  return wire.check;
}

}  // namespace account
