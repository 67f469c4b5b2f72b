#pragma once
// The account model and the public facade: the record of the signed-in user
// (AppUser), what the server tells the library about the application and the
// payment order (AppCfg), and the flat static entry to the services (ASEasy).

#include <windows.h>

#include "vomsa/Export.h"
#include "vomsa/QrCode.h"
#include "vomsa/Services.h"

class VOMSA_API AppUser {
public:
  // What GetState reports.
  enum : int {
    kSignedOut = 0,
    kSignedIn = 1,         // signed in (or a sign-in on its way); membership not known yet
    kMembershipKnown = 2,  // signed in, and the membership status has arrived
  };

  static AppUser* GetInst();
  static void Destroy();

  // Length rules, counted in bytes of the ANSI text (wide characters for the
  // inviter code).
  static int CheckName(const char* name);                      // 3 to 15 bytes
  static int CheckPwd(const char* pwd);                        // 6 to 16 bytes
  static int CheckNamePwd(const char* name, const char* pwd);  // with a message box
  static int CheckNamePwd(const wchar_t* name, const wchar_t* pwd);
  static int CheckInviter(const wchar_t* inviter);  // 3 to 15 characters

  AppUser(const AppUser&) = default;
  AppUser& operator=(const AppUser&) = default;

  int GetState() const { return m_nState; }
  const wchar_t* GetName() const { return m_szName; }
  int GetUID() const { return m_nUID; }
  int GetENO() const { return m_nENO; }
  int GetVSeconds() const { return m_nVSeconds; }
  int GetVLevel() const { return m_nVLevel; }
  void GetVStart(void* out) const;
  const char* GetToken() const { return m_szToken; }
  int GetLoginMark() const { return m_nLoginMark; }

  // Digests and login tokens are raw 32-byte fields: the pointers given
  // here and to the handlers below point to 32 bytes, all of which are kept
  // and sent back (a shorter text is NUL-padded to 32 bytes by its caller).
  void LoginUP(const wchar_t* name, const char* digest, IASNSink* sink);
  void RegUP(const wchar_t* name, const char* digest, const char* inviter, IASNSink* sink);
  void ReqVip(IASNSink* sink);
  void Logout(IASNSink* sink);
  void AutoLogin();
  // The same, with a sink for the membership reply; 1 when a remembered
  // login was found and the request sent.
  int AutoLogin(IASNSink* sink);

  void OnLoginUPOk(int uid, const char* token, int mark);
  void OnLoginOk(int uid, const char* token, int eno, int mark);
  void OnVip(int seconds, int level, _stMpfDateTime start);
  void OnLogout();
  void OnTimerMinute();

  static AppUser* s_lpThis;

protected:
  AppUser();

private:
  void StoreLogin(bool withNumber);

  wchar_t m_szPendName[16];
  char m_szPendDigest[33];
  wchar_t m_szName[16];
  char m_szDigest[33];
  char m_szToken[33];
  int m_nUID;
  int m_nENO;
  int m_nLoginMark;
  volatile LONG m_nVSeconds;
  int m_nVLevel;
  _stMpfDateTime m_stVStart;
  int m_nState;  // kSignedOut, kSignedIn, kMembershipKnown
};

class VOMSA_API AppCfg {
public:
  enum { kNoPrice = 999999999 };
  // What GetState reports about the application configuration.
  enum : int { kNotRequested = 0, kRequested = 1, kReceived = 2 };

  static AppCfg* GetInst();
  static void Destroy();

  void SetMsgWnd(HWND hWnd);
  int GetState() const { return m_nState; }

  void ReqAppCfg(IASNSink* sink);
  int OnAppCfg(const char* uriText, const char* uriFormat, unsigned long long switchValue, const char* text,
               const char* payHost, const char* payPath);
  int AppayTest() const;
  const char* GetPayUrl() const { return m_szPayUrl; }

  void ReqQRSLsn(IASNSink* sink);
  int OnQRSLsn(int listenId, const char* code, const char* tag);
  int GetQRSLsn(char* code, int codeLen, char* tag, int tagLen) const;
  // Counts the listens stored so far: a page that shows a listen's code
  // tells by it that a new listen (even one with the same id) replaced it.
  int GetQRSLsnSerial() const { return m_nListenSerial; }
  void ReqQRSQry(IASNSink* sink);
  void OnQRSQry(int seconds);
  void OnQRSQryOk();
  int GetQRSNextTimer() const { return m_nQueryMs; }
  int GetQRSUri(char* text, int textLen, char* format, int formatLen) const;

  void ReqQROCfg(IASNSink* sink);
  void OnQROCfg(int amount0, int amount1, const char* text1, const char* text2, const char* prefix,
                long long orderValue);
  void UpdateQROCfg(int amount0, int amount1, const char* text1, const char* text2, const char* prefix,
                    long long orderValue);
  void UpdateQROCfgAppay(const char* yearlyOrder, const char* monthlyOrder);
  void UpdateQROCfg360(int amount0, int amount1, const char* text1, const char* text2, const char* yearlyOrder,
                       const char* monthlyOrder, long long orderValue);
  int QRPayTest() const { return m_bPayReady; }
  QrCode* QRPayGet(int plan) { return &m_qrPay[plan]; }
  void QRPayReset();
  int GetAmount(int plan) const;
  int GetOSN() const;
  const char* GetOrderPrefix() const { return m_szPrefix; }

  static AppCfg* s_lpThis;

protected:
  AppCfg();
  ~AppCfg();

private:
  AppCfg(const AppCfg&) = delete;
  AppCfg& operator=(const AppCfg&) = delete;

  char m_szUriText[128];
  char m_szUriFormat[256];
  char m_szPayUrl[128];
  int m_bPayUrl;
  int m_nListenId;
  char m_szListenCode[260];
  char m_szListenTag[260];
  int m_nQueryMs;
  QrCode m_qrPay[2];
  int m_bPayReady;
  int m_nAmount[2];
  char m_szPrefix[33];  // the reply's 32-byte field and a terminator
  int m_nState;
  int m_nListenSerial;
};

class VOMSA_API ASEasy {
public:
  static void RegUP(const char* name, const char* digest, const char* inviter, IASNSink* sink);
  static void RegUP(const wchar_t* name, const char* digest, const char* inviter, IASNSink* sink);
  static void LoginUP(const char* name, const char* digest, IASNSink* sink);
  static void LoginUP(const wchar_t* name, const char* digest, IASNSink* sink);
  static void ReqVip(int uid, const char* token, IASNSink* sink);
  static void Logout(int uid, const char* token, IASNSink* sink);
  static void ReqAppCfg(IASNSink* sink);
  static void ReqQRSLsn(IASNSink* sink);
  static void ReqQRSQry(int listenId, const char* code, IASNSink* sink);
  static void ReqQROCfg(int uid, IASNSink* sink);
  static void ReqQRIpnQry();
  static void EnableIpn(HWND hWnd);
  static void DisableIpn();
  static void ReqLastVerS(int a, int b, int c, int d, IVSNSink* sink);
  static void Renew(HWND hParent, int showMessage);

  // Operating-system version from the version resource of kernel32.dll;
  // 0.0 when it cannot be read.
  static void GetOsVersion(int* major, int* minor);
};
