#pragma once
// Which proxy, if any, a connection to a server goes through. Looked up on
// every connection (pub.ini's keys read again only when the file changed,
// the system's settings at most every few seconds), in this order:
//   1. the host's explicit setting: SetProxySetting (the C interface), else
//      the "proxy" key of pub.ini: direct, system, or a proxy URL; the
//      "proxybypass" key of pub.ini lists the servers reached directly;
//   2. otherwise the current user's system settings (WinHTTP's);
//   3. otherwise direct.

#include <winsock2.h>

#include "channel/ProxyWire.h"
#include "vomsa/Services.h"

namespace channel {

// Sets the host's explicit setting: "direct", "system" or a proxy URL, with a
// user and password that replace those of the URL (null: keep the URL's).
// Null or empty text removes the setting. False, and nothing changed, for a
// text that is none of these or credentials longer than 255 bytes.
bool SetProxySetting(const char* text, const char* user, const char* password);

// Removes the explicit setting and wipes its password.
void ClearProxySetting();

// The proxy for server (false: connect directly). A caller wipes *out after use.
bool ProxyFor(const stSvrItem& server, proxywire::Endpoint* out);

// The server's host as a proxy is given it: a dotted address in its plain
// form, or the name. False for an address that does not parse.
bool TargetHost(const stSvrItem& server, char (&out)[sizeof(stSvrItem::szHost)]);

}  // namespace channel
