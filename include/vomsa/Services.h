#pragma once
// The two services of the library: the account service (AppSvc) and the
// version service (VerSvc), both built on the connection engine RmSvc. A
// request returns at once; the engine's sender thread connects and writes it,
// its receiver thread reads the reply and posts it to the host's message
// window (1995 account, 2005 version), whose procedure hands it back to
// OnDspMsg on the host's user-interface thread. There the reply's handler runs
// and the caller's sink hears (kind, code, result).

#include <windows.h>

#include <atomic>
#include <deque>
#include <unordered_map>

#include "vomsa/Export.h"
#include "vomsa/Message.h"

// Window messages between the library and the host.
enum : UINT {
  VOMSA_WM_ACCOUNT_REPLY = 1995,  // LPARAM: the reply buffer; route to AppSvc::OnDspMsg
  VOMSA_WM_SIGNED_OUT = 1996,     // the server rejected the remembered login
  VOMSA_WM_PAYMENT_STATE = 1997,  // WPARAM payment state (0 = paid), LPARAM seconds to next query
  VOMSA_WM_VERSION_REPLY = 2005,  // LPARAM: the reply buffer; route to VerSvc::OnDspMsg
};

#pragma pack(push, 1)
// Membership start as the account server sends it.
struct _stMpfDateTime {
  unsigned short wYear;
  unsigned char bMonth;
  unsigned char bDay;
  unsigned char bHour;
  unsigned char bMinute;
  unsigned char bSecond;
  unsigned char bUnused;
};
#pragma pack(pop)
static_assert(sizeof(_stMpfDateTime) == 8, "membership start is 8 bytes on the wire");

// Callback of the account service: one call per reply that carries the sink.
class IASNSink {
public:
  virtual void EndOfASR(int kind, int code, int result) = 0;

protected:
  ~IASNSink() = default;
};

// Callback of the version service.
class IVSNSink {
public:
  IVSNSink() = default;
  IVSNSink(const IVSNSink&) = default;
  IVSNSink(IVSNSink&&) = default;
  IVSNSink& operator=(const IVSNSink&) = default;
  IVSNSink& operator=(IVSNSink&&) = default;
  virtual void EndOfVSR(int kind, int code, int result) = 0;

protected:
  ~IVSNSink() = default;
};

class VOMSA_API IpcMsgX {
public:
  virtual ~IpcMsgX();
};

// Handler of one reply: the whole received message (header included) and its
// length in bytes; its result goes to the sink.
typedef int (IpcMsgX::*IMX_HANDLER)(const char* msg, int len);

struct _stImxMsgItem {
  int nKind;
  int nCode;
  int nSize;  // declared length of the message
  int nWay;   // 0 ends the table
  IMX_HANDLER pfnHandler;
};

// The window handles the services share between threads keep the layout of
// a plain handle, so the inline getters hosts compile in read the same bytes.
static_assert(std::atomic<HWND>::is_always_lock_free && sizeof(std::atomic<HWND>) == sizeof(HWND) &&
                  alignof(std::atomic<HWND>) == alignof(HWND),
              "atomic window handle");

// One entry of a service queue.
struct stReqItem {
  UINT_PTR hSocket;  // INVALID_SOCKET while queued for sending
  cnd_SMsg* pMsg;    // null in a stop entry
  int bStop;         // not used: the threads end on their service's stop flags
};

// One server of a service.
struct stSvrItem {
  int nAddrKind;  // 0 host name, 1 dotted IPv4 address
  char szHost[128];
  unsigned short wPort;  // host byte order
};

// Result table row: what the dialogs do with a (kind, code, result) triple.
struct stErrRsc {
  int nKind;
  int nCode;
  int nResult;
  int nMsgIndex;  // item of multi-text 3, -1 for none
  int nFlags;     // action bits
};

// Action bits of stErrRsc::nFlags.
enum : int {
  RSC_SHOW_MESSAGE = 0x001,
  RSC_CLOSE_DIALOG = 0x002,
  RSC_HIDE_BUSY = 0x004,
  RSC_REQ_VIP = 0x008,
  RSC_FIRST_PAGE = 0x010,
  RSC_LOGIN_REGISTERED = 0x020,
  RSC_SHOW_QR = 0x040,
  RSC_QR_SCHEDULE = 0x080,
  RSC_QR_CLEAR = 0x100,
  RSC_REFRESH_PAYCODES = 0x200,
  RSC_SHOW_BUSY = 0x400,
};

