// Writes respack.dat and pub.ini for the console host in the end-to-end test:
//   make_package DIR ACCOUNT_SERVERS VERSION_SERVERS APP_ID VERSION_MAJOR VERSION_MINOR SRC [PROXY]
// PROXY, when given, is the proxy key of pub.ini.
// A server list is a port ("17995": 127.0.0.1), or a port shared by several
// addresses or host names tried in that order ("17995:127.0.0.1,localhost"),
// as the package's server lists hold them.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestPackage.h"

namespace {
std::vector<std::string> ServerList(const std::string& text) {
  size_t colon = text.find(':');
  std::vector<std::string> items = testing_support::Servers(static_cast<unsigned short>(std::atoi(text.c_str())));
  if (colon == std::string::npos) return items;
  items.resize(1);  // the port; then one (kind, address) pair per server
  std::istringstream hosts(text.substr(colon + 1));
  std::string host;
  while (std::getline(hosts, host, ',')) {
    bool dotted = host.find_first_not_of("0123456789.") == std::string::npos;
    items.push_back(dotted ? "1" : "0");
    items.push_back(host);
  }
  return items;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: make_package DIR ACCOUNT_SERVERS VERSION_SERVERS APP_ID MAJOR MINOR SRC [PROXY]\n");
    return 2;
  }
  std::wstring dir;
  for (const char* p = argv[1]; *p; ++p) dir += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  testing_support::PackageSpec spec;
  spec.accountServers = ServerList(argv[2]);
  spec.versionServers = ServerList(argv[3]);
  spec.appId = std::atoi(argv[4]);
  spec.versionMajor = std::atoi(argv[5]);
  spec.versionMinor = std::atoi(argv[6]);
  if (!testing_support::WritePackage(dir, spec) || !testing_support::WritePubIni(dir, std::atoi(argv[7]))) {
    std::fprintf(stderr, "make_package: cannot write into %s\n", argv[1]);
    return 1;
  }
  if (argc == 9) {
    std::wstring ini = dir + L"pub.ini";
    std::wstring proxy;
    for (const char* p = argv[8]; *p; ++p) proxy += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    if (!WritePrivateProfileStringW(L"PubInfo", L"proxy", proxy.c_str(), ini.c_str())) {
      std::fprintf(stderr, "make_package: cannot write the proxy key\n");
      return 1;
    }
  }
  return 0;
}
