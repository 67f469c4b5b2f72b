#pragma once
// Writes a resource package ("respack.dat") and a publisher file ("pub.ini")
// with the servers, identity and texts a test needs, into a folder chosen at
// run time (usually the test executable's own).

#include <windows.h>

#include <string>
#include <vector>

#include "hostenv/PackageIds.h"
#include "respack/PackageWriter.h"

namespace testing_support {

struct PackageSpec {
  std::vector<std::string> accountServers;  // multi-text 1: port, kind, host, ...
  std::vector<std::string> versionServers;  // multi-text 2
  int appId = 7;
  int appType = 2;
  int appNo = 3;
  int versionMajor = 2;
  int versionMinor = 5;
  std::vector<std::string> messages;  // multi-text 3 in place of the usual one, when not empty
};

// Texts the channel and the facade show, recognisable in the tests.
inline void AddTexts(respack::PackageWriter& w) {
  w.SetText(pkg::kTextTokenRejected, std::string("login no longer valid"));
  w.SetText(pkg::kTextBadName, std::string("name must have 3 to 15 bytes"));
  w.SetText(pkg::kTextBadPassword, std::string("password must have 6 to 16 bytes"));
  w.SetText(pkg::kTextPasswordCharRefused, std::string("password character refused"));
  w.SetText(pkg::kTextRenewSignIn, std::string("please sign in"));
  w.SetText(pkg::kTextRenewExpired, std::string("membership has run out"));
  w.SetMultiText(3, {"", "done", "no such user", "wrong password", "registered", "name taken"});
}

inline std::vector<std::string> Servers(unsigned short port) { return {std::to_string(port), "1", "127.0.0.1"}; }

inline std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

inline bool WritePackage(const std::wstring& dir, const PackageSpec& spec) {
  respack::PackageWriter w;
  if (!spec.accountServers.empty()) w.SetMultiText(1, spec.accountServers);
  if (!spec.versionServers.empty()) w.SetMultiText(2, spec.versionServers);
  w.SetKernelData(spec.appId, spec.appType, spec.appNo, spec.versionMajor, spec.versionMinor);
  AddTexts(w);
  if (!spec.messages.empty()) w.SetMultiText(3, spec.messages);
  return w.Write(dir + L"respack.dat");
}

inline bool WritePubIni(const std::wstring& dir, int src) {
  std::wstring path = dir + L"pub.ini";
  return WritePrivateProfileStringW(L"PubInfo", L"src", std::to_wstring(src).c_str(), path.c_str()) != FALSE;
}

}  // namespace testing_support
