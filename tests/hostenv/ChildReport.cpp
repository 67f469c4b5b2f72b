/*
 * Lets a test see what the library finds from another folder. A copy of the test executable
 * started with "--report" fills a 130-character buffer with GetExeDir and writes four
 * newline-ended lines into report.txt beside itself, as UTF-16LE: the returned length, the copied
 * directory, whether the buffer kept its fill, and PubAssist's path. RunChild copies the
 * executable, runs it, and parses the four lines back.
 */
#include "ChildReport.h"

#include <cwchar>

#include "TestFolder.h"
#include "vomsa/HostEnv.h"

namespace testenv {
namespace {

constexpr wchar_t kFill = L'Q';
constexpr size_t kCapacity = 130;

std::wstring ExeName() {
  const std::wstring path = ExePath();
  return path.substr(path.find_last_of(L"\\/") + 1);
}

}  // namespace

int WriteChildReport() {
  wchar_t dir[kCapacity];
  std::wmemset(dir, kFill, kCapacity);
  const int n = GetExeDir(dir);
  bool untouched = true;
  for (wchar_t c : dir) untouched = untouched && c == kFill;
  // dir is read as a C string only when it was touched, because a buffer still full of Q has no
  // terminating NUL.
  std::wstring text = std::to_wstring(n) + L"\n" + (untouched ? L"" : std::wstring(dir)) + L"\n" +
                      (untouched ? L"1" : L"0") + L"\n" + PubAssist::GetInst()->GetIniPath() + L"\n";
  PubAssist::Destroy();
  std::vector<uint8_t> bytes;
  for (wchar_t c : text) bytes.push_back(static_cast<uint8_t>(c)), bytes.push_back(static_cast<uint8_t>(c >> 8));
  return WriteBytes(ExeDir() + L"report.txt", bytes) ? 0 : 3;
}

bool RunChild(const std::wstring& folder, ChildReport* report) {
  const std::wstring exe = folder + L"\\" + ExeName();
  if (!CopySelfTo(folder, ExeName())) return false;
  if (RunAndWait(exe, L"--report") != 0) return false;
  const std::vector<uint8_t> bytes = ReadBytes(folder + L"\\report.txt");
  std::wstring text;
  // Each character is rebuilt from a little-endian byte pair, reversing WriteChildReport's
  // encoding; an odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
  std::vector<std::wstring> lines;
  size_t start = 0, end;
  while ((end = text.find(L'\n', start)) != std::wstring::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 4) return false;
  report->length = std::stoi(lines[0]);
  report->dir = lines[1];
  report->untouched = lines[2] == L"1";
  report->iniPath = lines[3];
  return true;
}

}  // namespace testenv
