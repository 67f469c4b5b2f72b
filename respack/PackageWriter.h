#pragma once
// Builds resource package files ("respack.dat"). Used by the builder tool and
// by tests that need a package of their own beside their executable:
//
//   respack::PackageWriter w;
//   w.SetText(0x10001001, "登录已失效，请重新登录");          // UTF-8
//   w.SetText(0x70001003, L"用户登录");                      // wide text
//   w.SetMultiText(1, {std::to_string(port), "1", "127.0.0.1"});
//   w.SetBitmap(0x10001003, bitmap);                         // respack::Bitmap
//   w.SetKernelData(7, 2, 3, 1, 0);                          // id, type, number, version
//   w.Write("respack.dat");
//
// Setting an id again replaces the earlier value of that kind; texts,
// multi-texts and bitmaps are separate families, so one id may name one of
// each. Every Set returns false (and changes nothing) for values the format
// cannot hold: malformed UTF-8, a NUL inside a text, an empty or oversized
// bitmap.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "respack/Bitmap.h"

namespace respack {

class PackageWriter {
public:
  bool SetText(int32_t id, const std::string& utf8);
  bool SetText(int32_t id, const std::u16string& text);
  bool SetText(int32_t id, const std::wstring& text);

  // Items in order, from item 0.
  bool SetMultiText(int32_t id, const std::vector<std::string>& utf8Items);
  bool SetMultiTextU16(int32_t id, const std::vector<std::u16string>& items);
  bool SetMultiTextW(int32_t id, const std::vector<std::wstring>& items);

  // pixels: width * height values 0xAARRGGBB, rows from the top.
  bool SetBitmap(int32_t id, uint32_t width, uint32_t height, const uint32_t* pixels);
  bool SetBitmap(int32_t id, const Bitmap& bitmap);
  // Reads a 24- or 32-bit BMP file; *error says why it failed.
  bool SetBitmapFromBmp(int32_t id, const std::string& path, std::string* error = nullptr);

  // The standard 28-byte kernel data block: word 0 = 1 (layout), 1 = app id,
  // 2 = type, 3 = number, 4 = 0, 5 = version major, 6 = version minor.
  void SetKernelData(int32_t appId, int32_t appType, int32_t appNo, int32_t versionMajor, int32_t versionMinor);
  // Any block as it is (at least 1 byte; tests use short ones). False if empty
  // or too large.
  bool SetKernelBlock(const std::vector<uint8_t>& block);

  // The package image, and the same written to a file (false on I/O error).
  std::vector<uint8_t> Serialize() const;
  bool Write(const std::string& path) const;   // narrow path (UTF-8 / ANSI)
  bool Write(const std::wstring& path) const;  // wide path

private:
  std::map<int32_t, std::u16string> m_texts;
  std::map<int32_t, std::vector<std::u16string>> m_multi;
  std::map<int32_t, Bitmap> m_bitmaps;
  std::vector<uint8_t> m_kernel;
};

}  // namespace respack
