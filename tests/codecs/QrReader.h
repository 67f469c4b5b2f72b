#pragma once
// Reads back what a QR Code module matrix holds (an error-free symbol at
// level L): its mask and the segments of its data codewords. Written
// independently of the encoder's matrix code, from the standard, so that
// tests can tell which stage two symbols differ in.
#include <string>
#include <vector>

struct ReadSegment {
  int mode;  // 1 numeric, 2 alphanumeric, 4 byte
  std::string text;
};

struct ReadSymbol {
  bool ok = false;
  std::string error;
  int mask = -1;
  std::vector<ReadSegment> segments;
  std::vector<unsigned char> dataCodewords;
};

// modules: width x width bytes, bit 0 dark.
ReadSymbol ReadQrSymbol(const unsigned char* modules, int width);

// The bytes with everything outside printable ASCII written as \xHH.
std::string Printable(const std::string& bytes);

// "N:123 A:AB B:xyz" style description of the segments.
std::string DescribeSegments(const std::vector<ReadSegment>& segments);
