// Publisher values from "pub.ini" beside the host executable.
#include <cwchar>

#include "hostenv/BoundedPath.h"
#include "hostenv/StaticRoom.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr wchar_t kSection[] = L"PubInfo";

// Reads a text key into a cleared buffer; returns the length read.
int ReadText(const wchar_t* ini, const wchar_t* key, wchar_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  std::wmemset(buffer, L'\0', static_cast<size_t>(size));
  const DWORD n = GetPrivateProfileStringW(kSection, key, L"", buffer, static_cast<DWORD>(size), ini);
  buffer[size - 1] = L'\0';
  return static_cast<int>(n);
}

}  // namespace

PubAssist* PubAssist::s_lpThis = nullptr;
static StaticRoom<PubAssist> s_publisherRoom;

PubAssist::PubAssist() : m_szIni{} {}

PubAssist* PubAssist::GetInst() {
  if (s_lpThis == nullptr) {
    s_lpThis = new (s_publisherRoom.Place()) PubAssist();
    s_lpThis->Init(L"pub.ini");
  }
  return s_lpThis;
}

void PubAssist::Destroy() {
  if (s_lpThis == nullptr) return;
  s_lpThis->~PubAssist();
  s_lpThis = nullptr;
}

int PubAssist::Init(const wchar_t* name) {
  if (name == nullptr) return 0;
  wchar_t dir[MAX_PATH] = {};
  GetExeDir(dir);  // leaves dir empty when the directory is unknown or too long
  hostenv::JoinPath(m_szIni, sizeof m_szIni / sizeof m_szIni[0], dir, name);
  return 1;
}

int PubAssist::Fini() { return 1; }

int PubAssist::GetAppSrc() { return static_cast<int>(GetPrivateProfileIntW(kSection, L"src", 0, m_szIni)); }

int PubAssist::GetiCode(wchar_t* buffer, int size) { return ReadText(m_szIni, L"inv", buffer, size); }

int PubAssist::GetUninstall(wchar_t* buffer, int size) { return ReadText(m_szIni, L"uni", buffer, size); }
