#include <cstring>

#include "account/AnsiText.h"
#include "account/LoginGate.h"
#include "account/Password.h"
#include "channel/HostLinks.h"
#include "channel/UiBridge.h"
#include "channel/WireFormat.h"
#include "hostenv/PackageIds.h"
#include "hostenv/StaticRoom.h"
#include "vomsa/Account.h"
#include "vomsa/VomsaCm.h"

namespace {

// The wire's fields: the name a text with its terminator, digest and token raw.
constexpr int kNameChars = sizeof(wire::LoginUPRequest::name) - 1;
constexpr int kDigestChars = sizeof(wire::LoginUPRequest::digest);
constexpr int kTokenChars = sizeof(wire::TokenRequest::token);

bool LengthIn(const char* text, size_t low, size_t high) {
  if (!text) return false;
  size_t n = std::strlen(text);
  return n >= low && n <= high;
}

// Token and digest are raw fields: all of their bytes are kept (a server may
// issue binary codes with NULs inside), followed by a terminator for the
// callers that read them as text.
void CopyRaw(char* field, const char* bytes, size_t size) {
  if (bytes)
    std::memcpy(field, bytes, size);
  else
    std::memset(field, 0, size);
  field[size] = 0;
}

// The host's store of the remembered login; without one nothing is
// remembered and automatic sign-in has nothing to use.
IVomsaCfg* HostStore() { return VomsaCm::s_lpThis ? VomsaCm::s_lpThis->GetCfg() : nullptr; }

}  // namespace

AppUser* AppUser::s_lpThis = nullptr;
static StaticRoom<AppUser> s_userRoom;

AppUser::AppUser() : m_nUID(0), m_nENO(0), m_nLoginMark(0), m_nVSeconds(0), m_nVLevel(0), m_nState(kSignedOut) {
  std::memset(m_szPendName, 0, sizeof m_szPendName);
  std::memset(m_szPendDigest, 0, sizeof m_szPendDigest);
  std::memset(m_szName, 0, sizeof m_szName);
  std::memset(m_szDigest, 0, sizeof m_szDigest);
  std::memset(m_szToken, 0, sizeof m_szToken);
  std::memset(&m_stVStart, 0, sizeof m_stVStart);
}

AppUser* AppUser::GetInst() {
  if (!s_lpThis) s_lpThis = new (s_userRoom.Place()) AppUser();
  return s_lpThis;
}

void AppUser::Destroy() {
  account::LoginsCancelled();
  if (!s_lpThis) return;
  s_lpThis->~AppUser();
  s_lpThis = nullptr;
}

int AppUser::CheckName(const char* name) { return LengthIn(name, 3, kNameChars) ? 1 : 0; }

int AppUser::CheckPwd(const char* pwd) { return LengthIn(pwd, 6, 16) ? 1 : 0; }

int AppUser::CheckNamePwd(const char* name, const char* pwd) {
  if (!CheckName(name)) {
    channel::UiShowMessage(nullptr, hostlink::Text(pkg::kTextBadName), MB_OK | MB_ICONSTOP);
    return 0;
  }
  if (!CheckPwd(pwd)) {
    channel::UiShowMessage(nullptr, hostlink::Text(pkg::kTextBadPassword), MB_OK | MB_ICONSTOP);
    return 0;
  }
  return 1;
}

int AppUser::CheckNamePwd(const wchar_t* name, const wchar_t* pwd) {
  // A text too long for the 260-byte buffer converts to nothing and so fails
  // its rule like any other wrong length. A name with a character the code
  // page has not converts to nothing too: it would reach the server as
  // another name.
  char ansiName[account::kAnsiBuffer];
  account::ToWireText(name, ansiName, sizeof ansiName);
  if (!CheckName(ansiName)) {
    channel::UiShowMessage(nullptr, hostlink::Text(pkg::kTextBadName), MB_OK | MB_ICONSTOP);
    return 0;
  }
  // The password's rule is the one the digest is made by.
  switch (account::CheckPassword(pwd)) {
    case account::PasswordCheck::kOk:
      return 1;
    case account::PasswordCheck::kForeign:
      channel::UiShowMessage(nullptr, hostlink::Text(pkg::kTextPasswordCharRefused), MB_OK | MB_ICONSTOP);
      return 0;
    case account::PasswordCheck::kLength:
      break;
  }
  channel::UiShowMessage(nullptr, hostlink::Text(pkg::kTextBadPassword), MB_OK | MB_ICONSTOP);
  return 0;
}

int AppUser::CheckInviter(const wchar_t* inviter) {
  if (!inviter) return 0;
  size_t n = wcslen(inviter);
  return n >= 3 && n <= sizeof(wire::RegUPRequest::inviter) - 1 ? 1 : 0;
}

