#include "server/ProxyHeader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vsrv {

namespace {

constexpr char kV1Prefix[] = "PROXY ";
constexpr size_t kV1PrefixSize = sizeof(kV1Prefix) - 1;
constexpr size_t kV1Max = 107;  // the longest line the protocol allows, CRLF included
constexpr uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t kV2Fixed = 16;

// True while the bytes so far agree with the start of `prefix`.
bool Begins(const uint8_t* data, size_t size, const void* prefix, size_t prefixSize) {
  return std::memcmp(data, prefix, std::min(size, prefixSize)) == 0;
}

std::vector<std::string> SplitSpaces(const std::string& line) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    size_t space = line.find(' ', begin);
    parts.push_back(line.substr(begin, space == std::string::npos ? std::string::npos : space - begin));
    if (space == std::string::npos) return parts;
    begin = space + 1;
  }
}

bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

ProxyParse ParseV1(const uint8_t* data, size_t size, ProxyHeader* out) {
  const uint8_t* end = nullptr;
  size_t window = std::min(size, kV1Max);
  for (size_t i = 0; i + 1 < window; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n') {
      end = data + i;
      break;
    }
  }
  if (!end) return size >= kV1Max ? ProxyParse::Invalid : ProxyParse::NeedMore;
  // A NUL would end the line early for any code that reads it as a C
  // string, so that two readers could see two different clients.
  if (std::memchr(data, 0, static_cast<size_t>(end - data)) != nullptr) return ProxyParse::Invalid;
  std::string line(reinterpret_cast<const char*>(data) + kV1PrefixSize,
                   static_cast<size_t>(end - data) - kV1PrefixSize);
  std::vector<std::string> parts = SplitSpaces(line);
  ProxyHeader header;
  header.length = static_cast<size_t>(end - data) + 2;
  if (parts[0] == "UNKNOWN") {  // the proxy could not tell; whatever follows is ignored
    *out = header;
    return ProxyParse::Done;
  }
  if (parts.size() != 5 || (parts[0] != "TCP4" && parts[0] != "TCP6")) return ProxyParse::Invalid;
  // A scope id names an interface of the proxy, not a client; it would also
  // make one client several keys.
  if (parts[1].find('%') != std::string::npos || parts[2].find('%') != std::string::npos) return ProxyParse::Invalid;
  asio::error_code ec, ecDest;
  asio::ip::address source = asio::ip::make_address(parts[1], ec);
  asio::ip::address dest = asio::ip::make_address(parts[2], ecDest);
  uint16_t sourcePort = 0, destPort = 0;
  bool v4 = parts[0] == "TCP4";
  if (ec || ecDest || source.is_v4() != v4 || dest.is_v4() != v4) return ProxyParse::Invalid;
  if (!ParsePort(parts[3], &sourcePort) || !ParsePort(parts[4], &destPort)) return ProxyParse::Invalid;
  header.hasAddress = true;
  header.address = source;
  header.port = sourcePort;
  *out = header;
  return ProxyParse::Done;
}

ProxyParse ParseV2(const uint8_t* data, size_t size, ProxyHeader* out) {
  if (size < kV2Fixed) return ProxyParse::NeedMore;
  uint8_t versionCommand = data[12];
  if ((versionCommand >> 4) != 2) return ProxyParse::Invalid;
  uint8_t command = versionCommand & 0x0F;
  if (command > 1) return ProxyParse::Invalid;  // 0 LOCAL, 1 PROXY
  size_t length = (static_cast<size_t>(data[14]) << 8) | data[15];
  if (kV2Fixed + length > kMaxProxyHeader) return ProxyParse::Invalid;
  uint8_t family = data[13] >> 4, transport = data[13] & 0x0F;
  if (family > 3 || transport > 2) return ProxyParse::Invalid;
  size_t need = family == 1 ? 12 : family == 2 ? 36 : family == 3 ? 216 : 0;
  if (length < need) return ProxyParse::Invalid;
  if (size < kV2Fixed + length) return ProxyParse::NeedMore;

  ProxyHeader header;
  header.length = kV2Fixed + length;
  // LOCAL (the proxy's own health check) and families other than TCP over
  // IPv4 or IPv6 keep the connection's own address.
  if (command == 1 && transport == 1 && (family == 1 || family == 2)) {
    const uint8_t* block = data + kV2Fixed;
    if (family == 1) {
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), block, 4);
      header.address = asio::ip::address_v4(bytes);
      header.port = static_cast<uint16_t>((block[8] << 8) | block[9]);
    } else {
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), block, 16);
      header.address = asio::ip::address_v6(bytes);
      header.port = static_cast<uint16_t>((block[32] << 8) | block[33]);
    }
    header.hasAddress = true;
  }
  *out = header;
  return ProxyParse::Done;
}

}  // namespace

ProxyParse ParseProxyHeader(const uint8_t* data, size_t size, ProxyHeader* out) {
  if (size == 0) return ProxyParse::NeedMore;
  if (Begins(data, size, kV2Signature, sizeof(kV2Signature))) {
    return size < sizeof(kV2Signature) ? ProxyParse::NeedMore : ParseV2(data, size, out);
  }
  if (Begins(data, size, kV1Prefix, kV1PrefixSize)) {
    return size < kV1PrefixSize ? ProxyParse::NeedMore : ParseV1(data, size, out);
  }
  return ProxyParse::Invalid;
}

}  // namespace vsrv
