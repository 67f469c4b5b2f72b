/*
 * Turns a package file into a shared, read-only LoadedPackage. The whole file is read into memory
 * and parsed by respack::Package, and its texts, multi-texts, bitmaps and kernel block are copied
 * into the maps the components serve from. Each failure stops the chain and leaves its HRESULT in
 * *result. LoadPackage wraps the work so that running out of memory also ends as a status.
 */
#include "kolvex/LoadedPackage.h"

#include <new>

#include "respack/Format.h"
#include "respack/Package.h"

namespace kolvex {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

// Copies code unit by code unit; on Windows wchar_t is 16 bits, so the UTF-16 carries over
// unchanged.
std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* image, long* result) {
  HANDLE raw =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    *result = HRESULT_FROM_WIN32(GetLastError());
    return false;
  }
  FileHandle file(raw);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(raw, &size)) {
    *result = HRESULT_FROM_WIN32(GetLastError());
    return false;
  }
  // The size is checked before resizing, so an oversized file is refused without allocating for
  // it.
  if (size.QuadPart > static_cast<LONGLONG>(respack::kMaxFileSize)) {
    *result = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    return false;
  }
  image->resize(static_cast<size_t>(size.QuadPart));
  DWORD done = 0;
  // An empty file skips ReadFile and goes on to Parse with a zero length; a short read counts as a
  // fault.
  if (!image->empty() &&
      (!ReadFile(raw, image->data(), static_cast<DWORD>(image->size()), &done, nullptr) || done != image->size())) {
    *result = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    return false;
  }
  return true;
}

// Reads, checks and converts; throws std::bad_alloc when memory runs out.
std::shared_ptr<const LoadedPackage> LoadChecked(const std::wstring& path, long* result) {
  std::vector<uint8_t> image;
  if (!ReadWholeFile(path, &image, result)) return nullptr;
  respack::Package parsed;
  const respack::Status status = parsed.Parse(image.data(), image.size());
  if (status != respack::Status::Ok) {
    *result = status == respack::Status::NoMemory ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto loaded = std::make_shared<LoadedPackage>();
  wchar_t full[MAX_PATH];
  // GetFullPathNameW returns 0 on failure and the size it needs when MAX_PATH is too small; in
  // either case the path is kept as given.
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  loaded->path = (n > 0 && n < MAX_PATH) ? std::wstring(full, n) : path;
  for (const auto& [id, text] : parsed.Texts()) loaded->texts.emplace(id, ToWide(text));
  for (const auto& [id, items] : parsed.MultiTexts()) {
    // operator[] creates the entry first, so a multi-text with no items is still present, with an
    // empty list.
    std::vector<std::wstring>& out = loaded->multiTexts[id];
    for (const auto& item : items) out.push_back(ToWide(item));
  }
  for (const auto& [id, bitmap] : parsed.Bitmaps()) loaded->bitmaps.emplace(id, bitmap);
  loaded->kernelBlock = parsed.KernelBlock();
  *result = S_OK;
  return loaded;
}

}  // namespace

std::shared_ptr<const LoadedPackage> LoadPackage(const std::wstring& path, long* result) {
  try {
    return LoadChecked(path, result);
  } catch (const std::bad_alloc&) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
}

}  // namespace kolvex
