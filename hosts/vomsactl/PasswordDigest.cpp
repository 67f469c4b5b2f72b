#include "hosts/vomsactl/PasswordDigest.h"

#include "codecs/Md5.h"

// Writes Md5Hex's digits into out and always reports success.
bool PasswordDigest(const char* ansi, char out[33]) {
  Md5Hex(ansi, out);
  return true;
}
