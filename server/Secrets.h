#pragma once
// Password hashing, random texts and token digests, all from libsodium.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsrv {

// Initialises libsodium once; false when the library cannot start.
bool InitSecrets();

struct PwHashCost {
  unsigned long long ops = 2;  // argon2id passes
  size_t memKib = 64 * 1024;   // argon2id memory, KiB
};

// argon2id, salted, in the self-describing text form; empty on failure
// (out of memory).
std::string HashPassword(const std::string& secret, const PwHashCost& cost);
// Constant-time verification against a stored hash.
bool VerifyPassword(const std::string& stored, const std::string& secret);
// True when the stored hash was made with other parameters than `cost`.
bool NeedsRehash(const std::string& stored, const PwHashCost& cost);

// `length` characters drawn uniformly from [A-Za-z0-9] with the CSPRNG.
std::string RandomText(size_t length);
// Uniform random value in [0, 2^bits), bits <= 63.
int64_t RandomValue(int bits);

// Keyless BLAKE2b-256 of a high-entropy secret (login token, listen code):
// what the database keeps instead of the secret itself.
std::vector<uint8_t> SecretDigest(const std::string& secret);

// Constant-time comparison of two equally long byte strings.
bool SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace vsrv
