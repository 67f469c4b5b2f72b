#pragma once
// MD5 message digest (RFC 1321). The library hashes passwords with it before
// they leave the sign-in views; the clear text is never sent or kept.

class MD5_CTX {
public:
  MD5_CTX() { Init(); }
  virtual ~MD5_CTX();

  void Init();
  void Update(const unsigned char* input, unsigned int length);
  // Writes the 16-byte digest and wipes the context.
  void Final(unsigned char digest[16]);
  // Compresses one 64-byte block into the four chaining values.
  static void Transform(unsigned int state[4], const unsigned char block[64]);

private:
  unsigned int state[4];
  unsigned int count[2];  // bits processed mod 2^64, low word first
  unsigned char buffer[64];
  unsigned char padding[64];
};

// 32 lower-case hexadecimal digits of the MD5 digest of the bytes of text
// (terminator excluded), then a NUL: output holds at least 33 bytes.
void Md5Hex(const char* text, char* output);
