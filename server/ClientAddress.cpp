/*
 * Reduces client addresses to fixed 16-byte keys for per-client limits, and matches addresses
 * against configured networks. Every address is first mapped into IPv6 form, so an IPv4 client
 * compares alike whichever socket family it came on. ClientKeyOf then folds NAT64 onto IPv4 and
 * cuts other IPv6 to its /64, and PrefixesOf cuts a key further into the wider networks counted
 * with it. NetworkList keeps parsed CIDR entries in the same mapped form, which Contains and
 * NamesClient test.
 */
#include "server/ClientAddress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vsrv {

namespace {

// Every address as 16 bytes, IPv4 (and IPv4-mapped IPv6) as ::ffff:a.b.c.d,
// so that one client has one form whichever socket family it arrived on.
std::array<uint8_t, 16> Mapped(const asio::ip::address& address) {
  if (address.is_v4()) {
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

// True when the first 96 bits are the IPv4-mapped prefix, that is, when the last 4 bytes carry an
// IPv4 address.
bool IsMappedV4(const std::array<uint8_t, 16>& bytes) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(bytes.data(), kPrefix, sizeof(kPrefix)) == 0;
}

bool IsNat64(const std::array<uint8_t, 16>& bytes) {
  static const uint8_t kPrefix[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  return std::memcmp(bytes.data(), kPrefix, sizeof(kPrefix)) == 0;
}

// keep is how many leading bits of byte i survive, clamped to 0..8, and the byte is masked with
// the low byte of 0xFF00 >> keep: keep 0 gives 0x00, 3 gives 0xE0, 8 gives 0xFF. For bits 120,
// bytes 0..14 stay and byte 15 is cleared.
PrefixKey Cut(const ClientKey& key, int bits) {
  PrefixKey prefix;
  prefix.key = key;
  prefix.bits = static_cast<uint8_t>(bits);
  for (int i = 0; i < 16; ++i) {
    int keep = std::max(0, std::min(8, bits - 8 * i));
    prefix.key.bytes[static_cast<size_t>(i)] &= static_cast<uint8_t>(0xFF00 >> keep);
  }
  return prefix;
}

// Compares whole bytes, then the leading rest bits of the next byte: bits 100 compares 12 bytes
// and the top 4 bits (mask 0xF0) of byte 12. At 128, rest is 0 and it returns before indexing past
// the array.
bool SamePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a.data(), b.data(), static_cast<size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

size_t ClientKeyHash::operator()(const ClientKey& key) const {
  // FNV-1a: the keys come from the network, but a table of them is bounded
  // and swept, so a crafted collision costs its sender more than the server.
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : key.bytes) h = (h ^ b) * 1099511628211ull;
  return static_cast<size_t>(h);
}

// bits is mixed in so the same cleared key at different widths hashes apart.
size_t PrefixKeyHash::operator()(const PrefixKey& prefix) const {
  return ClientKeyHash()(prefix.key) * 131 + prefix.bits;
}

ClientKey ClientKeyOf(const asio::ip::address& address) {
  ClientKey key;
  key.bytes = Mapped(address);
  // Rewrites the NAT64 prefix to the IPv4-mapped one and keeps the last 4 bytes, so PrefixesOf
  // then treats the key as IPv4.
  if (IsNat64(key.bytes)) {
    std::memset(key.bytes.data(), 0, 10);
    key.bytes[10] = key.bytes[11] = 0xFF;
  } else if (!IsMappedV4(key.bytes)) {
    std::memset(key.bytes.data() + 8, 0, 8);
  }
  return key;
}

std::vector<PrefixKey> PrefixesOf(const ClientKey& key) {
  // 120 of the mapped 128 bits is the IPv4 /24. Listing narrowest first is what lets
  // WidestPrefixOf take back().
  if (IsMappedV4(key.bytes)) return {Cut(key, 96 + 24)};
  return {Cut(key, 56), Cut(key, 48)};
}

PrefixKey WidestPrefixOf(const ClientKey& key) { return PrefixesOf(key).back(); }

Peer PeerOf(const asio::ip::address& address, uint16_t port) {
  Peer peer;
  peer.key = ClientKeyOf(address);
  asio::ip::address shown = address;
  // Mapped addresses are shown as plain IPv4. IPv6 text is bracketed before the port, as in
  // [::1]:80.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    shown = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  peer.address = shown.to_string();
  peer.text =
      shown.is_v6() ? "[" + peer.address + "]:" + std::to_string(port) : peer.address + ":" + std::to_string(port);
  return peer;
}

// Entries are split on commas and trimmed, and empty ones are skipped, so an empty text succeeds
// with an empty list. Setting begin to size + 1 ends the loop after the last entry. Entries before
// a failing one stay in the list.
bool NetworkList::Parse(const std::string& text, std::string* error) {
  m_networks.clear();
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t comma = text.find(',', begin);
    std::string entry = Trim(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    begin = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    std::string host = entry;
    int bits = -1;
    size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      host = entry.substr(0, slash);
      std::string length = entry.substr(slash + 1);
      char* end = nullptr;
      long value = length.empty() ? -1 : std::strtol(length.c_str(), &end, 10);
      if (length.empty() || *end != '\0' || value < 0 || value > 128) {
        *error = "'" + entry + "' has no valid prefix length";
        return false;
      }
      bits = static_cast<int>(value);
    }
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
      *error = "'" + entry + "' is not an IP address or network";
      return false;
    }
    int familyBits = address.is_v4() ? 32 : 128;
    if (bits < 0) bits = familyBits;
    if (bits > familyBits) {
      *error = "'" + entry + "' has a prefix longer than its address";
      return false;
    }
    // An IPv4 /8 is stored as 104 of 128 bits, matching its mapped form.
    Network network{Mapped(address), address.is_v4() ? bits + 96 : bits};
    m_networks.push_back(network);
  }
  return true;
}

bool NetworkList::Contains(const asio::ip::address& address) const {
  std::array<uint8_t, 16> bytes = Mapped(address);
  // A prefix of 0 bits matches every address.
  for (const auto& n : m_networks) {
    if (SamePrefix(bytes, n.bytes, n.prefixBits)) return true;
  }
  return false;
}

bool NamesClient(const Peer& peer, const NetworkList& proxies) {
  asio::error_code ec;
  // An address text that does not parse back counts as naming no client.
  asio::ip::address address = asio::ip::make_address(peer.address, ec);
  return !ec && !proxies.Contains(address);
}

}  // namespace vsrv
