// PROXY protocol headers, byte by byte, and the client addresses the
// limits count under.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ClientAddress.h"
#include "server/ProxyHeader.h"

using namespace vsrv;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A version 2 header: signature, version/command, family/transport, the
// length, then `body`.
Bytes V2(uint8_t versionCommand, uint8_t familyTransport, const Bytes& body, int lengthOverride = -1) {
  Bytes b = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, versionCommand, familyTransport};
  size_t length = lengthOverride >= 0 ? static_cast<size_t>(lengthOverride) : body.size();
  b.push_back(static_cast<uint8_t>(length >> 8));
  b.push_back(static_cast<uint8_t>(length));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Inet4Block() {  // 203.0.113.7:40000 -> 192.0.2.1:17995
  return {203, 0, 113, 7, 192, 0, 2, 1, 0x9C, 0x40, 0x46, 0x4B};
}

Bytes Inet6Block() {  // [2001:db8::5]:443 -> [2001:db8::1]:17995
  Bytes b(36, 0);
  b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[15] = 5;
  b[16] = 0x20, b[17] = 0x01, b[18] = 0x0d, b[19] = 0xb8, b[31] = 1;
  b[32] = 0x01, b[33] = 0xBB, b[34] = 0x46, b[35] = 0x4B;
  return b;
}

TEST(ProxyHeader, WholeHeadersNameTheClient) {
  Bytes withTlv = Inet4Block();
  withTlv.insert(withTlv.end(), {0x04, 0x00, 0x02, 'a', 'b'});  // a TLV after the addresses is skipped
  struct Case {
    const char* what;
    Bytes bytes;
    bool hasAddress;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"v1 TCP4", Text("PROXY TCP4 203.0.113.7 192.0.2.1 40000 17995\r\n"), true, "203.0.113.7", 40000},
      {"v1 TCP6", Text("PROXY TCP6 2001:db8::5 2001:db8::1 443 17995\r\n"), true, "2001:db8::5", 443},
      {"v1 UNKNOWN", Text("PROXY UNKNOWN\r\n"), false, "", 0},
      {"v1 UNKNOWN with addresses", Text("PROXY UNKNOWN ff::1 ff::2 1 2\r\n"), false, "", 0},
      {"v2 PROXY TCP4", V2(0x21, 0x11, Inet4Block()), true, "203.0.113.7", 40000},
      {"v2 PROXY TCP6", V2(0x21, 0x21, Inet6Block()), true, "2001:db8::5", 443},
      {"v2 with a TLV", V2(0x21, 0x11, withTlv), true, "203.0.113.7", 40000},
      {"v2 LOCAL (health check)", V2(0x20, 0x00, {}), false, "", 0},
      {"v2 PROXY over UDP", V2(0x21, 0x12, Inet4Block()), false, "", 0},
      {"v2 PROXY UNIX", V2(0x21, 0x31, Bytes(216, 0)), false, "", 0},
  };
  for (const auto& c : cases) {
    Bytes stream = c.bytes;
    Bytes request = {20, 0, 0, 0, 9, 9};
    stream.insert(stream.end(), request.begin(), request.end());
    ProxyHeader h;
    ASSERT_EQ(ParseProxyHeader(stream.data(), stream.size(), &h), ProxyParse::Done) << c.what;
    EXPECT_EQ(h.length, c.bytes.size()) << c.what << ": the client's bytes start right after";
    EXPECT_EQ(h.hasAddress, c.hasAddress) << c.what;
    if (c.hasAddress) {
      EXPECT_EQ(h.address.to_string(), c.address) << c.what;
      EXPECT_EQ(h.port, c.port) << c.what;
    }
    // Every cut short of the whole header waits for more.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      ProxyHeader partial;
      ASSERT_EQ(ParseProxyHeader(c.bytes.data(), n, &partial), ProxyParse::NeedMore) << c.what << " cut at " << n;
    }
  }
}

TEST(ProxyHeader, VersionOneLineLimitIsExactly107Bytes) {
  // 105 bytes and CRLF: the longest line allowed.
  Bytes longest = Text("PROXY UNKNOWN " + std::string(91, 'x') + "\r\n");
  ASSERT_EQ(longest.size(), 107u);
  ProxyHeader h;
  EXPECT_EQ(ParseProxyHeader(longest.data(), longest.size(), &h), ProxyParse::Done);
  EXPECT_EQ(h.length, 107u);
  Bytes open = Text("PROXY UNKNOWN " + std::string(93, 'x'));
  ASSERT_EQ(open.size(), 107u);
  EXPECT_EQ(ParseProxyHeader(open.data(), 106, &h), ProxyParse::NeedMore) << "106 bytes may still end in CRLF";
  EXPECT_EQ(ParseProxyHeader(open.data(), 107, &h), ProxyParse::Invalid) << "107 bytes without CRLF never can";
}

