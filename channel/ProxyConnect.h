#pragma once
// A connection to a server through a proxy: a TCP connection to the proxy,
// then the HTTP CONNECT or SOCKS5 handshake, all within the connection's
// time limit and stopped by the engine's abort flag. A proxy that is down,
// refuses, asks for sign-in it was not given or answers nonsense gives no
// socket, exactly like a server that cannot be reached, and the reason goes
// to the library's log (never the credentials).

#include <winsock2.h>

#include "channel/ProxyWire.h"
#include "vomsa/Services.h"

namespace channel {

SOCKET ConnectThroughProxy(const stSvrItem& server, const proxywire::Endpoint& proxy, int timeoutMs,
                           const volatile LONG* abort);

// Where the library's log lines go: the system debug output by default (the
// library writes no file). Tests put a sink of their own here; null restores
// the default.
using LogSink = void (*)(const char* line);
void SetLogSink(LogSink sink);
void Log(const char* line);

}  // namespace channel
