#include <winsock2.h>

#include <cstring>

#include "channel/MsgMap.h"
#include "channel/ServerList.h"
#include "channel/Transport.h"
#include "framework/ScopedLock.h"
#include "hostenv/NoThrow.h"
#include "vomsa/Services.h"

namespace {

// How far a buffer the service owns has got: waiting to be sent or for its
// reply, posted to the host's window, or in the hands of a dispatch.
enum LiveState { kQueued = 0, kPosted = 1, kDispatching = 2 };

using Lock = sync::ScopedLock;

// Copies a message into a zeroed buffer of the engine's size and returns its
// length; a message that does not fit gives 0 and copies nothing.
int CopyMessage(const cnd_SMsg* msg, char (&buffer)[RmSvc::kBufferSize]) {
  std::memset(buffer, 0, sizeof buffer);
  const int len = msg->GetLength();
  if (len <= 0 || len > RmSvc::kBufferSize) return 0;
  std::memcpy(buffer, msg->GetData(), static_cast<size_t>(len));
  return len;
}

}  // namespace

IpcMsgX::~IpcMsgX() = default;

RmSvc::RmSvc(UINT msgId, long serverListId)
    : m_hSender(nullptr), m_hReceiver(nullptr), m_hSendEvent(nullptr), m_hRecvEvent(nullptr), m_nSvrCount(0),
      m_hMsgWnd(nullptr), m_uMsgId(msgId), m_nServerListId(serverListId), m_bAbort(0), m_bStopSend(0), m_bStopRecv(0),
      m_nDispatching(0), m_bFreePending(false) {
  std::memset(m_svrTable, 0, sizeof m_svrTable);
  InitializeCriticalSection(&m_csSend);
  InitializeCriticalSection(&m_csRecv);
  InitializeCriticalSection(&m_csLive);
}

RmSvc::~RmSvc() {
  Stop();
  DeleteCriticalSection(&m_csLive);
  DeleteCriticalSection(&m_csRecv);
  DeleteCriticalSection(&m_csSend);
}

void RmSvc::Start() {
  m_hSendEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hRecvEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  stSvrItem table[kMaxServers];
  std::memset(table, 0, sizeof table);
  int count = channel::LoadServerList(m_nServerListId, table, kMaxServers);
  SetServers(table, count);
  m_hSender = CreateThread(nullptr, 0, SenderMain, this, 0, nullptr);
  m_hReceiver = CreateThread(nullptr, 0, ReceiverMain, this, 0, nullptr);
}

void RmSvc::Stop() {
  // The threads end once their queue is empty and their stop flag is up: a
  // flag, unlike a stop entry in the queue, needs no memory to be raised.
  if (m_hSender) {
    InterlockedExchange(&m_bStopSend, 1);
    SetEvent(m_hSendEvent);
    // Queued requests are still sent, but a server that swallows connection
    // attempts must not keep the host from ending.
    if (WaitForSingleObject(m_hSender, kStopGraceMs) != WAIT_OBJECT_0) {
      InterlockedExchange(&m_bAbort, 1);
      WaitForSingleObject(m_hSender, INFINITE);
    }
    CloseHandle(m_hSender);
    m_hSender = nullptr;
  }
  // Replies that arrive from now on have nobody to go to.
  InterlockedExchange(&m_bAbort, 1);
  if (m_hReceiver) {
    InterlockedExchange(&m_bStopRecv, 1);
    SetEvent(m_hRecvEvent);
    WaitForSingleObject(m_hReceiver, INFINITE);
    CloseHandle(m_hReceiver);
    m_hReceiver = nullptr;
  }
  if (m_hRecvEvent) CloseHandle(m_hRecvEvent);
  if (m_hSendEvent) CloseHandle(m_hSendEvent);
  m_hRecvEvent = m_hSendEvent = nullptr;

  // Entries the threads left behind, and replies posted but never
  // dispatched: the service is their last owner.
  for (const stReqItem& item : m_sendQueue) {
    if (item.pMsg) Drop(item.pMsg);
  }
  m_sendQueue.clear();
  for (const stReqItem& item : m_recvQueue) {
    channel::CloseSocket(static_cast<SOCKET>(item.hSocket));
    if (item.pMsg) Drop(item.pMsg);
  }
  m_recvQueue.clear();
  Lock lock(m_csLive);
  for (auto it = m_live.begin(); it != m_live.end();) {
    if (it->second == kDispatching) {  // a dispatch on the stack still owns it
      ++it;
      continue;
    }
    it->first->Release();
    it = m_live.erase(it);
  }
}

