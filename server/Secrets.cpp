/*
 * Wraps libsodium for argon2id password hashes, random texts and values, and BLAKE2b digests of
 * secrets with a constant-time comparison; InitSecrets must succeed before the others are used.
 */
#include "server/Secrets.h"

#include <sodium.h>

namespace vsrv {

bool InitSecrets() { return sodium_init() >= 0; }

namespace {
// KiB to bytes: the default 65536 KiB gives 67108864 bytes.
size_t MemBytes(const PwHashCost& cost) { return cost.memKib * 1024; }
}  // namespace

std::string HashPassword(const std::string& secret, const PwHashCost& cost) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, secret.data(), secret.size(), cost.ops, MemBytes(cost),
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::string();
  }
  return std::string(out);
}

bool VerifyPassword(const std::string& stored, const std::string& secret) {
  // Only hashes shorter than the buffer are copied, so the zeroed buffer keeps a terminating NUL
  // for libsodium's C-string input.
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  char buffer[crypto_pwhash_STRBYTES] = {};
  stored.copy(buffer, stored.size());
  return crypto_pwhash_str_verify(buffer, secret.data(), secret.size()) == 0;
}

bool NeedsRehash(const std::string& stored, const PwHashCost& cost) {
  // A missing or oversized hash counts as one to redo.
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return true;
  char buffer[crypto_pwhash_STRBYTES] = {};
  stored.copy(buffer, stored.size());
  return crypto_pwhash_str_needs_rehash(buffer, cost.ops, MemBytes(cost)) != 0;
}

std::string RandomText(size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(length, '\0');
  // The size minus one skips the literal's NUL, leaving 62 characters; randombytes_uniform draws
  // without modulo bias.
  for (char& c : text) c = kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)];
  return text;
}

int64_t RandomValue(int bits) {
  uint64_t value = 0;
  randombytes_buf(&value, sizeof(value));
  // With bits 8 only 0 to 255 remain; the final mask clears the sign bit.
  if (bits < 64) value &= (uint64_t{1} << bits) - 1;
  return static_cast<int64_t>(value & 0x7FFFFFFFFFFFFFFFull);
}

std::vector<uint8_t> SecretDigest(const std::string& secret) {
  std::vector<uint8_t> digest(crypto_generichash_BYTES);
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     nullptr, 0);
  return digest;
}

bool SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Sizes are compared first because sodium_memcmp reads a.size() bytes of both.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vsrv
