/*
 * Keeps the remembered login in a text file of key=value lines. Load resets the fields and fills
 * them from the lines named name, uid, eno and token. Each setter changes one field and rewrites
 * the whole file through Save, returning Save's result as 1 or 0. Names are stored as UTF-8 and
 * converted to and from wide text. The token goes through CryptProtectData and is written as
 * lower-case hex, so Unprotect reverses both steps on load.
 */
#include "hosts/vomsactl/FileCfg.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sizes the output first; with a length of -1, n counts the terminator, and the resize to strlen
// drops it. If sizing fails, n is 0, a one-byte buffer is made and the result comes back empty.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The reverse of ToUtf8 for text read back from the file, with the same sizing, terminator and
// failure handling.
std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}

// Writes two digits per byte, high nibble first, so the byte 0x3A becomes "3a".
std::string Hex(const BYTE* data, DWORD size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (DWORD i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Reads pairs of digits in either case. Any non-hex character makes the whole result empty, which
// Unprotect treats as no token.
std::vector<BYTE> Unhex(const std::string& text) {
  std::vector<BYTE> out;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The loop stops when fewer than two characters remain.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return out;
}

std::string Protect(const std::string& secret) {
  DATA_BLOB in = {static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out = {0, nullptr};
  // Encrypts for the current user and never shows a prompt. On failure the result is empty; on
  // success the blob is hex-encoded before its LocalAlloc'd memory is freed.
  if (!CryptProtectData(&in, L"vomsactl login", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::string();
  }
  std::string hex = Hex(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return hex;
}

// Empty or malformed hex and a failed decryption all give an empty token. The decrypted bytes are
// wiped before their buffer is freed, so only the returned string holds them.
std::string Unprotect(const std::string& hex) {
  std::vector<BYTE> blob = Unhex(hex);
  if (blob.empty()) return std::string();
  DATA_BLOB in = {static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out = {0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::string();
  }
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return secret;
}

}  // namespace

FileCfg::FileCfg(std::wstring path) : m_path(std::move(path)) {}

// Fields are reset first, so a missing file or one lacking some keys leaves them empty or zero
// rather than keeping earlier values.
void FileCfg::Load() {
  m_name.clear();
  m_uid = m_eno = 0;
  m_token.clear();
  FILE* f = _wfopen(m_path.c_str(), L"rb");
  if (!f) return;
  char line[2048];
  // fgets keeps the line ending, which is stripped together with any CR, so files with CRLF
  // endings read the same.
  while (std::fgets(line, sizeof line, f)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the first '=' splits the line: in "name=a=b" the key is name and the value is a=b.
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string key = text.substr(0, eq), value = text.substr(eq + 1);
    if (key == "name")
      m_name = FromUtf8(value);
    else if (key == "uid")
      m_uid = std::atoi(value.c_str());
    else if (key == "eno")
      m_eno = std::atoi(value.c_str());
    else if (key == "token")
      m_token = Unprotect(value);
  }
  std::fclose(f);
}

// The token line is left out while no token is held, so a later Load leaves the token empty.
// Success comes from fclose, which also reports a failed flush of buffered writes.
bool FileCfg::Save() const {
  FILE* f = _wfopen(m_path.c_str(), L"wb");
  if (!f) return false;
  std::fprintf(f, "name=%s\nuid=%d\neno=%d\n", ToUtf8(m_name).c_str(), m_uid, m_eno);
  if (!m_token.empty()) std::fprintf(f, "token=%s\n", Protect(m_token).c_str());
  return std::fclose(f) == 0;
}

int FileCfg::GetName(wchar_t* buffer, int bytes) {
  // bytes is a size in bytes, turned into wide characters: 64 bytes give 32, so at most 31
  // characters of the name plus the terminator. Longer names are cut and the result is still 1.
  int chars = bytes / static_cast<int>(sizeof(wchar_t));
  if (!buffer || chars <= 0) return 0;
  lstrcpynW(buffer, m_name.c_str(), chars);
  return 1;
}

int FileCfg::SetName(const wchar_t* name) {
  m_name = name ? name : L"";
  return Save();
}

int FileCfg::SetUID(int uid) {
  m_uid = uid;
  return Save();
}

int FileCfg::SetENO(int eno) {
  m_eno = eno;
  return Save();
}

int FileCfg::GetToken(char* buffer, int size) {
  // size counts chars here, unlike GetName; 0 is returned only for a null buffer or a non-positive
  // size.
  if (!buffer || size <= 0) return 0;
  lstrcpynA(buffer, m_token.c_str(), size);
  return 1;
}

int FileCfg::SetToken(const char* token) {
  m_token = token ? token : "";
  return Save();
}

int FileCfg::ClearLogin() {
  m_name.clear();
  m_uid = m_eno = 0;
  // Wipes the token's characters before clearing, so the plain text is not left in the string's
  // buffer. The save then writes no token line.
  SecureZeroMemory(&m_token[0], m_token.size());
  m_token.clear();
  return Save();
}
