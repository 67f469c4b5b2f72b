#pragma once
// A copy of the test executable run from another folder reports what the
// library found there: GetExeDir's result and the publisher file path.

#include <string>

namespace testenv {

struct ChildReport {
  int length = -1;         // GetExeDir's return value
  std::wstring dir;        // what it copied (empty when it copied nothing)
  bool untouched = false;  // the 130-character buffer kept its fill
  std::wstring iniPath;    // PubAssist's path
};

// main() of the test executables calls this when started with "--report".
int WriteChildReport();

// Copies this executable into folder and runs it there; false on failure.
bool RunChild(const std::wstring& folder, ChildReport* report);

}  // namespace testenv
