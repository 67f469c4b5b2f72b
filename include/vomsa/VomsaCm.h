#pragma once
// The host's store of the remembered login, and the holder through which the
// host hands it over, registers its message windows and tears the library's
// singletons down.

#include <windows.h>

#include "vomsa/Export.h"

// Implemented by the host; the library never creates or deletes one.
class IVomsaCfg {
public:
  IVomsaCfg() = default;
  IVomsaCfg(const IVomsaCfg&) = default;
  IVomsaCfg(IVomsaCfg&&) = default;
  IVomsaCfg& operator=(const IVomsaCfg&) = default;
  IVomsaCfg& operator=(IVomsaCfg&&) = default;

  virtual int GetName(wchar_t* buffer, int bytes) = 0;  // remembered name, terminated
  virtual int SetName(const wchar_t* name) = 0;
  virtual int GetUID() = 0;  // 0: nothing remembered
  virtual int SetUID(int uid) = 0;
  virtual int GetENO() = 0;
  virtual int SetENO(int eno) = 0;
  virtual int GetToken(char* buffer, int size) = 0;  // login token, terminated
  virtual int SetToken(const char* token) = 0;
  virtual int ClearLogin() = 0;  // next GetUID returns 0

protected:
  ~IVomsaCfg() = default;
};

class VOMSA_API VomsaCm {
public:
  static VomsaCm* GetInst();
  // Destroys the application configuration, the user record, both services
  // (their threads stopped first) and the busy dialog, then the holder.
  static void Destroy();

  void Init(IVomsaCfg* cfg);
  IVomsaCfg* GetCfg() const { return m_pCfg; }
  // which 0: version service window (2005); 1: account service window (1995, 1996).
  void SetMsgWnd(int which, HWND hWnd);

  static VomsaCm* s_lpThis;

protected:
  VomsaCm();

private:
  IVomsaCfg* m_pCfg;
};
