// Writes respack.dat and pub.ini for the console host in the end-to-end test:
//   make_package DIR ACCOUNT_PORT VERSION_PORT APP_ID VERSION_MAJOR VERSION_MINOR SRC
#include <cstdio>
#include <cstdlib>

#include "tests/support/TestPackage.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: make_package DIR ACCOUNT_PORT VERSION_PORT APP_ID MAJOR MINOR SRC\n");
    return 2;
  }
  std::wstring dir;
  for (const char* p = argv[1]; *p; ++p) dir += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  testing_support::PackageSpec spec;
  spec.accountServers = testing_support::Servers(static_cast<unsigned short>(std::atoi(argv[2])));
  spec.versionServers = testing_support::Servers(static_cast<unsigned short>(std::atoi(argv[3])));
  spec.appId = std::atoi(argv[4]);
  spec.versionMajor = std::atoi(argv[5]);
  spec.versionMinor = std::atoi(argv[6]);
  if (!testing_support::WritePackage(dir, spec) || !testing_support::WritePubIni(dir, std::atoi(argv[7]))) {
    std::fprintf(stderr, "make_package: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
