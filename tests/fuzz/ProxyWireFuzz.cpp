// The proxy reply parsers and proxy texts on arbitrary bytes: they read only
// their input (ASan watches an exact heap copy), and a reply read piece by
// piece is judged as the whole reply is: no prefix of a good reply is
// malformed, the lengths they report stay within the reply's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel/ProxyWire.h"

using namespace proxywire;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void HttpReply(const uint8_t* data, size_t size) {
  std::vector<char> copy(data, data + size);
  int status = 0, headLen = 0;
  Parse whole = ParseHttpReply(copy.data(), static_cast<int>(size), &status, &headLen);
  if (whole != Parse::kDone) return;
  Check(headLen > 12 && headLen <= static_cast<int>(size) && headLen <= kMaxHttpHead);
  Check(status >= 0 && status <= 999);
  for (int len = 0; len < headLen; ++len) {
    int s = 0, h = 0;
    Check(ParseHttpReply(copy.data(), len, &s, &h) == Parse::kNeedMore);
  }
}

void SocksReply(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  int needed = 0, reply = -1;
  Parse whole = ParseSocksReply(copy.data(), static_cast<int>(size), &needed, &reply);
  if (whole == Parse::kMalformed) return;
  Check(needed >= 5 && needed <= kMaxSocksReply);
  if (whole == Parse::kNeedMore) {
    Check(static_cast<int>(size) < needed);
    return;
  }
  Check(static_cast<int>(size) == needed && reply >= 0 && reply <= 255);
  for (size_t len = 0; len < size; ++len) {
    int n = 0, r = 0;
    Check(ParseSocksReply(copy.data(), static_cast<int>(len), &n, &r) == Parse::kNeedMore);
  }
}

void Texts(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  Endpoint e;
  if (ParseSetting(text.data(), &e) == Setting::kProxy) {
    Check(e.host[0] != '\0' && std::memchr(e.host, '\0', sizeof e.host) && e.port != 0);
    Check(std::memchr(e.user, '\0', sizeof e.user) && std::memchr(e.password, '\0', sizeof e.password));
    char request[1024];
    Check(BuildHttpConnect(e.host, e.port, e, request, sizeof request) > 0);
    uint8_t socks[600];
    Check(BuildSocksConnect(e.host, e.port, socks, sizeof socks) > 0);
    if (e.user[0]) Check(BuildSocksPassword(e.user, e.password, socks, sizeof socks) > 0);
  }
  if (PickFromList(text.data(), &e)) Check(e.host[0] != '\0' && e.port != 0 && e.user[0] == '\0');
  // The first half as a bypass list against the second as a host name.
  size_t half = size / 2;
  std::vector<char> list(data, data + half), host(data + half, data + size);
  list.push_back('\0');
  host.push_back('\0');
  (void)Bypassed(list.data(), host.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      HttpReply(data + 1, size - 1);
      break;
    case 1:
      SocksReply(data + 1, size - 1);
      break;
    default:
      Texts(data + 1, size - 1);
      break;
  }
  return 0;
}