// The connection engine shared by both services.
class VOMSA_API RmSvc : public IpcMsgX {
public:
  enum { kMaxServers = 5, kBufferSize = 1024 };
  // Time limits of one exchange, in milliseconds.
  enum { kConnectTimeoutMs = 5000, kSendTimeoutMs = 5000, kReplyTimeoutMs = 15000 };
  // How long Destroy lets the sender go on sending queued requests.
  enum { kStopGraceMs = 2000 };

  ~RmSvc() override;
  virtual int GetIpcLen() = 0;

  void SetMsgWnd(HWND hWnd);
  HWND GetMsgWnd() const { return m_hMsgWnd; }
  UINT GetMsgId() const { return m_uMsgId; }
  int GetSvrCount() const { return m_nSvrCount; }
  const stSvrItem* GetSvrItem(int index) const;

  // Replaces the server table (at most kMaxServers entries are taken).
  void SetServers(const stSvrItem* items, int count);

protected:
  RmSvc(UINT msgId, long serverListId);

  // Loads the server list, creates the events and starts both threads.
  void Start();
  // Sends what is queued (bounded by kStopGraceMs), ends both threads and
  // releases every buffer the service still owns.
  void Stop();

  // Appends a filled request buffer to the send queue and wakes the sender.
  void Enqueue(cnd_SMsg* msg);
  // Builds a buffer with the bytes and the sink and enqueues it.
  void Submit(const void* bytes, int len, void* sink);

  struct Dispatched {
    bool bValid;
    int nKind;
    int nCode;
    int nResult;
    void* pSink;
  };
  // Runs the handler of a posted reply. The sink is read after the handler,
  // so a sink forgotten while the handler ran is not returned.
  Dispatched Dispatch(LPARAM lParam, int kindOffset, int codeOffset, const _stImxMsgItem* map);

  // Nulls the sink of every buffer the service holds that carries it.
  void ForgetSinkPtr(const void* sink);
  // Whether a buffer the service holds (queued, in flight, posted or being
  // dispatched) carries the sink: a request that was dropped carries it no more.
  bool HoldsSinkPtr(const void* sink);

  // True once the service was destroyed while one of its handlers ran (a
  // host that ends while a handler's message box is open). The rest of that
  // handler must not touch the library: the singletons it would reach are
  // gone, and reaching them would make them again after the host's
  // tear-down. Its sink is not called either.
  bool TornDown() const { return m_bFreePending; }

  // Singleton life of a service class: create and start on first use; stop
  // the threads, then free.
  // Null when the service cannot be made (out of memory); callers drop
  // the request then.
  template <typename Svc, typename Make>
  static Svc* GetOrStart(Svc*& slot, Make make) {
    if (!slot) {
      try {
        slot = make();
      } catch (...) {
        return nullptr;
      }
      slot->Start();
    }
    return slot;
  }
  // A service torn down from inside one of its own handlers (a host that
  // ends while a handler's message box is open) is freed when that
  // dispatch returns.
  template <typename Svc>
  static void StopAndFree(Svc*& slot) {
    if (!slot) return;
    Svc* svc = slot;
    slot = nullptr;
    svc->Stop();
    if (svc->m_nDispatching > 0) {
      svc->m_bFreePending = true;
    } else {
      delete svc;
    }
  }

private:
  static DWORD WINAPI SenderMain(LPVOID param);
  static DWORD WINAPI ReceiverMain(LPVOID param);
  void RunSender();
  void RunReceiver();
  bool PopSend(stReqItem& item);
  bool PopRecv(stReqItem& item);
  void Track(cnd_SMsg* msg);
  void Untrack(cnd_SMsg* msg);
  void Drop(cnd_SMsg* msg);
  void Post(cnd_SMsg* msg);

