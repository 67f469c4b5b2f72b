#pragma once
// The current user's proxy settings as WinHTTP reads them (loaded at run
// time): a fixed proxy with its bypass list, or an automatic configuration
// script / auto-detection answered by WinHTTP's own resolver.

#include "channel/ProxyWire.h"

namespace channel {

// The proxy for host:port, or false for direct (no settings, bypassed, no
// WinHTTP, or the automatic lookup found nothing and no fixed proxy is set).
bool SystemProxyFor(const char* host, unsigned short port, proxywire::Endpoint* out);

}  // namespace channel