void RmSvc::SetMsgWnd(HWND hWnd) { m_hMsgWnd = hWnd; }

const stSvrItem* RmSvc::GetSvrItem(int index) const {
  return index >= 0 && index < m_nSvrCount ? &m_svrTable[index] : nullptr;
}

void RmSvc::SetServers(const stSvrItem* items, int count) {
  if (count < 0) count = 0;
  if (count > kMaxServers) count = kMaxServers;
  Lock lock(m_csSend);
  std::memset(m_svrTable, 0, sizeof m_svrTable);
  for (int i = 0; i < count; ++i) {
    m_svrTable[i] = items[i];
    m_svrTable[i].szHost[sizeof m_svrTable[i].szHost - 1] = 0;
  }
  m_nSvrCount = count;
}

void RmSvc::Track(cnd_SMsg* msg) {
  Lock lock(m_csLive);
  m_live[msg] = kQueued;
}

void RmSvc::Untrack(cnd_SMsg* msg) {
  Lock lock(m_csLive);
  m_live.erase(msg);
}

void RmSvc::Drop(cnd_SMsg* msg) {
  Untrack(msg);
  msg->Release();
}

void RmSvc::Enqueue(cnd_SMsg* msg) {
  if (!msg) return;
  const bool queued = boundary::NoThrow(false, [&] {
    Track(msg);
    Lock lock(m_csSend);
    m_sendQueue.push_back(stReqItem{INVALID_SOCKET, msg, 0});
    return true;
  });
  if (!queued) {
    Drop(msg);  // out of memory: the request is lost like an undeliverable one
    return;
  }
  SetEvent(m_hSendEvent);
}

void RmSvc::Submit(const void* bytes, int len, void* sink) {
  cnd_SMsg* msg = cnd_SMsg::Create();
  if (!msg) return;
  if (!msg->Fill(bytes, len, sink)) {
    msg->Release();
    return;
  }
  Enqueue(msg);
}

bool RmSvc::PopSend(stReqItem& item) {
  Lock lock(m_csSend);
  if (m_sendQueue.empty()) return false;
  item = m_sendQueue.front();
  m_sendQueue.pop_front();
  return true;
}

bool RmSvc::PopRecv(stReqItem& item) {
  Lock lock(m_csRecv);
  if (m_recvQueue.empty()) return false;
  item = m_recvQueue.front();
  m_recvQueue.pop_front();
  return true;
}

DWORD WINAPI RmSvc::SenderMain(LPVOID param) {
  static_cast<RmSvc*>(param)->RunSender();
  return 0;
}

DWORD WINAPI RmSvc::ReceiverMain(LPVOID param) {
  static_cast<RmSvc*>(param)->RunReceiver();
  return 0;
}

void RmSvc::RunSender() {
  for (;;) {
    WaitForSingleObject(m_hSendEvent, INFINITE);
    stReqItem item;
    // Empty the queue: several enqueues may have set the event only once.
    while (PopSend(item)) {
      cnd_SMsg* msg = item.pMsg;
      if (m_bAbort) {
        Drop(msg);
        continue;
      }
      stSvrItem servers[kMaxServers];
      int count;
      {
        Lock lock(m_csSend);
        count = m_nSvrCount;
        std::memcpy(servers, m_svrTable, sizeof servers);
      }
      SOCKET s = channel::ConnectFirst(servers, count, kConnectTimeoutMs, &m_bAbort);
      if (s == INVALID_SOCKET) {
        Drop(msg);  // no server reachable: the request is lost, no sink call
        continue;
      }
      char buffer[kBufferSize];
      const int len = CopyMessage(msg, buffer);
      if (len == 0 || !channel::SendAll(s, buffer, len, kSendTimeoutMs, &m_bAbort)) {
        channel::CloseSocket(s);
        Drop(msg);
        continue;
      }
      const bool queued = boundary::NoThrow(false, [&] {
        Lock lock(m_csRecv);
        m_recvQueue.push_back(stReqItem{static_cast<UINT_PTR>(s), msg, 0});
        return true;
      });
      if (!queued) {
        channel::CloseSocket(s);
        Drop(msg);
        continue;
      }
      SetEvent(m_hRecvEvent);
    }
    if (m_bStopSend) return;
  }
}

