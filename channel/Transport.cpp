#include "channel/Transport.h"

#include <ws2tcpip.h>

#include <cstring>
#include <new>

#include "channel/DottedAddress.h"
#include "channel/ProxyConnect.h"
#include "channel/ProxySettings.h"

namespace channel {
namespace {

constexpr DWORD kSliceMs = 50;
// A resolver answers within a few seconds or not at all.
constexpr DWORD kLookupTimeoutMs = 10000;

bool Aborted(const volatile LONG* abort) { return abort && *abort != 0; }

// Waits until the socket is readable (or writable) or the deadline passes.
// Returns 1 ready, 0 time-out or abort, -1 error.
int WaitReady(SOCKET s, bool forWrite, DWORD deadline, const volatile LONG* abort) {
  for (;;) {
    if (Aborted(abort)) return 0;
    DWORD now = GetTickCount();
    LONG left = static_cast<LONG>(deadline - now);
    if (left <= 0) return 0;
    DWORD slice = static_cast<DWORD>(left) < kSliceMs ? static_cast<DWORD>(left) : kSliceMs;
    fd_set fds, errs;
    FD_ZERO(&fds);
    FD_ZERO(&errs);
    FD_SET(s, &fds);
    FD_SET(s, &errs);
    timeval tv;
    tv.tv_sec = 0;
    tv.tv_usec = static_cast<long>(slice * 1000);
    int n = select(0, forWrite ? nullptr : &fds, forWrite ? &fds : nullptr, &errs, &tv);
    if (n == SOCKET_ERROR) return -1;
    if (n > 0) return FD_ISSET(s, &errs) && !FD_ISSET(s, &fds) ? -1 : 1;
  }
}

bool SystemLookup(const char* host, in_addr* out) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

volatile NameLookup g_lookup = nullptr;

// Names found lately, so that a request does not start a lookup (and its
// thread) each time; an answer is trusted for a short while only, so a
// server that moves is found again soon. Failures are not kept: the next
// request asks again.
constexpr DWORD kNameLifetimeMs = 30000;
constexpr int kKeptNames = 8;
struct KeptName {
  DWORD at;
  char host[sizeof(stSvrItem::szHost)];
  in_addr address;
};
SRWLOCK g_namesLock = SRWLOCK_INIT;
KeptName g_names[kKeptNames];
int g_nextName = 0;

bool KeptAddress(const char* host, in_addr* out) {
  const DWORD now = GetTickCount();
  bool found = false;
  AcquireSRWLockShared(&g_namesLock);
  for (const KeptName& name : g_names) {
    if (name.host[0] && now - name.at < kNameLifetimeMs && std::strcmp(name.host, host) == 0) {
      *out = name.address;
      found = true;
      break;
    }
  }
  ReleaseSRWLockShared(&g_namesLock);
  return found;
}

void KeepAddress(const char* host, in_addr address) {
  if (strnlen(host, sizeof KeptName::host) >= sizeof KeptName::host) return;
  AcquireSRWLockExclusive(&g_namesLock);
  KeptName& name = g_names[g_nextName];
  g_nextName = (g_nextName + 1) % kKeptNames;
  name.at = GetTickCount();
  std::strcpy(name.host, host);
  name.address = address;
  ReleaseSRWLockExclusive(&g_namesLock);
}

void ForgetAddresses() {
  AcquireSRWLockExclusive(&g_namesLock);
  std::memset(g_names, 0, sizeof g_names);
  ReleaseSRWLockExclusive(&g_namesLock);
}

// One name lookup on a thread of its own. The system's lookup cannot be cut
// short, so a sender told to stop leaves it behind; whichever side finishes
// last frees the record. The thread holds a reference on this module, so the
// code it runs stays loaded even if the host unloads the library meanwhile.
struct Lookup {
  volatile LONG refs;
  HMODULE module;
  HANDLE done;  // manual-reset, set when the answer is in
  char host[sizeof(stSvrItem::szHost)];
  in_addr address;
  bool found;
};

void ReleaseLookup(Lookup* lookup) {
  if (InterlockedDecrement(&lookup->refs) != 0) return;
  CloseHandle(lookup->done);
  delete lookup;
}

DWORD WINAPI LookupMain(LPVOID param) {
  auto* lookup = static_cast<Lookup*>(param);
  const NameLookup custom = g_lookup;
  lookup->found = (custom ? custom : SystemLookup)(lookup->host, &lookup->address);
  SetEvent(lookup->done);
  HMODULE module = lookup->module;
  ReleaseLookup(lookup);
  FreeLibraryAndExitThread(module, 0);
}

// Looks host up, waiting at most until the deadline and never past an abort.
bool LookupName(const char* host, in_addr* out, DWORD deadline, const volatile LONG* abort) {
  if (KeptAddress(host, out)) return true;
  auto* lookup = new (std::nothrow) Lookup();
  if (!lookup) return false;
  lookup->refs = 2;
  lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  lstrcpynA(lookup->host, host, sizeof lookup->host);
  const DWORD pin = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (!lookup->done || !GetModuleHandleExW(pin, reinterpret_cast<LPCWSTR>(&LookupMain), &lookup->module)) {
    if (lookup->done) CloseHandle(lookup->done);
    delete lookup;
    return false;
  }
  HANDLE thread = CreateThread(nullptr, 0, LookupMain, lookup, 0, nullptr);
  if (!thread) {
    FreeLibrary(lookup->module);
    lookup->refs = 1;
    ReleaseLookup(lookup);
    return false;
  }
  CloseHandle(thread);  // never joined: it may outlive this wait
  bool found = false;
  for (;;) {
    if (WaitForSingleObject(lookup->done, kSliceMs) == WAIT_OBJECT_0) {
      found = lookup->found;
      if (found) {
        *out = lookup->address;
        KeepAddress(host, lookup->address);
      }
      break;
    }
    if (Aborted(abort) || static_cast<LONG>(deadline - GetTickCount()) <= 0) break;
  }
  ReleaseLookup(lookup);
  return found;
}

// The server's address, or false when it has none: an address that does not
// parse, a name nobody knows, a lookup cut short, an unknown address kind.
bool ResolveAddress(const stSvrItem& server, in_addr* out, const volatile LONG* abort) {
  if (server.nAddrKind == 1) {
    uint32_t address = 0;
    if (!ParseDottedAddress(server.szHost, &address)) return false;
    out->s_addr = htonl(address);
    return true;
  }
  if (server.nAddrKind != 0) return false;
  return LookupName(server.szHost, out, GetTickCount() + kLookupTimeoutMs, abort);
}

}  // namespace

SOCKET ConnectDirect(const stSvrItem& server, int timeoutMs, const volatile LONG* abort) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.wPort);
  if (!ResolveAddress(server, &addr.sin_addr, abort)) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;

  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return s;
  if (WSAGetLastError() == WSAEWOULDBLOCK &&
      WaitReady(s, true, GetTickCount() + static_cast<DWORD>(timeoutMs), abort) == 1) {
    int err = 0;
    int errLen = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errLen) == 0 && err == 0) {
      return s;
    }
  }
  closesocket(s);
  return INVALID_SOCKET;
}

