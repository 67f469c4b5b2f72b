#pragma once
// The console host's store of the remembered login: a small text file
// (name, user id, user number, login token). The token is kept only as a
// DPAPI blob (CryptProtectData), never in the clear.

#include <windows.h>

#include <string>

#include "vomsa/VomsaCm.h"

class FileCfg : public IVomsaCfg {
public:
  explicit FileCfg(std::wstring path);

  // Reads the file; a missing or unreadable file is an empty store.
  void Load();

  int GetName(wchar_t* buffer, int bytes) override;
  int SetName(const wchar_t* name) override;
  int GetUID() override { return m_uid; }
  int SetUID(int uid) override;
  int GetENO() override { return m_eno; }
  int SetENO(int eno) override;
  int GetToken(char* buffer, int size) override;
  int SetToken(const char* token) override;
  int ClearLogin() override;

  const std::wstring& Path() const { return m_path; }
  const std::wstring& Name() const { return m_name; }
  bool HasToken() const { return !m_token.empty(); }

private:
  bool Save() const;

  std::wstring m_path;
  std::wstring m_name;
  int m_uid = 0;
  int m_eno = 0;
  std::string m_token;
};