void RmSvc::RunReceiver() {
  for (;;) {
    WaitForSingleObject(m_hRecvEvent, INFINITE);
    stReqItem item;
    while (PopRecv(item)) {
      SOCKET s = static_cast<SOCKET>(item.hSocket);
      char buffer[kBufferSize];
      std::memset(buffer, 0, sizeof buffer);
      int got = m_bAbort ? 0 : channel::ReceiveReply(s, buffer, kBufferSize, GetIpcLen(), kReplyTimeoutMs, &m_bAbort);
      channel::CloseSocket(s);
      if (m_bAbort) {
        Drop(item.pMsg);
        continue;
      }
      item.pMsg->SetData(buffer, got);  // a failed fill posts an empty reply
      Post(item.pMsg);
    }
    if (m_bStopRecv) return;
  }
}

void RmSvc::Post(cnd_SMsg* msg) {
  HWND hWnd = m_hMsgWnd;
  {
    Lock lock(m_csLive);
    auto it = m_live.find(msg);                    // tracked since Enqueue
    if (it != m_live.end()) it->second = kPosted;  // before posting: the window may dispatch at once
  }
  // Without a window (or with one that is gone) the reply is lost.
  if (!hWnd || !PostMessageW(hWnd, m_uMsgId, 0, reinterpret_cast<LPARAM>(msg))) Drop(msg);
}

RmSvc::Dispatched RmSvc::Dispatch(LPARAM lParam, int kindOffset, int codeOffset, const _stImxMsgItem* map) {
  Dispatched out = {false, 0, 0, 0, nullptr};
  cnd_SMsg* msg = reinterpret_cast<cnd_SMsg*>(lParam);
  if (!msg) return out;
  {
    // Only a buffer this service posted and has not dispatched yet is taken.
    Lock lock(m_csLive);
    auto it = m_live.find(msg);
    if (it == m_live.end() || it->second != kPosted) return out;
    it->second = kDispatching;
  }
  char buffer[kBufferSize];
  const int len = CopyMessage(msg, buffer);
  unsigned short kind = 0;
  unsigned short code = 0;
  std::memcpy(&kind, buffer + kindOffset, sizeof kind);
  std::memcpy(&code, buffer + codeOffset, sizeof code);

  int result = 0;
  const _stImxMsgItem* row = channel::FindMsgItem(map, kind, code);
  ++m_nDispatching;
  // A handler that runs out of memory loses its reply, like a reply that
  // never came: its sink is not told.
  const bool handled = boundary::NoThrow(false, [&] {
    if (row && row->pfnHandler) result = (static_cast<IpcMsgX*>(this)->*(row->pfnHandler))(buffer, len);
    return true;
  });
  --m_nDispatching;
  {
    // Read the sink only now: the handler may have run a modal loop in which
    // the sink went away and was forgotten.
    Lock lock(m_csLive);
    out.pSink = msg->GetSink();
    m_live.erase(msg);
  }
  msg->Release();
  // A service destroyed while the handler ran has nobody left to tell.
  out.bValid = handled && !m_bFreePending;
  out.nKind = kind;
  out.nCode = code;
  out.nResult = result;
  if (m_bFreePending && m_nDispatching == 0) delete this;
  return out;
}

void RmSvc::ForgetSinkPtr(const void* sink) {
  if (!sink) return;
  Lock lock(m_csLive);
  for (auto& entry : m_live) {
    if (entry.first->GetSink() == sink) entry.first->SetSink(nullptr);
  }
}

bool RmSvc::HoldsSinkPtr(const void* sink) {
  if (!sink) return false;
  Lock lock(m_csLive);
  for (const auto& entry : m_live) {
    if (entry.first->GetSink() == sink) return true;
  }
  return false;
}
