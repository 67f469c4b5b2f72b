#pragma once
// The proxy keys of "pub.ini" (section "PubInfo"), read anew on every call:
//   proxy        direct, system, or a proxy URL (http://host:port, socks5://host:port)
//   proxybypass  hosts reached directly (';'-separated, '*' wildcards, <local>)
// Credentials are not read from the file: whoever can read the program's
// folder could read them. A host that needs them passes them at run time.

namespace hostenv {

// Each fills a cleared buffer (size in characters) and returns the length.
int ReadPubProxy(wchar_t* buffer, int size);
int ReadPubProxyBypass(wchar_t* buffer, int size);

}  // namespace hostenv
