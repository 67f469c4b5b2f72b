#pragma once
// Who a request comes from, as the server's limits see it: the client's
// address reduced to what one party controls (an IPv4 address, an IPv6 /64,
// since one host is usually handed a whole /64), and lists of networks such
// as the proxies whose PROXY header is believed.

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

ClientKey ClientKeyOf(const asio::ip::address& address);

// The address a request came from: the key its limits are counted under and
// the text its log lines carry.
struct Peer {
  ClientKey key;
  std::string address;  // without the port
  std::string text;     // "address:port"
};

Peer PeerOf(const asio::ip::address& address, uint16_t port);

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
