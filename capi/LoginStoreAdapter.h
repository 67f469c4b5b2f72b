#pragma once
// The host's login store, given to the C interface as a table of functions
// and a context, seen by the library as its IVomsaCfg. Without a table the
// login is kept in memory for the run.

#include <windows.h>

#include "capi/CallDepth.h"
#include "channel/WireFormat.h"
#include "vomsa/VomsaC.h"
#include "vomsa/VomsaCm.h"

namespace capi {

class LoginStoreAdapter final : public IVomsaCfg {
public:
  // table null: a store in memory. The table is copied.
  LoginStoreAdapter(const VomsaLoginStore* table, void* context, CallDepth& depth);
  LoginStoreAdapter(const LoginStoreAdapter&) = delete;
  LoginStoreAdapter& operator=(const LoginStoreAdapter&) = delete;
  ~LoginStoreAdapter() = default;

  // Whether every function of a host's table is set.
  static bool IsComplete(const VomsaLoginStore& table);

  int GetName(wchar_t* buffer, int bytes) override;
  int SetName(const wchar_t* name) override;
  int GetUID() override;
  int SetUID(int uid) override;
  int GetENO() override;
  int SetENO(int eno) override;
  int GetToken(char* buffer, int size) override;
  int SetToken(const char* token) override;
  int ClearLogin() override;

private:
  // The store of a host that gave none.
  struct Memory {
    wchar_t name[sizeof(wire::LoginUPRequest::name)];  // its characters and a terminator
    int userId;
    int userNumber;
    wchar_t token[sizeof(wire::TokenRequest::token) + 1];
  };
  struct MemoryCalls;
  static VomsaLoginStore MemoryTable();

  VomsaLoginStore m_table;
  void* m_context;
  Memory m_memory;
  CallDepth& m_depth;
};

}  // namespace capi
