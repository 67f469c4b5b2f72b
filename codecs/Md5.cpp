/*
 * Computes MD5 digests. Init loads the starting chaining values. Update buffers input, compresses
 * each full 64-byte block through Transform and keeps a 64-bit bit count. Final pads, appends that
 * count, writes the digest and wipes the context. Md5Hex runs this sequence over a NUL-terminated
 * text and renders the 16 digest bytes as lower-case hex. Words are read and written byte by byte
 * in little-endian order, so the result does not depend on host byte order.
 */
#include "codecs/Md5.h"

#include <cstring>

static_assert(sizeof(unsigned int) == 4, "MD5 words are 32 bits");

namespace {

inline unsigned int Load32(const unsigned char* p) {
  return static_cast<unsigned int>(p[0]) | static_cast<unsigned int>(p[1]) << 8 |
         static_cast<unsigned int>(p[2]) << 16 | static_cast<unsigned int>(p[3]) << 24;
}

inline void Store32(unsigned char* p, unsigned int v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Callers here pass n from 4 to 23 only, so neither shift reaches 32.
inline unsigned int Rotl(unsigned int x, int n) { return (x << n) | (x >> (32 - n)); }

// Zeroing that the optimiser may not drop, since the context held password bytes.
void Wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

MD5_CTX::~MD5_CTX() = default;

// The padding block is 0x80 followed by zeros; Final feeds a prefix of it to close the message.
void MD5_CTX::Init() {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  count[0] = count[1] = 0;
  std::memset(buffer, 0, sizeof buffer);
  std::memset(padding, 0, sizeof padding);
  padding[0] = 0x80;
}

void MD5_CTX::Update(const unsigned char* input, unsigned int length) {
  // Bytes already waiting in buffer: after 70 bytes count[0] is 560, 560 >> 3 is 70, and 70 & 63
  // is 6.
  unsigned int index = (count[0] >> 3) & 0x3F;
  // The 64-bit count gains length * 8. A wrapped low word carries into count[1], and length >> 29
  // adds the bits that length << 3 pushed out. For length 0x40000000, length << 3 is 0 and
  // count[1] gains 2, which is 2^33 bits.
  const unsigned int low = count[0] + (length << 3);
  if (low < count[0]) ++count[1];
  count[0] = low;
  count[1] += length >> 29;

  const unsigned int partLength = 64 - index;
  unsigned int i = 0;
  // Completes the buffered block, then compresses whole blocks straight from input. With index 6
  // and length 200: 58 bytes fill the buffer, blocks at 58 and 122 follow, and 14 bytes remain.
  if (length >= partLength) {
    std::memcpy(buffer + index, input, partLength);
    Transform(state, buffer);
    for (i = partLength; i + 63 < length; i += 64) Transform(state, input + i);
    index = 0;
  }
  // When input does not fill the block, i stays 0 and the bytes are appended after the ones
  // already buffered.
  std::memcpy(buffer + index, input + i, length - i);
}

void MD5_CTX::Final(unsigned char digest[16]) {
  unsigned char bits[8];
  // The count is captured before padding, because the Update calls below raise it.
  Store32(bits, count[0]);
  Store32(bits + 4, count[1]);
  const unsigned int index = (count[0] >> 3) & 0x3F;
  // Padding brings the buffered bytes to 56 mod 64, so the 8 count bytes end a block. Index 10
  // takes 46 bytes; index 56 takes 64; index 60 takes 60 and spills into a second block.
  Update(padding, index < 56 ? 56 - index : 120 - index);
  Update(bits, 8);
  for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, state[i]);
  // Once wiped, the context needs Init before another Update or Final.
  Wipe(state, sizeof state);
  Wipe(count, sizeof count);
  Wipe(buffer, sizeof buffer);
  Wipe(padding, sizeof padding);
}

// Round functions and steps of RFC 1321, section 3.4.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// F and G are the select functions in an equivalent form with one fewer operation.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each call rotates the roles of a, b, c and d in its arguments, so no variables are swapped
// between steps.
#define MD5_STEP(f, a, b, c, d, x, t, s) (a) = (b) + Rotl((a) + f((b), (c), (d)) + (x) + (t), (s))

// Static, so Update passes its own state. The 16 message words are loaded little-endian, then four
// rounds of 16 steps each follow.
void MD5_CTX::Transform(unsigned int st[4], const unsigned char block[64]) {
  unsigned int x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  unsigned int a = st[0], b = st[1], c = st[2], d = st[3];

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // Adds the block's result into the incoming chaining values, so each block builds on every
  // earlier one.
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

void Md5Hex(const char* text, char* output) {
  static const char kHex[] = "0123456789abcdef";
  MD5_CTX ctx;
  // Fed in pieces so that texts beyond 4 GiB stay correct on 64-bit builds.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // strlen stops at the first NUL. An empty text skips the loop, and Final then pads a zero-length
  // message with 56 bytes.
  size_t remaining = std::strlen(text);
  while (remaining > 0) {
    const unsigned int piece = remaining > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(remaining);
    ctx.Update(bytes, piece);
    bytes += piece;
    remaining -= piece;
  }
  unsigned char digest[16];
  ctx.Final(digest);
  // High nibble first: a digest byte 0xa5 becomes "a5".
  for (int i = 0; i < 16; ++i) {
    output[2 * i] = kHex[digest[i] >> 4];
    output[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  output[32] = '\0';
  Wipe(digest, sizeof digest);
}
