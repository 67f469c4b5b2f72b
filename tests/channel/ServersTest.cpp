// Server lists from multi-texts: the port, the pairs, and lists that do not
// fit the five-entry table.
#include <gtest/gtest.h>

#include <cstring>

#include "channel/ServerList.h"
#include "tests/support/TestPackage.h"
#include "vomsa/vomsa.h"

namespace {

// Serves a fixed list of wide strings as a multi-text source: Count is the list size and Item
// copies one entry.
class TableSource : public channel::MTextSource {
public:
  explicit TableSource(std::vector<std::wstring> items) : m_items(std::move(items)) {}
  int Count() override { return static_cast<int>(m_items.size()); }
  // bytes is a buffer size in bytes, so at most bytes / 2 wide characters are written, truncated
  // and ended with a NUL; an index outside the list makes at() throw.
  void Item(int index, wchar_t* buffer, int bytes) override {
    lstrcpynW(buffer, m_items.at(static_cast<size_t>(index)).c_str(), bytes / 2);
  }

private:
  std::vector<std::wstring> m_items;
};

// One row of the table test: the source items, the expected (kind, host) pairs in order, and the
// port that every parsed entry is expected to carry.
struct ListCase {
  const char* name;
  std::vector<std::wstring> items;
  std::vector<std::pair<int, std::string>> servers;  // kind, host
  unsigned short port;
};

TEST(ServerList, ParsesPortAndPairs) {
  std::wstring longHost(200, L'h');
  const ListCase cases[] = {
      {"empty", {}, {}, 0},
      {"port only", {L"17995"}, {}, 17995},
      {"one server", {L"17995", L"1", L"127.0.0.1"}, {{1, "127.0.0.1"}}, 17995},
      {"port 0", {L"0", L"1", L"127.0.0.1"}, {}, 0},
      {"empty port", {L"", L"1", L"127.0.0.1"}, {}, 0},
      {"port beyond 16 bits", {L"65536", L"1", L"127.0.0.1"}, {}, 0},
      {"port wraps to 16 bits", {L"65537", L"1", L"127.0.0.1"}, {{1, "127.0.0.1"}}, 1},
      {"two servers", {L"80", L"0", L"localhost", L"1", L"10.0.0.1"}, {{0, "localhost"}, {1, "10.0.0.1"}}, 80},
      {"even count: last pair has no host", {L"80", L"1", L"a", L"1"}, {{1, "a"}}, 80},
      {"more than five pairs",
       {L"80", L"1", L"h1", L"1", L"h2", L"1", L"h3", L"1", L"h4", L"1", L"h5", L"1", L"h6", L"1", L"h7"},
       {{1, "h1"}, {1, "h2"}, {1, "h3"}, {1, "h4"}, {1, "h5"}},
       80},
      {"host longer than its field", {L"80", L"0", longHost}, {{0, ""}}, 80},
  };
  for (const ListCase& c : cases) {
    TableSource source(c.items);
    // The table has six entries filled with 0x5A, but a capacity of 5 is passed in, so the sixth
    // stays a sentinel that reveals any write past the table.
    stSvrItem table[6];
    std::memset(table, 0x5A, sizeof table);
    int n = channel::ParseServerList(source, table, 5);
    ASSERT_EQ(n, static_cast<int>(c.servers.size())) << c.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(table[i].nAddrKind, c.servers[i].first) << c.name;
      EXPECT_EQ(std::string(table[i].szHost), c.servers[i].second) << c.name;
      EXPECT_EQ(table[i].wPort, c.port) << c.name;
    }
    EXPECT_EQ(static_cast<unsigned char>(table[5].szHost[0]), 0x5A) << c.name << ": wrote past the table";
  }
}

TEST(ServerList, ComesFromThePackage) {
  testing_support::PackageSpec spec;
  spec.accountServers = {"17995", "1", "127.0.0.1", "0", "localhost"};
  spec.versionServers = {"0", "1", "127.0.0.1"};
  ASSERT_TRUE(testing_support::WritePackage(testing_support::ExeDir(), spec));
  AppSvc* app = AppSvc::GetInst();
  ASSERT_EQ(app->GetSvrCount(), 2);
  EXPECT_STREQ(app->GetSvrItem(1)->szHost, "localhost");
  EXPECT_EQ(app->GetSvrItem(1)->wPort, 17995);
  // Only indices 0 and 1 are filled, so index 2 is expected to give a null pointer; the version
  // list starts with port 0 and is expected to be empty, as in the port 0 row above.
  EXPECT_EQ(app->GetSvrItem(2), nullptr);
  EXPECT_EQ(VerSvc::GetInst()->GetSvrCount(), 0);
  VomsaCm::Destroy();
  // A fresh service reads the list again.
  spec.accountServers = {"18000", "1", "127.0.0.2"};
  ASSERT_TRUE(testing_support::WritePackage(testing_support::ExeDir(), spec));
  // The new package is written before these objects are destroyed, so the next GetInst is expected
  // to read one server on port 18000.
  ResAssist::Destroy();
  KerAssist::Destroy();
  CComponentMgr::Destroy();
  ASSERT_EQ(AppSvc::GetInst()->GetSvrCount(), 1);
  EXPECT_EQ(AppSvc::GetInst()->GetSvrItem(0)->wPort, 18000);
  EXPECT_EQ(AppSvc::GetInst()->GetMsgWnd(), nullptr);
  VomsaCm::Destroy();
  ResAssist::Destroy();
  CComponentMgr::Destroy();
}

}  // namespace
