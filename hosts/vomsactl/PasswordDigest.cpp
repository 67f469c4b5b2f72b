#include "hosts/vomsactl/PasswordDigest.h"

#if __has_include("codecs/Md5.h")
#include "codecs/Md5.h"

bool PasswordDigest(const char* ansi, char out[33]) {
  Md5Hex(ansi, out);
  return true;
}

#else
// Until the library's own MD5 is in the tree, the system's provider gives the
// same RFC 1321 digest.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>

bool PasswordDigest(const char* ansi, char out[33]) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[16];
  DWORD size = sizeof digest;
  bool ok = CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
            CryptHashData(hash, reinterpret_cast<const BYTE*>(ansi), static_cast<DWORD>(std::strlen(ansi)), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
  if (hash) CryptDestroyHash(hash);
  if (prov) CryptReleaseContext(prov, 0);
  if (!ok) return false;
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return true;
}
#endif
