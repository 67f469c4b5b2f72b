#include "capi/LoginStoreAdapter.h"

#include <cstring>

#include "channel/WireFormat.h"

namespace capi {

namespace {

// The wire's fields: the token raw, the name a text with its terminator.
constexpr int kTokenChars = sizeof(wire::TokenRequest::token);
constexpr int kNameChars = sizeof(wire::LoginUPRequest::name) - 1;

// Copies at most max units and a terminator.
void CopyTerminated(wchar_t* out, int max, const wchar_t* text) {
  int n = 0;
  while (text && n < max && text[n]) {
    out[n] = text[n];
    ++n;
  }
  out[n] = 0;
}

}  // namespace

// The in-memory store's functions; the context is its Memory record.
struct LoginStoreAdapter::MemoryCalls {
  static void VOMSA_CALL GetName(void* m, wchar_t* buffer, int chars) {
    if (chars > 0) CopyTerminated(buffer, chars - 1, static_cast<Memory*>(m)->name);
  }
  static void VOMSA_CALL SetName(void* m, const wchar_t* name) {
    CopyTerminated(static_cast<Memory*>(m)->name, kNameChars, name);
  }
  static int VOMSA_CALL GetUserId(void* m) { return static_cast<Memory*>(m)->userId; }
  static void VOMSA_CALL SetUserId(void* m, int id) { static_cast<Memory*>(m)->userId = id; }
  static int VOMSA_CALL GetUserNumber(void* m) { return static_cast<Memory*>(m)->userNumber; }
  static void VOMSA_CALL SetUserNumber(void* m, int number) { static_cast<Memory*>(m)->userNumber = number; }
  static void VOMSA_CALL GetToken(void* m, wchar_t* buffer, int chars) {
    if (chars > 0) CopyTerminated(buffer, chars - 1, static_cast<Memory*>(m)->token);
  }
  static void VOMSA_CALL SetToken(void* m, const wchar_t* token) {
    CopyTerminated(static_cast<Memory*>(m)->token, kTokenChars, token);
  }
  static void VOMSA_CALL ClearLogin(void* m) { SecureZeroMemory(m, sizeof(Memory)); }
};

VomsaLoginStore LoginStoreAdapter::MemoryTable() {
  using C = MemoryCalls;
  return VomsaLoginStore{C::GetName,       C::SetName,  C::GetUserId, C::SetUserId, C::GetUserNumber,
                         C::SetUserNumber, C::GetToken, C::SetToken,  C::ClearLogin};
}

LoginStoreAdapter::LoginStoreAdapter(const VomsaLoginStore* table, void* context, CallDepth& depth)
    : m_table(table ? *table : MemoryTable()), m_context(table ? context : &m_memory), m_depth(depth) {
  std::memset(&m_memory, 0, sizeof m_memory);
}

bool LoginStoreAdapter::IsComplete(const VomsaLoginStore& t) {
  return t.getName && t.setName && t.getUserId && t.setUserId && t.getUserNumber && t.setUserNumber && t.getToken &&
         t.setToken && t.clearLogin;
}

int LoginStoreAdapter::GetName(wchar_t* buffer, int bytes) {
  int chars = bytes / static_cast<int>(sizeof(wchar_t));
  if (!buffer || chars <= 0) return 0;
  buffer[0] = 0;
  CallDepth::Scope scope(m_depth);
  m_table.getName(m_context, buffer, chars);
  buffer[chars - 1] = 0;
  return 1;
}

int LoginStoreAdapter::SetName(const wchar_t* name) {
  CallDepth::Scope scope(m_depth);
  m_table.setName(m_context, name ? name : L"");
  return 1;
}

int LoginStoreAdapter::GetUID() {
  CallDepth::Scope scope(m_depth);
  return m_table.getUserId(m_context);
}

int LoginStoreAdapter::SetUID(int uid) {
  CallDepth::Scope scope(m_depth);
  m_table.setUserId(m_context, uid);
  return 1;
}

int LoginStoreAdapter::GetENO() {
  CallDepth::Scope scope(m_depth);
  return m_table.getUserNumber(m_context);
}

int LoginStoreAdapter::SetENO(int eno) {
  CallDepth::Scope scope(m_depth);
  m_table.setUserNumber(m_context, eno);
  return 1;
}

// The token is bytes on the wire and UTF-16 at the boundary: each byte is
// one code unit of the same value, so every token survives the round trip.
// A stored token with a unit above 0xFF or over 32 units is not one the
// server gave; it is read as none, and the server then refuses the login.
int LoginStoreAdapter::GetToken(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  wchar_t wide[kTokenChars + 2];
  std::memset(wide, 0, sizeof wide);
  {
    CallDepth::Scope scope(m_depth);
    m_table.getToken(m_context, wide, kTokenChars + 2);
  }
  wide[kTokenChars + 1] = 0;
  int n = 0;
  while (wide[n] && wide[n] <= 0xFF && n < size - 1) ++n;
  if (wide[n] == 0) {
    for (int i = 0; i < n; ++i) buffer[i] = static_cast<char>(wide[i]);
  }
  SecureZeroMemory(wide, sizeof wide);
  return 1;
}

int LoginStoreAdapter::SetToken(const char* token) {
  wchar_t wide[kTokenChars + 1];
  int n = 0;
  while (token && n < kTokenChars && token[n]) {
    wide[n] = static_cast<wchar_t>(static_cast<unsigned char>(token[n]));
    ++n;
  }
  wide[n] = 0;
  {
    CallDepth::Scope scope(m_depth);
    m_table.setToken(m_context, wide);
  }
  SecureZeroMemory(wide, sizeof wide);
  return 1;
}

int LoginStoreAdapter::ClearLogin() {
  CallDepth::Scope scope(m_depth);
  m_table.clearLogin(m_context);
  return 1;
}

}  // namespace capi
