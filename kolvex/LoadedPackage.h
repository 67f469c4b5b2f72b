#pragma once
// A package file read into memory in the shapes the components hand out:
// wide texts the callers can point into, and 32-bit pixels.

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "respack/Bitmap.h"

namespace kolvex {

struct LoadedPackage {
  std::wstring path;
  std::map<int32_t, std::wstring> texts;
  std::map<int32_t, std::vector<std::wstring>> multiTexts;
  std::map<int32_t, respack::Bitmap> bitmaps;
  std::vector<uint8_t> kernelBlock;
};

// Reads and checks the package file; on failure returns null and stores a
// negative HRESULT in *result (file errors as HRESULT_FROM_WIN32, malformed
// content as HRESULT_FROM_WIN32(ERROR_INVALID_DATA), E_OUTOFMEMORY when the
// package needs more memory than there is). Throws nothing.
std::shared_ptr<const LoadedPackage> LoadPackage(const std::wstring& path, long* result);

}  // namespace kolvex
