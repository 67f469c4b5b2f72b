/*
 * Reads a server list from a multi-text source into stSvrItem entries. Item 0 gives one port that
 * every entry gets, and each following pair of items fills one entry's address kind and host.
 * ParseServerList takes any MTextSource. LoadServerList wraps a package id in PackageSource, which
 * forwards Count and Item to the hostlink calls.
 */
#include "channel/ServerList.h"

#include <cstdlib>
#include <cstring>

#include "channel/HostLinks.h"

namespace channel {
namespace {

// Each item is read into a buffer of this many bytes, which is 512 characters with Windows' 2-byte
// wchar_t.
constexpr int kItemBytes = 1024;

class PackageSource : public MTextSource {
public:
  explicit PackageSource(long id) : m_id(id) {}
  int Count() override { return hostlink::MTextCount(m_id); }
  void Item(int index, wchar_t* buffer, int bytes) override { hostlink::MTextItem(m_id, index, buffer, bytes); }

private:
  long m_id;
};

}  // namespace

int ParseServerList(MTextSource& source, stSvrItem* table, int maxItems) {
  int items = source.Count();
  if (items <= 0) return 0;
  wchar_t text[kItemBytes / sizeof(wchar_t)];
  std::memset(text, 0, sizeof text);
  source.Item(0, text, sizeof text);
  // Forcing the last character to zero keeps the text terminated even if the source fills the
  // whole buffer.
  text[kItemBytes / sizeof(wchar_t) - 1] = 0;
  // Text that is not a number gives 0 and so no servers; the cast keeps the value modulo 65536, so
  // 65537 becomes port 1.
  unsigned short port = static_cast<unsigned short>(_wtoi(text));
  if (text[0] == 0 || port == 0) return 0;

  int count = 0;
  // With 6 items the pairs (1,2) and (3,4) are read; at i = 5 the test 6 < 6 fails, so a lone last
  // item is skipped.
  for (int i = 1; i + 1 < items && count < maxItems; i += 2) {
    stSvrItem& entry = table[count];
    std::memset(&entry, 0, sizeof entry);
    std::memset(text, 0, sizeof text);
    source.Item(i, text, sizeof text);
    text[kItemBytes / sizeof(wchar_t) - 1] = 0;
    entry.nAddrKind = _wtoi(text);
    std::memset(text, 0, sizeof text);
    source.Item(i + 1, text, sizeof text);
    text[kItemBytes / sizeof(wchar_t) - 1] = 0;
    // A host that does not fit the 128-byte field is not cut into another name.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, entry.szHost, sizeof entry.szHost, nullptr, nullptr);
    // If the conversion fails, the host is left empty rather than holding part of a name.
    if (n <= 0) std::memset(entry.szHost, 0, sizeof entry.szHost);
    entry.szHost[sizeof entry.szHost - 1] = 0;
    entry.wPort = port;
    ++count;
  }
  return count;
}

int LoadServerList(long id, stSvrItem* table, int maxItems) {
  PackageSource source(id);
  return ParseServerList(source, table, maxItems);
}

}  // namespace channel
