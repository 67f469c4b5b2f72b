#pragma once
// One request/reply exchange on a TCP socket, with time limits and an abort
// flag that the engine raises when it is being torn down. Sockets are
// non-blocking underneath; every wait is a select() in short slices so that
// neither a server that swallows the connection attempt nor one that never
// answers can hold a worker thread (and so Destroy) for long.

#include <winsock2.h>

#include "vomsa/Services.h"

namespace channel {

// How a host name becomes an IPv4 address (false: none found). The library
// asks the system; tests put a lookup of their own here. Null restores the
// system's. An address found is kept for a short while (a lookup per request
// costs a thread); setting a lookup forgets the kept ones.
using NameLookup = bool (*)(const char* host, in_addr* out);
void SetNameLookup(NameLookup lookup);

// Shuts a socket down in both directions and closes it.
void CloseSocket(SOCKET s);

// Tries the servers in table order and returns the first connected socket,
// or INVALID_SOCKET. An aborted attempt stops at once.
SOCKET ConnectFirst(const stSvrItem* table, int count, int timeoutMs, const volatile LONG* abort);

// Connects to the server itself, never through a proxy (for proxies
// themselves); INVALID_SOCKET when it cannot.
SOCKET ConnectDirect(const stSvrItem& server, int timeoutMs, const volatile LONG* abort);

// Waits until the socket is readable (or writable) or the deadline passes:
// 1 ready, 0 time-out or abort, -1 error.
int WaitSocket(SOCKET s, bool forWrite, DWORD deadline, const volatile LONG* abort);

// Writes len bytes; false on an error, time-out or abort.
bool SendAll(SOCKET s, const char* data, int len, int timeoutMs, const volatile LONG* abort);

// Reads one reply into buffer (capacity bytes): up to the total in the length
// field once the first headerLen bytes are in, never more than capacity (a
// longer reply is cut). Reads what has arrived in as few calls as it can;
// bytes past the reply are cleared and not counted. Stops at the peer's
// close, an error, the time-out or an abort and returns the bytes read until
// then.
int ReceiveReply(SOCKET s, char* buffer, int capacity, int headerLen, int timeoutMs, const volatile LONG* abort);

}  // namespace channel