namespace {

// Through the proxy the settings name for this server, or directly.
SOCKET ConnectOne(const stSvrItem& server, int timeoutMs, const volatile LONG* abort) {
  proxywire::Endpoint proxy;
  if (!ProxyFor(server, &proxy)) return ConnectDirect(server, timeoutMs, abort);
  SOCKET s = ConnectThroughProxy(server, proxy, timeoutMs, abort);
  proxywire::Wipe(&proxy);
  return s;
}

}  // namespace

int WaitSocket(SOCKET s, bool forWrite, DWORD deadline, const volatile LONG* abort) {
  return WaitReady(s, forWrite, deadline, abort);
}

void SetNameLookup(NameLookup lookup) {
  g_lookup = lookup;
  ForgetAddresses();  // what the old lookup found is not the new one's answer
}

void CloseSocket(SOCKET s) {
  if (s == INVALID_SOCKET) return;
  shutdown(s, SD_BOTH);
  closesocket(s);
}

SOCKET ConnectFirst(const stSvrItem* table, int count, int timeoutMs, const volatile LONG* abort) {
  for (int i = 0; i < count; ++i) {
    if (Aborted(abort)) break;
    SOCKET s = ConnectOne(table[i], timeoutMs, abort);
    if (s != INVALID_SOCKET) return s;
  }
  return INVALID_SOCKET;
}

bool SendAll(SOCKET s, const char* data, int len, int timeoutMs, const volatile LONG* abort) {
  DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutMs);
  int sent = 0;
  while (sent < len) {
    int n = send(s, data + sent, len - sent, 0);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && WaitReady(s, true, deadline, abort) == 1) {
      continue;
    }
    return false;
  }
  return true;
}

int ReceiveReply(SOCKET s, char* buffer, int capacity, int headerLen, int timeoutMs, const volatile LONG* abort) {
  DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutMs);
  // The request has just gone out: wait for the answer before the first read
  // instead of reading into an empty socket.
  if (WaitReady(s, false, deadline, abort) != 1) return 0;
  // A connection carries one reply, so whatever has arrived is read at once,
  // as much as the buffer holds: usually the whole reply in one call. Once
  // the header is in, the reply's length bounds what is kept; bytes read
  // past it are cleared and not counted.
  int got = 0;
  int limit = capacity;
  bool headerDone = headerLen > capacity;  // a header that cannot fit is never read as one
  while (got < limit) {
    int n = recv(s, buffer + got, limit - got, 0);
    if (n > 0) {
      got += n;
    } else if (!(n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK &&
                 WaitReady(s, false, deadline, abort) == 1)) {
      break;  // closed, error, time-out or abort: keep what arrived
    }
    if (!headerDone && got >= headerLen) {
      headerDone = true;
      int total = 0;
      std::memcpy(&total, buffer, sizeof total);
      limit = total <= headerLen ? headerLen : (total < capacity ? total : capacity);  // a longer reply is cut
    }
  }
  if (got > limit) {
    std::memset(buffer + limit, 0, static_cast<size_t>(got - limit));
    got = limit;
  }
  return got;
}

}  // namespace channel
