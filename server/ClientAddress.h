#pragma once
// Who a request comes from, as the server's limits see it: the client's
// address reduced to what one party controls (an IPv4 address, an IPv6 /64,
// since one host is usually handed a whole /64), the wider networks one
// party often holds (an IPv4 /24; an IPv6 /56 and /48), and lists of
// networks such as the proxies whose PROXY header is believed.

#include <asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vsrv {

struct ClientKey {
  std::array<uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d; IPv6 with the low 64 bits cleared
  bool operator==(const ClientKey& other) const { return bytes == other.bytes; }
  bool operator!=(const ClientKey& other) const { return !(*this == other); }
};

struct ClientKeyHash {
  size_t operator()(const ClientKey& key) const;
};

// IPv4-mapped IPv6 and NAT64 (64:ff9b::/96) addresses count as the IPv4
// address they carry: behind a NAT64 every IPv4 client would otherwise
// share one IPv6 /64.
ClientKey ClientKeyOf(const asio::ip::address& address);

// A network a client key lies in: the key with all but its first `bits` of
// 128 bits cleared.
struct PrefixKey {
  ClientKey key;
  uint8_t bits = 0;
  bool operator==(const PrefixKey& other) const { return bits == other.bits && key == other.key; }
};

struct PrefixKeyHash {
  size_t operator()(const PrefixKey& prefix) const;
};

// The networks wider than the key that its limits also count under,
// narrowest first: IPv4 the /24; IPv6 the /56 and the /48.
std::vector<PrefixKey> PrefixesOf(const ClientKey& key);
// The widest of them: the group that fair sharing goes round.
PrefixKey WidestPrefixOf(const ClientKey& key);

// The address a request came from: the key its limits are counted under and
// the text its log lines carry.
struct Peer {
  ClientKey key;
  std::string address;  // without the port
  std::string text;     // "address:port"
};

Peer PeerOf(const asio::ip::address& address, uint16_t port);

class NetworkList;
// Whether `peer`, as a front resolved it, names the client: not when it is
// one of the trusted `proxies` itself, which a front falls back to when a
// proxy names nobody (its own request, or a forwarding header left out of
// its configuration). The client is then unknown, not the proxy.
bool NamesClient(const Peer& peer, const NetworkList& proxies);

// Addresses and CIDR networks, "127.0.0.1, 10.0.0.0/8, fd00::/8".
class NetworkList {
public:
  // False with a message naming the entry that is neither.
  bool Parse(const std::string& text, std::string* error);
  bool Empty() const { return m_networks.empty(); }
  bool Contains(const asio::ip::address& address) const;

private:
  struct Network {
    std::array<uint8_t, 16> bytes;  // IPv4 mapped into IPv6
    int prefixBits;                 // of the 128
  };
  std::vector<Network> m_networks;
};

}  // namespace vsrv