  std::deque<stReqItem> m_sendQueue;
  std::deque<stReqItem> m_recvQueue;
  HANDLE m_hSender;
  HANDLE m_hReceiver;
  HANDLE m_hSendEvent;
  HANDLE m_hRecvEvent;
  stSvrItem m_svrTable[kMaxServers];
  int m_nSvrCount;
  // The send queue, and the server table with its count: the sender copies
  // the table under it before each connection, SetServers replaces it.
  CRITICAL_SECTION m_csSend;
  CRITICAL_SECTION m_csRecv;    // the receive queue
  std::atomic<HWND> m_hMsgWnd;  // set on the host's thread, read by the receiver
  UINT m_uMsgId;
  long m_nServerListId;
  // Every buffer the service owns, from Enqueue to dispatch, and whether it
  // has been posted; guards ForgetSink and rejects unknown LPARAMs.
  CRITICAL_SECTION m_csLive;
  std::unordered_map<cnd_SMsg*, int> m_live;
  volatile LONG m_bAbort;     // set by Stop when the grace has run out
  volatile LONG m_bStopSend;  // the sender ends once its queue is empty
  volatile LONG m_bStopRecv;  // the receiver likewise
  int m_nDispatching;         // handlers on the stack (user-interface thread only)
  bool m_bFreePending;
};

class VOMSA_API AppSvc : public RmSvc {
public:
  static AppSvc* GetInst();
  static void Destroy();
  static int QueryRsc(int kind, int code, int result, int* flags);
  // Forgets a sink that is going away: no later reply calls it.
  static void ForgetSink(IASNSink* sink);
  // 1 while a request with this sink may still reach it, 0 once it has been
  // answered or dropped.
  static int HoldsSink(const IASNSink* sink);

  int GetIpcLen() override;

  void RegUP(int appId, int src, const char* name, const char* digest, const char* inviter, IASNSink* sink);
  void LoginUP(int appId, int src, const char* name, const char* digest, IASNSink* sink);
  void ReqVip(int appId, int src, int uid, const char* token, IASNSink* sink);
  void Logout(int appId, int src, int uid, const char* token, IASNSink* sink);
  void ReqAppCfg(int appId, int src, IASNSink* sink);
  void ReqQRSLsn(int appId, int src, IASNSink* sink);
  void ReqQRSQry(int appId, int src, int listenId, const char* code, IASNSink* sink);
  void ReqQROCfg(int appId, int src, int uid, IASNSink* sink);
  void ReqQRIpnQry(int appId, int src, int serial, IASNSink* sink);

  void SetIpnWnd(HWND hWnd);
  HWND GetIpnWnd() const { return m_hIpnWnd; }
  void OnDspMsg(WPARAM wParam, LPARAM lParam);

  int OnRegUp(const char* msg, int len);
  int OnRegUpOk(const char* msg, int len);
  int OnLoginUP(const char* msg, int len);
  int OnLoginUPOk(const char* msg, int len);
  int OnLogout(const char* msg, int len);
  int OnVip(const char* msg, int len);
  int OnAppCfg(const char* msg, int len);
  int OnQRSLsn(const char* msg, int len);
  int OnQRSQry(const char* msg, int len);
  int OnQRSQryOk(const char* msg, int len);
  int OnQROCfg(const char* msg, int len);
  int OnQRIpnQry(const char* msg, int len);

  static const stErrRsc s_lstErrRsc[13];
  static const _stImxMsgItem s_lstImxMsg[];
  static AppSvc* s_lpThis;

protected:
  AppSvc();
  static const _stImxMsgItem* imxGetMsgMap();
  static const _stImxMsgItem* imxQueryMsgItem(int kind, int code);
  static int imxQueryMsgSize(int kind, int code);
  static int imxQueryMsgDoWay(int kind, int code);
  static IMX_HANDLER imxQueryMsgDoFun(int kind, int code);

private:
  std::atomic<HWND> m_hIpnWnd;  // may be set from any thread
};

class VOMSA_API VerSvc : public RmSvc {
public:
  static VerSvc* GetInst();
  static void Destroy();
  static void ForgetSink(IVSNSink* sink);
  static int HoldsSink(const IVSNSink* sink);

  int GetIpcLen() override;

  void ReqLastVerS(int appId, int src, int a, int b, int c, int d, int osMajor, int osMinor, int reserved,
                   IVSNSink* sink);
  void OnDspMsg(WPARAM wParam, LPARAM lParam);
  int OnLastVerS(const char* msg, int len);

  static const _stImxMsgItem s_lstImxMsg[];
  static VerSvc* s_lpThis;

protected:
  VerSvc();
  static const _stImxMsgItem* imxGetMsgMap();
  static const _stImxMsgItem* imxQueryMsgItem(int kind, int code);
  static int imxQueryMsgSize(int kind, int code);
  static int imxQueryMsgDoWay(int kind, int code);
  static IMX_HANDLER imxQueryMsgDoFun(int kind, int code);
};