TEST(ProxyHeader, AnythingElseIsRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a request without header", {76, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0}},
      {"lower case", Text("proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n")},
      {"no space after PROXY", Text("PROXYTCP4 1.2.3.4 5.6.7.8 1 2\r\n")},
      {"unknown protocol", Text("PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n")},
      {"TCP4 with an IPv6 address", Text("PROXY TCP4 ::1 ::2 1 2\r\n")},
      {"TCP6 with an IPv4 address", Text("PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n")},
      {"three-part address", Text("PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n")},
      {"port above 65535", Text("PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n")},
      {"port with a leading zero", Text("PROXY TCP4 1.2.3.4 5.6.7.8 080 2\r\n")},
      {"port missing", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n")},
      {"double space", Text("PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n")},
      {"line without CRLF within 107 bytes", Text("PROXY TCP4 " + std::string(120, '1'))},
      {"107 bytes without CRLF", Text("PROXY UNKNOWN " + std::string(93, 'x'))},
      {"CRLF at bytes 107 and 108", Text("PROXY UNKNOWN " + std::string(92, 'x') + "\r\n")},
      {"NUL inside an address", Text(std::string("PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n", 33))},
      {"NUL after UNKNOWN", Text(std::string("PROXY UNKNOWN\0x\r\n", 17))},
      {"NUL in a port", Text(std::string("PROXY TCP4 1.2.3.4 5.6.7.8 1\0 2\r\n", 33))},
      {"IPv6 source with a scope id", Text("PROXY TCP6 fe80::1%eth0 2001:db8::1 1 2\r\n")},
      {"IPv6 destination with a scope id", Text("PROXY TCP6 2001:db8::5 fe80::1%1 1 2\r\n")},
      {"v2 version 1", V2(0x11, 0x11, Inet4Block())},
      {"v2 command 2", V2(0x22, 0x11, Inet4Block())},
      {"v2 family 4", V2(0x21, 0x41, Inet4Block())},
      {"v2 TCP4 block too short", V2(0x21, 0x11, Bytes(11, 0))},
      {"v2 TCP6 block too short", V2(0x21, 0x21, Bytes(35, 0))},
      {"v2 longer than accepted", V2(0x21, 0x11, Inet4Block(), 4000)},
  };
  for (const auto& c : cases) {
    ProxyHeader h;
    EXPECT_EQ(ParseProxyHeader(c.bytes.data(), c.bytes.size(), &h), ProxyParse::Invalid) << c.what;
  }
}

TEST(ClientAddress, KeysAndNetworks) {
  auto key = [](const char* text) {
    return ClientKeyOf(asio::ip::make_address(text));
  };
  EXPECT_EQ(key("192.0.2.1"), key("::ffff:192.0.2.1")) << "one client, whichever family it came by";
  EXPECT_NE(key("192.0.2.1"), key("192.0.2.2"));
  EXPECT_EQ(key("2001:db8:1:2:aaaa::1"), key("2001:db8:1:2:bbbb::9")) << "one IPv6 /64 is one client";
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));

  Peer peer = PeerOf(asio::ip::make_address("::ffff:192.0.2.1"), 4000);
  EXPECT_EQ(peer.address, "192.0.2.1");
  EXPECT_EQ(peer.text, "192.0.2.1:4000");
  EXPECT_EQ(PeerOf(asio::ip::make_address("2001:db8::1"), 80).text, "[2001:db8::1]:80");

  // Which clients share a key, the narrower and the widest network.
  struct Group {
    const char* a;
    const char* b;
    bool sameKey, sameNarrow, sameWidest;
  } groups[] = {
      {"192.0.2.1", "192.0.2.200", false, true, true},
      {"192.0.2.1", "192.0.3.1", false, false, false},
      {"192.0.2.7", "::ffff:192.0.2.7", true, true, true},
      {"192.0.2.7", "64:ff9b::192.0.2.7", true, true, true},
      {"64:ff9b::192.0.2.7", "64:ff9b::198.51.100.7", false, false, false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::1", true, true, true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false, true, true},
      {"2001:db8:1:2::1", "2001:db8:1:102::1", false, false, true},
      {"2001:db8:1:2::1", "2001:db8:2:2::1", false, false, false},
  };
  for (const auto& g : groups) {
    ClientKey a = key(g.a), b = key(g.b);
    std::vector<PrefixKey> pa = PrefixesOf(a), pb = PrefixesOf(b);
    ASSERT_EQ(pa.size(), pb.size()) << g.a << " " << g.b;
    EXPECT_EQ(a == b, g.sameKey) << g.a << " " << g.b;
    EXPECT_EQ(pa.front() == pb.front(), g.sameNarrow) << g.a << " " << g.b;
    EXPECT_EQ(WidestPrefixOf(a) == WidestPrefixOf(b), g.sameWidest) << g.a << " " << g.b;
  }
  EXPECT_EQ(PrefixesOf(key("192.0.2.1")).size(), 1u) << "IPv4: the /24";
  EXPECT_EQ(PrefixesOf(key("2001:db8::1")).size(), 2u) << "IPv6: the /56 and the /48";
  EXPECT_FALSE(PrefixesOf(key("2001:db8::1")).front() == PrefixesOf(key("2001:db8::1")).back())
      << "a /56 and the /48 holding it are told apart";

  NetworkList list;
  std::string error;
  ASSERT_TRUE(list.Parse(" 127.0.0.2, 10.1.0.0/16 ,2001:db8:ff::/48", &error)) << error;
  struct Case {
    const char* address;
    bool in;
  } cases[] = {{"127.0.0.2", true},       {"127.0.0.1", false},        {"10.1.255.3", true},     {"10.2.0.1", false},
               {"::ffff:10.1.0.9", true}, {"2001:db8:ff:12::1", true}, {"2001:db8:fe::1", false}};
  for (const auto& c : cases) EXPECT_EQ(list.Contains(asio::ip::make_address(c.address)), c.in) << c.address;

  NetworkList empty;
  ASSERT_TRUE(empty.Parse("", &error));
  EXPECT_TRUE(empty.Empty());
  EXPECT_FALSE(empty.Contains(asio::ip::make_address("127.0.0.1")));
  for (const char* bad : {"proxy.example.net", "10.0.0.0/33", "10.0.0.0/", "::/129", "1.2.3.4/x"}) {
    NetworkList l;
    EXPECT_FALSE(l.Parse(bad, &error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

}  // namespace
