// MD5 against the RFC 1321 test suite and against OpenSSL for inputs of
// every length from 0 to 300 bytes and a few large ones.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/Md5.h"

namespace {

// Lower-case hex, high nibble first: the byte 0xAB becomes "ab", so n bytes give 2n characters.
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Reference digest from OpenSSL's one-shot EVP_Digest, which returns 1 on success and sets length
// to 16 for MD5.
std::string OpenSslMd5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr));
  return Hex(digest, length);
}

// The buffer is prefilled with X so the checks can see that Md5Hex writes exactly 32 digits and a
// NUL at index 32, and leaves index 33 alone; Md5Hex takes a C string, so its input ends at the
// first NUL.
std::string OurMd5Hex(const std::string& text) {
  char out[40];
  std::memset(out, 'X', sizeof out);
  Md5Hex(text.c_str(), out);
  EXPECT_EQ(out[32], '\0');
  EXPECT_EQ(out[33], 'X') << "wrote past the 33-byte output";
  return std::string(out);
}

// Digest of data fed to MD5_CTX in pieces of random size.
std::string OurMd5Pieces(const std::string& data, std::mt19937& rng) {
  MD5_CTX ctx;
  ctx.Init();
  size_t done = 0;
  while (done < data.size()) {
    // Pieces are 0 to 130 bytes, capped at what remains, so zero-length updates occur and pieces
    // straddle 64-byte blocks; 200 bytes might go in as 130, 0 and 70.
    const size_t piece = std::min<size_t>(data.size() - done, std::uniform_int_distribution<size_t>(0, 130)(rng));
    ctx.Update(reinterpret_cast<const unsigned char*>(data.data()) + done, static_cast<unsigned int>(piece));
    done += piece;
  }
  unsigned char digest[16];
  ctx.Final(digest);
  return Hex(digest, 16);
}

// Bytes run from 1 to 255 only, never NUL, so Md5Hex sees the whole text.
std::string RandomText(std::mt19937& rng, size_t length) {
  std::string s(length, '\0');
  for (char& c : s) c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
  return s;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& row : suite) EXPECT_EQ(OurMd5Hex(row.text), row.digest) << '"' << row.text << '"';
}

TEST(Md5, PaddingBoundariesMatchOpenSsl) {
  // One padding block up to 55 bytes of the last block, two from 56 to 63.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u}) {
    const std::string text(length, 'a');
    // Each text is a run of the letter a, so a mismatch depends only on its length; 119 to 128
    // repeat the same boundaries one block later (119 = 64 + 55).
    EXPECT_EQ(OurMd5Hex(text), OpenSslMd5(text)) << length << " bytes";
  }
}

TEST(Md5, EveryLengthUpTo300AndLargeInputsMatchOpenSsl) {
  // A fixed seed makes every run draw the same texts and piece sizes, so a failure repeats; ASSERT
  // stops at the first length that mismatches.
  std::mt19937 rng(1321);
  for (size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 4; ++round) {
      const std::string text = RandomText(rng, length);
      const std::string expected = OpenSslMd5(text);
      ASSERT_EQ(OurMd5Hex(text), expected) << length << " bytes";
      ASSERT_EQ(OurMd5Pieces(text, rng), expected) << length << " bytes in pieces";
    }
  }
  // 4103 and 1000003 leave 7 and 3 bytes in their last block, while 65536 and 8 << 20 (8388608)
  // fill whole blocks.
  for (size_t length : {4096u + 7, 65536u, 1000003u, 8u << 20}) {
    const std::string text = RandomText(rng, length);
    const std::string expected = OpenSslMd5(text);
    EXPECT_EQ(OurMd5Hex(text), expected) << length << " bytes";
    EXPECT_EQ(OurMd5Pieces(text, rng), expected) << length << " bytes in pieces";
  }
}

TEST(Md5, ContextTakesZeroBytes) {
  // Md5Hex stops at a NUL; the context itself hashes any byte.
  std::mt19937 rng(7);
  std::string data = RandomText(rng, 200);
  // NULs sit at the first byte, on both sides of the first block boundary (63 and 64) and at the
  // last byte; only the piecewise context is checked, because Md5Hex would stop at byte 0.
  data[0] = data[63] = data[64] = data[199] = '\0';
  EXPECT_EQ(OurMd5Pieces(data, rng), OpenSslMd5(data));
}

TEST(Md5, HexIsLowerCase) {
  std::mt19937 rng(99);
  for (int i = 0; i < 200; ++i) {
    // 16 random bytes go in, and the result must be exactly 32 characters drawn from the
    // lower-case hex set.
    const std::string digest = OurMd5Hex(RandomText(rng, 16));
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
  }
}

TEST(Md5, FinalWipesTheContext) {
  // The context held password bytes: after Final every field is zero.
  MD5_CTX ctx;
  ctx.Init();
  const std::string secret = "correct horse battery staple, some more bytes";
  ctx.Update(reinterpret_cast<const unsigned char*>(secret.data()), static_cast<unsigned int>(secret.size()));
  unsigned char digest[16];
  ctx.Final(digest);
  EXPECT_EQ(Hex(digest, 16), OpenSslMd5(secret));
  // Fields follow the pointer to the virtual table.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx) + sizeof(void*);
  // Four 4-byte values, then two 4-byte values, then two 64-byte arrays: 16 + 8 + 64 + 64 = 152
  // bytes, each expected to be zero after the table pointer.
  const size_t fieldBytes = 4 * 4 + 2 * 4 + 64 + 64;
  ASSERT_GE(sizeof(MD5_CTX), sizeof(void*) + fieldBytes);
  for (size_t i = 0; i < fieldBytes; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i << " of the fields";
}

}  // namespace
