#pragma once
// The PROXY protocol header (versions 1 and 2) that a load balancer or
// reverse proxy writes before the client's own bytes to say whom it is
// relaying. Only connections from configured proxies may carry one.

#include <asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>

namespace vsrv {

// The longest header accepted: version 1 is at most 107 bytes, version 2 is
// 16 bytes and what its length field announces (addresses and TLVs).
constexpr size_t kMaxProxyHeader = 1024;

enum class ProxyParse { NeedMore, Invalid, Done };

struct ProxyHeader {
  size_t length = 0;        // bytes the header takes, the client's bytes follow
  bool hasAddress = false;  // false: a health check (LOCAL) or an unknown family; keep the proxy's own
  asio::ip::address address;
  uint16_t port = 0;
};

// Looks at the first `size` bytes received: NeedMore while they could still
// begin a valid header, Invalid as soon as they cannot, Done with `out` set
// once a whole header is there.
ProxyParse ParseProxyHeader(const uint8_t* data, size_t size, ProxyHeader* out);

}  // namespace vsrv
