/*
 * Creates, reads and removes files in the test executable's folder, copies the executable into
 * other folders, and runs those copies as child processes. Open handles are closed through a
 * unique_ptr whose deleter skips null and INVALID_HANDLE_VALUE, so early returns never leak them.
 * PackagePath and WritePackage place respack.dat beside the executable. CopySelfTo builds the
 * target folder with MakeFolders before copying, and RunAndWait then starts the copy and waits for
 * its exit code.
 */
#include "TestFolder.h"

#include <shellapi.h>

#include <memory>

namespace testenv {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null, so both values are skipped.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::wstring ExePath() {
  wchar_t path[MAX_PATH];
  // GetModuleFileNameW returns the characters copied without the terminator, truncated at
  // MAX_PATH.
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

std::wstring ExeDir() {
  const std::wstring path = ExePath();
  // The separator is kept, and with no separator npos + 1 wraps to 0, giving an empty string.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others out while it is
  // written.
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // An empty vector skips WriteFile but still leaves a zero-length file.
  return bytes.empty() || (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                           done == bytes.size());
}

bool WriteText(const std::wstring& path, const std::string& bytes) {
  return WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
  Handle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::vector<uint8_t> out;
  if (file.get() == INVALID_HANDLE_VALUE) return out;
  uint8_t chunk[4096];
  DWORD n = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr) && n > 0) out.insert(out.end(), chunk, chunk + n);
  return out;
}

// A failed delete, such as for a file that does not exist, is ignored.
void Remove(const std::wstring& path) { DeleteFileW(path.c_str()); }

std::wstring PackagePath() { return ExeDir() + L"respack.dat"; }

bool WritePackage(const respack::PackageWriter& writer) { return writer.Write(PackagePath()); }

bool MakeFolders(const std::wstring& path) {
  // Scanning starts at 3 to pass a drive root. For C:\a\b, the folders created are C:\a at i = 4
  // and the whole path at i = 6.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') {
      const std::wstring part = path.substr(0, i);
      // A folder that already exists counts as success.
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
  }
  return true;
}

bool CopySelfTo(const std::wstring& folder, const std::wstring& exeName) {
  if (!MakeFolders(folder)) return false;
  const std::wstring dir = ExeDir();
  if (!CopyFileW(ExePath().c_str(), (folder + L"\\" + exeName).c_str(), FALSE)) return false;
  for (const wchar_t* dll : {L"kolvex.dll", L"vomsa.dll"}) {
    const std::wstring from = dir + dll;
    // A DLL absent beside the executable is skipped, but a failed copy of one that exists fails
    // the whole call.
    if (GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !CopyFileW(from.c_str(), (folder + L"\\" + dll).c_str(), FALSE))
      return false;
  }
  return true;
}

int RunAndWait(const std::wstring& exe, const std::wstring& args) {
  // The executable is quoted in the command line, which CreateProcessW needs as a writable buffer,
  // hence data() on a non-const string.
  std::wstring command = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  Handle process(pi.hProcess), thread(pi.hThread);
  // After 60 seconds without an exit, -1 is returned and the child is left running.
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

void RemoveTree(const std::wstring& folder) {
  std::wstring from = folder;
  // The pushed NUL and c_str's own terminator together end the list with two NULs, as
  // SHFileOperationW requires.
  from.push_back(L'\0');  // double-terminated list
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // FOF_NO_UI suppresses confirmations and progress, and the result of the operation is ignored.
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

}  // namespace testenv
