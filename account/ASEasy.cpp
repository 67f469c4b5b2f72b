/*
 * Forwards account, membership, QR sign-in, payment-state and version requests to the service
 * singletons, stamping each with the host application's id and source. Each call reads that
 * identity afresh. If the service instance is absent, the call does nothing and no sink hears
 * back. Renew picks a dialog from the AppUser record, and GetOsVersion reads kernel32's version
 * resource.
 */
#include <cstring>

#include "account/AnsiText.h"
#include "account/LoginGate.h"
#include "channel/HostLinks.h"
#include "channel/UiBridge.h"
#include "hostenv/PackageIds.h"
#include "vomsa/Account.h"
#include "vomsa/Services.h"

namespace {

// Identity of the host application that every request carries.
struct HostId {
  int appId;
  int src;
};

HostId Gather() { return HostId{hostlink::AppId(), hostlink::AppSource()}; }

}  // namespace

void ASEasy::RegUP(const char* name, const char* digest, const char* inviter, IASNSink* sink) {
  HostId id = Gather();
  if (AppSvc* svc = AppSvc::GetInst()) svc->RegUP(id.appId, id.src, name, digest, inviter, sink);
}

void ASEasy::RegUP(const wchar_t* name, const char* digest, const char* inviter, IASNSink* sink) {
  char ansi[account::kAnsiBuffer];
  // A name that is too long, or that holds a character the code page lacks, converts to a negative
  // result; the request is then never sent and the sink gets no reply.
  if (account::ToWireText(name, ansi, sizeof ansi) < 0) return;
  RegUP(ansi, digest, inviter, sink);
}

void ASEasy::LoginUP(const char* name, const char* digest, IASNSink* sink) {
  HostId id = Gather();
  // Marks a password sign-in as pending before sending, so a sign-out before the reply can void
  // it; this happens even when the service is absent.
  account::LoginSent(account::LoginWay::kPassword);
  if (AppSvc* svc = AppSvc::GetInst()) svc->LoginUP(id.appId, id.src, name, digest, sink);
}

void ASEasy::LoginUP(const wchar_t* name, const char* digest, IASNSink* sink) {
  char ansi[account::kAnsiBuffer];
  if (account::ToWireText(name, ansi, sizeof ansi) < 0) return;
  LoginUP(ansi, digest, sink);
}

void ASEasy::ReqVip(int uid, const char* token, IASNSink* sink) {
  HostId id = Gather();
  if (AppSvc* svc = AppSvc::GetInst()) svc->ReqVip(id.appId, id.src, uid, token, sink);
}

void ASEasy::Logout(int uid, const char* token, IASNSink* sink) {
  HostId id = Gather();
  // Drops the QR pay codes before the sign-out is sent, whether or not the service exists.
  AppCfg::GetInst()->QRPayReset();
  if (AppSvc* svc = AppSvc::GetInst()) svc->Logout(id.appId, id.src, uid, token, sink);
}

void ASEasy::ReqAppCfg(IASNSink* sink) {
  HostId id = Gather();
  if (AppSvc* svc = AppSvc::GetInst()) svc->ReqAppCfg(id.appId, id.src, sink);
}

void ASEasy::ReqQRSLsn(IASNSink* sink) {
  HostId id = Gather();
  if (AppSvc* svc = AppSvc::GetInst()) svc->ReqQRSLsn(id.appId, id.src, sink);
}

void ASEasy::ReqQRSQry(int listenId, const char* code, IASNSink* sink) {
  HostId id = Gather();
  if (AppSvc* svc = AppSvc::GetInst()) svc->ReqQRSQry(id.appId, id.src, listenId, code, sink);
}

void ASEasy::ReqQROCfg(int uid, IASNSink* sink) {
  HostId id = Gather();
  if (AppSvc* svc = AppSvc::GetInst()) svc->ReqQROCfg(id.appId, id.src, uid, sink);
}

void ASEasy::ReqQRIpnQry() {
  HostId id = Gather();
  // The serial is the last eight characters of the stored order prefix read as a number, or 0 when
  // the prefix is shorter; no sink is given, since the reply is posted to the payment-state
  // window.
  int serial = AppCfg::GetInst()->GetOSN();
  if (AppSvc* svc = AppSvc::GetInst()) svc->ReqQRIpnQry(id.appId, id.src, serial, nullptr);
}

void ASEasy::EnableIpn(HWND hWnd) {
  // The window is set before the first query so that its reply already has somewhere to post.
  if (AppSvc* svc = AppSvc::GetInst()) svc->SetIpnWnd(hWnd);
  ReqQRIpnQry();
}

void ASEasy::DisableIpn() {
  if (AppSvc* svc = AppSvc::GetInst()) svc->SetIpnWnd(nullptr);
}

void ASEasy::ReqLastVerS(int a, int b, int c, int d, IVSNSink* sink) {
  HostId id = Gather();
  int major = 0;
  int minor = 0;
  GetOsVersion(&major, &minor);
  if (VerSvc* svc = VerSvc::GetInst()) svc->ReqLastVerS(id.appId, id.src, a, b, c, d, major, minor, 0, sink);
}

void ASEasy::Renew(HWND hParent, int showMessage) {
  AppUser* user = AppUser::GetInst();
  // Only a known membership with no seconds left opens the renewal dialog; signed out, membership
  // not yet answered, or time remaining all open the user dialog.
  if (user->GetState() == AppUser::kMembershipKnown && user->GetVSeconds() <= 0) {
    if (showMessage) channel::UiShowMessage(hParent, hostlink::Text(pkg::kTextRenewExpired), MB_OK);
    channel::UiRunRenewDialog(hParent);
  } else {
    if (showMessage) channel::UiShowMessage(hParent, hostlink::Text(pkg::kTextRenewSignIn), MB_OK);
    channel::UiRunUserDialog(hParent);
  }
}

void ASEasy::GetOsVersion(int* major, int* minor) {
  *major = 0;
  *minor = 0;
  HMODULE module = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const unsigned char* block = loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  DWORD size = found ? SizeofResource(module, found) : 0;
  static const wchar_t kKey[] = L"VS_VERSION_INFO";
  // Key at byte 6, value length at byte 2, the fixed file information's
  // most significant file-version word at byte 48.
  if (block && size >= 52) {
    wchar_t key[16];
    std::memcpy(key, block + 6, sizeof key);
    // Forces a terminator in case the copied sixteen characters hold no NUL.
    key[15] = 0;
    unsigned short valueLength = 0;
    std::memcpy(&valueLength, block + 2, sizeof valueLength);
    if (lstrcmpiW(key, kKey) == 0 && valueLength != 0) {
      DWORD versionMs = 0;
      // For example, a word of 0x000A0000 gives major 10 and minor 0.
      std::memcpy(&versionMs, block + 48, sizeof versionMs);
      *major = HIWORD(versionMs);
      *minor = LOWORD(versionMs);
    }
  }
  FreeLibrary(module);
}
