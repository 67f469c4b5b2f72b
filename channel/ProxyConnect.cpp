#include "channel/ProxyConnect.h"

#include <cstdio>
#include <cstring>

#include "channel/DottedAddress.h"
#include "channel/ProxySettings.h"
#include "channel/Transport.h"

namespace channel {
namespace {

using proxywire::Endpoint;
using proxywire::Kind;
using proxywire::Parse;

volatile LogSink g_sink = nullptr;

// What one attempt knows, for its log line: never the credentials.
struct Attempt {
  const Endpoint& proxy;
  const char* target;
  unsigned short port;
  DWORD deadline;
  const volatile LONG* abort;
};

void Fail(const Attempt& a, const char* reason) {
  if (a.abort && *a.abort) return;  // the library is shutting down: not the proxy's fault
  char line[400];
  std::snprintf(line, sizeof line, "vomsa: %s proxy %s:%u for %s:%u: %s",
                a.proxy.kind == Kind::kHttp ? "HTTP" : "SOCKS5", a.proxy.host, static_cast<unsigned>(a.proxy.port),
                a.target, static_cast<unsigned>(a.port), reason);
  Log(line);
}

int MsLeft(DWORD deadline) {
  LONG left = static_cast<LONG>(deadline - GetTickCount());
  return left > 0 ? static_cast<int>(left) : 0;
}

bool Send(SOCKET s, const void* data, int len, const Attempt& a) {
  int left = MsLeft(a.deadline);
  return left > 0 && SendAll(s, static_cast<const char*>(data), len, left, a.abort);
}

// Reads exactly len bytes (never more: what follows the handshake belongs
// to the tunnel). 1 done, 0 time-out or abort, -1 closed or error.
int ReceiveExactly(SOCKET s, void* buffer, int len, const Attempt& a) {
  char* out = static_cast<char*>(buffer);
  int got = 0;
  while (got < len) {
    int n = recv(s, out + got, len - got, 0);
    if (n > 0) {
      got += n;
      continue;
    }
    if (n == 0) return -1;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    int ready = WaitSocket(s, false, a.deadline, a.abort);
    if (ready != 1) return ready;
  }
  return 1;
}

bool ReceiveOrFail(SOCKET s, void* buffer, int len, const Attempt& a, const char* what) {
  int r = ReceiveExactly(s, buffer, len, a);
  if (r == 1) return true;
  char reason[160];
  if (r == 0) {
    std::snprintf(reason, sizeof reason, "no %s before the time limit", what);
  } else {
    std::snprintf(reason, sizeof reason, "the proxy closed the connection before its %s", what);
  }
  Fail(a, reason);
  return false;
}

// Reads the head of the reply to CONNECT into head (kMaxHttpHead bytes) and
// its status, never a byte past the blank line: what follows belongs to the
// tunnel. The bytes waiting are looked at first and only the head's share is
// taken, so a head that comes in one segment costs one look and one read.
bool ReceiveHttpHead(SOCKET s, char* head, int* status, const Attempt& a) {
  int got = 0;  // bytes of the head taken from the socket so far
  for (;;) {
    int n = recv(s, head + got, proxywire::kMaxHttpHead - got, MSG_PEEK);
    if (n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)) {
      Fail(a, "the proxy closed the connection before its reply to CONNECT");
      return false;
    }
    if (n == SOCKET_ERROR) {
      int ready = WaitSocket(s, false, a.deadline, a.abort);
      if (ready == 1) continue;
      Fail(a, ready == 0 ? "no reply to CONNECT before the time limit"
                         : "the proxy closed the connection before its reply to CONNECT");
      return false;
    }
    int headLen = 0;
    Parse parsed = proxywire::ParseHttpReply(head, got + n, status, &headLen);
    if (parsed == Parse::kMalformed) {
      Fail(a, "the reply to CONNECT is not HTTP, or its head is too long");
      return false;
    }
    // Take the head's bytes: all that was looked at while the blank line is
    // still to come, else up to the blank line.
    const int take = parsed == Parse::kDone ? headLen - got : n;
    if (ReceiveExactly(s, head + got, take, a) != 1) {
      Fail(a, "the proxy closed the connection before its reply to CONNECT");
      return false;
    }
    got += take;
    if (parsed == Parse::kDone) return true;
    // More of the head is to come: wait for it rather than look again at once.
    int ready = WaitSocket(s, false, a.deadline, a.abort);
    if (ready != 1) {
      Fail(a, ready == 0 ? "no reply to CONNECT before the time limit"
                         : "the proxy closed the connection before its reply to CONNECT");
      return false;
    }
  }
}

bool HttpHandshake(SOCKET s, const Attempt& a) {
  char request[1024];
  int len = proxywire::BuildHttpConnect(a.target, a.port, a.proxy, request, sizeof request);
  bool sent = len > 0 && Send(s, request, len, a);
  SecureZeroMemory(request, sizeof request);  // it may hold the credentials
  if (len == 0) {
    Fail(a, "no CONNECT request can be formed for this server");
    return false;
  }
  if (!sent) {
    Fail(a, "the CONNECT request could not be sent");
    return false;
  }
  char head[proxywire::kMaxHttpHead];
  int status = 0;
  if (!ReceiveHttpHead(s, head, &status, a)) return false;
  if (status >= 200 && status < 300) return true;
  char reason[120];
  // 407 is the standard answer; some proxies answer a wrong password with 401.
  if (status == 407 || status == 401) {
    std::snprintf(reason, sizeof reason,
                  a.proxy.user[0] ? "the proxy refused the user name or password (%d)"
                                  : "the proxy asks for sign-in and none was given (%d)",
                  status);
  } else {
    std::snprintf(reason, sizeof reason, "the proxy refused CONNECT (%d)", status);
  }
  Fail(a, reason);
  return false;
}

bool SocksHandshake(SOCKET s, const Attempt& a) {
  const bool withPassword = a.proxy.user[0] != '\0';
  uint8_t message[600];
  int len = proxywire::BuildSocksGreeting(withPassword, message, sizeof message);
  // Offering no sign-in, the only answer that lets the tunnel go on is "no
  // sign-in", after which CONNECT follows anyway: it goes in the same
  // segment as the greeting, saving a round trip to the proxy.
  int connectLen = 0;
  if (!withPassword) {
    connectLen = proxywire::BuildSocksConnect(a.target, a.port, message + len, int(sizeof message) - len);
    if (connectLen == 0) {
      Fail(a, "the CONNECT request could not be sent");
      return false;
    }
  }
  if (!Send(s, message, len + connectLen, a)) {
    Fail(a, connectLen ? "the greeting and CONNECT request could not be sent" : "the greeting could not be sent");
    return false;
  }
  uint8_t reply[proxywire::kMaxSocksReply];
  if (!ReceiveOrFail(s, reply, 2, a, "method choice")) return false;
  switch (proxywire::ParseSocksMethod(reply, 2)) {
    case proxywire::Method::kNone:
      break;
    case proxywire::Method::kPassword: {
      if (!withPassword) {
        Fail(a, "the proxy chose a sign-in that was not offered");
        return false;
      }
      len = proxywire::BuildSocksPassword(a.proxy.user, a.proxy.password, message, sizeof message);
      bool sent = len > 0 && Send(s, message, len, a);
      SecureZeroMemory(message, sizeof message);
      if (!sent) {
        Fail(a, "the user name and password could not be sent");
        return false;
      }
      if (!ReceiveOrFail(s, reply, 2, a, "answer to the sign-in")) return false;
      if (!proxywire::SocksPasswordAccepted(reply, 2)) {
        Fail(a, "the proxy refused the user name or password");
        return false;
      }
      break;
    }
    case proxywire::Method::kRejected:
      Fail(a, withPassword ? "the proxy accepts none of the offered sign-in methods"
                           : "the proxy asks for sign-in and none was given");
      return false;
    default:
      Fail(a, "the method choice is not SOCKS5");
      return false;
  }
  if (connectLen == 0) {
    len = proxywire::BuildSocksConnect(a.target, a.port, message, sizeof message);
    if (len == 0 || !Send(s, message, len, a)) {
      Fail(a, "the CONNECT request could not be sent");
      return false;
    }
  }
  int needed = 5, code = 0, got = 0;
  for (;;) {
    if (!ReceiveOrFail(s, reply + got, needed - got, a, "reply to CONNECT")) return false;
    got = needed;
    Parse parsed = proxywire::ParseSocksReply(reply, got, &needed, &code);
    if (parsed == Parse::kDone) break;
    if (parsed == Parse::kMalformed) {
      Fail(a, "the reply to CONNECT is malformed");
      return false;
    }
  }
  if (code == 0) return true;
  char reason[120];
  std::snprintf(reason, sizeof reason, "the proxy refused CONNECT: %s (%d)", proxywire::SocksReplyText(code), code);
  Fail(a, reason);
  return false;
}

}  // namespace

