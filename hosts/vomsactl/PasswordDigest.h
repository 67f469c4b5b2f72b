#pragma once
// 32 lower-case hexadecimal digits of the MD5 digest of the password's ANSI
// bytes, the form in which passwords leave the sign-in views.
bool PasswordDigest(const char* ansi, char out[33]);