void AppUser::GetVStart(void* out) const {
  if (out) std::memcpy(out, &m_stVStart, sizeof m_stVStart);
}

void AppUser::LoginUP(const wchar_t* name, const char* digest, IASNSink* sink) {
  // A name that does not fit the 15-character field (or the 15-byte wire
  // field once converted) is refused rather than cut into another name.
  char ansi[account::kAnsiBuffer];
  int ansiLen = account::ToWireText(name, ansi, sizeof ansi);
  if (!name || wcslen(name) > kNameChars || ansiLen < 0 || ansiLen > kNameChars) return;
  m_nState = kSignedIn;
  account::CopyBounded(m_szPendName, kNameChars, name);
  CopyRaw(m_szPendDigest, digest, kDigestChars);
  ASEasy::LoginUP(ansi, m_szPendDigest, sink);
}

void AppUser::RegUP(const wchar_t* name, const char* digest, const char* inviter, IASNSink* sink) {
  ASEasy::RegUP(name, digest, inviter, sink);
}

void AppUser::ReqVip(IASNSink* sink) { ASEasy::ReqVip(m_nUID, m_szToken, sink); }

void AppUser::Logout(IASNSink* sink) { ASEasy::Logout(m_nUID, m_szToken, sink); }

void AppUser::AutoLogin() { AutoLogin(nullptr); }

int AppUser::AutoLogin(IASNSink* sink) {
  IVomsaCfg* store = HostStore();
  if (!store) return 0;
  int uid = store->GetUID();
  if (uid == 0) return 0;
  wchar_t name[260];
  std::memset(name, 0, sizeof name);
  store->GetName(name, static_cast<int>(sizeof name));
  name[259] = 0;
  // The name is only shown; a longer remembered one is cut to the field.
  account::CopyBounded(m_szName, kNameChars, name);
  std::memset(m_szToken, 0, sizeof m_szToken);
  store->GetToken(m_szToken, static_cast<int>(sizeof m_szToken));
  m_szToken[kTokenChars] = 0;
  m_nENO = store->GetENO();
  m_nUID = uid;
  m_nState = kSignedIn;
  ASEasy::ReqVip(m_nUID, m_szToken, sink);
  return 1;
}

void AppUser::StoreLogin(bool withNumber) {
  IVomsaCfg* store = HostStore();
  if (!store) return;
  store->SetName(m_szName);
  store->SetUID(m_nUID);
  store->SetToken(m_szToken);
  if (withNumber) store->SetENO(m_nENO);
}

void AppUser::OnLoginUPOk(int uid, const char* token, int mark) {
  std::memcpy(m_szName, m_szPendName, sizeof m_szName);
  std::memcpy(m_szDigest, m_szPendDigest, sizeof m_szDigest);
  CopyRaw(m_szToken, token, kTokenChars);
  m_nUID = uid;
  m_nLoginMark = mark;
  StoreLogin(false);
}

void AppUser::OnLoginOk(int uid, const char* token, int eno, int mark) {
  std::memcpy(m_szName, m_szPendName, sizeof m_szName);
  std::memcpy(m_szDigest, m_szPendDigest, sizeof m_szDigest);
  CopyRaw(m_szToken, token, kTokenChars);
  m_nUID = uid;
  m_nENO = eno;
  m_nLoginMark = mark;
  StoreLogin(true);
}

void AppUser::OnVip(int seconds, int level, _stMpfDateTime start) {
  InterlockedExchange(&m_nVSeconds, seconds);
  m_nVLevel = level;
  m_stVStart = start;
  m_nState = kMembershipKnown;
}

void AppUser::OnLogout() {
  account::LoginsCancelled();
  std::memset(m_szPendName, 0, sizeof m_szPendName);
  std::memset(m_szPendDigest, 0, sizeof m_szPendDigest);
  std::memset(m_szName, 0, sizeof m_szName);
  std::memset(m_szDigest, 0, sizeof m_szDigest);
  std::memset(m_szToken, 0, sizeof m_szToken);
  m_nUID = 0;
  m_nENO = 0;
  InterlockedExchange(&m_nVSeconds, 0);
  m_nVLevel = 0;
  std::memset(&m_stVStart, 0, sizeof m_stVStart);
  m_nState = kSignedOut;
  if (IVomsaCfg* store = HostStore()) store->ClearLogin();
}

void AppUser::OnTimerMinute() {
  unsigned seconds = static_cast<unsigned>(m_nVSeconds);
  if (seconds == 0) return;
  if (seconds < 60) {
    InterlockedExchange(&m_nVSeconds, 0);
  } else {
    InterlockedExchangeAdd(&m_nVSeconds, -60);
  }
}