void SetLogSink(LogSink sink) { g_sink = sink; }

void Log(const char* line) {
  const LogSink sink = g_sink;
  if (sink) {
    sink(line);
    return;
  }
  OutputDebugStringA(line);
  OutputDebugStringA("\n");
}

SOCKET ConnectThroughProxy(const stSvrItem& server, const Endpoint& proxy, int timeoutMs, const volatile LONG* abort) {
  char target[sizeof server.szHost];
  if (!TargetHost(server, target)) return INVALID_SOCKET;
  const Attempt a{proxy, target, server.wPort, GetTickCount() + static_cast<DWORD>(timeoutMs), abort};
  stSvrItem hop;
  std::memset(&hop, 0, sizeof hop);
  uint32_t address = 0;
  hop.nAddrKind = ParseDottedAddress(proxy.host, &address) ? 1 : 0;
  std::memcpy(hop.szHost, proxy.host, sizeof hop.szHost);
  hop.szHost[sizeof hop.szHost - 1] = '\0';
  hop.wPort = proxy.port;
  SOCKET s = ConnectDirect(hop, timeoutMs, abort);
  if (s == INVALID_SOCKET) {
    Fail(a, "the proxy cannot be reached");
    return INVALID_SOCKET;
  }
  bool ok = proxy.kind == Kind::kHttp ? HttpHandshake(s, a) : SocksHandshake(s, a);
  if (ok) return s;
  CloseSocket(s);
  return INVALID_SOCKET;
}

}  // namespace channel
