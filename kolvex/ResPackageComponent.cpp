/*
 * Serves texts, multi-texts and bitmaps by id from a shared, read-only LoadedPackage. Readers copy
 * the current package pointer under m_lock through Current and then work without the lock. Init
 * swaps in another package and moves the old one to m_retired, so text pointers already handed out
 * stay valid while the component lives. Bitmaps made by LoadResource are recorded in m_bitmaps;
 * FreeResource deletes only those, and the destructor deletes any left over.
 */
#include "kolvex/ResPackageComponent.h"

#include <algorithm>
#include <cstring>

#include "kolvex/BitmapMaker.h"
#include "kolvex/Guarded.h"

namespace kolvex {
namespace {

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);

// Copies at most capacity - 1 units and a terminator; true when all fitted.
bool CopyTerminated(const std::wstring& text, wchar_t* buffer, size_t capacity) {
  // capacity must be at least 1, which every caller ensures. Example: "abcde" with capacity 4
  // copies "abc" plus the terminator and returns false; with capacity 6 all five units fit and it
  // returns true.
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n * sizeof(wchar_t));
  buffer[n] = L'\0';
  return n == text.size();
}

}  // namespace

ResPackageComponent::ResPackageComponent(std::shared_ptr<const LoadedPackage> package)
    : ComObject(IID_IResPackage), m_registered(package), m_package(std::move(package)) {}

ResPackageComponent::~ResPackageComponent() {
  for (HBITMAP b : m_bitmaps) DeleteObject(b);
}

std::shared_ptr<const LoadedPackage> ResPackageComponent::Current() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_package;
}

long ResPackageComponent::Init(long selector, const wchar_t* path) {
  return Guarded([&]() -> long {
    std::shared_ptr<const LoadedPackage> next;
    // Selector 2 returns to the package made at creation, selector 1 loads the given file, and any
    // other value fails.
    if (selector == 2) {
      next = m_registered;
    } else if (selector == 1) {
      if (path == nullptr) return E_POINTER;
      long result = E_FAIL;
      // The file is read before the lock is taken, so other calls are not held up by disk access.
      next = LoadPackage(path, &result);
      if (!next) return result;
    } else {
      return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Switching to the package already current retires nothing; a freshly loaded file is always a
    // new object, so it always retires the old one.
    if (next != m_package) {
      m_retired.push_back(m_package);
      m_package = std::move(next);
    }
    return S_OK;
  });
}

long ResPackageComponent::GetText(long id, wchar_t** text) {
  return Guarded([&]() -> long {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    const auto package = Current();
    auto it = package->texts.find(id);
    if (it == package->texts.end()) return kNotFound;
    // The package object outlives every caller's use (kept until release).
    *text = const_cast<wchar_t*>(it->second.c_str());
    return S_OK;
  });
}

long ResPackageComponent::GetMTxtCount(long id, long* count) {
  return Guarded([&]() -> long {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    const auto package = Current();
    auto it = package->multiTexts.find(id);
    if (it == package->multiTexts.end()) return kNotFound;
    *count = static_cast<long>(it->second.size());
    return S_OK;
  });
}

long ResPackageComponent::GetMTxtItem(long id, long index, wchar_t* buffer, long bytes) {
  return Guarded([&]() -> long {
    if (buffer == nullptr) return E_POINTER;
    // bytes is the buffer size in bytes and must hold at least the terminator, which is written
    // before the lookup so that any failure leaves an empty string.
    if (bytes < static_cast<long>(sizeof(wchar_t))) return E_INVALIDARG;
    buffer[0] = L'\0';
    const auto package = Current();
    auto it = package->multiTexts.find(id);
    if (it == package->multiTexts.end()) return kNotFound;
    if (index < 0 || static_cast<size_t>(index) >= it->second.size()) return E_INVALIDARG;
    const bool whole =
        CopyTerminated(it->second[static_cast<size_t>(index)], buffer, static_cast<size_t>(bytes) / sizeof(wchar_t));
    return whole ? S_OK : S_FALSE;
  });
}

long ResPackageComponent::QueryText(long id, wchar_t** buffer, long* bytes) {
  return Guarded([&]() -> long {
    if (buffer == nullptr) return E_POINTER;
    const auto package = Current();
    auto it = package->texts.find(id);
    if (it == package->texts.end()) return kNotFound;
    const std::wstring& text = it->second;
    const long needed = static_cast<long>((text.size() + 1) * sizeof(wchar_t));
    // A null *buffer asks for the internal text: it gets a pointer into the package and the byte
    // size including the terminator, e.g. 8 for "abc".
    if (*buffer == nullptr) {
      *buffer = const_cast<wchar_t*>(text.c_str());
      if (bytes) *bytes = needed;
      return S_OK;
    }
    // Without a capacity nothing can be copied safely.
    if (bytes == nullptr) return E_POINTER;
    if (*bytes < static_cast<long>(sizeof(wchar_t))) return E_INVALIDARG;
    const bool whole = CopyTerminated(text, *buffer, static_cast<size_t>(*bytes) / sizeof(wchar_t));
    *bytes = whole ? needed : static_cast<long>(static_cast<size_t>(*bytes) / sizeof(wchar_t) * sizeof(wchar_t));
    return whole ? S_OK : S_FALSE;
  });
}

long ResPackageComponent::Reserved8() { return E_NOTIMPL; }
long ResPackageComponent::Reserved13() { return E_NOTIMPL; }

long ResPackageComponent::QueryResInfo(long id, stResInfo* info) {
  return Guarded([&]() -> long {
    if (info == nullptr) return E_POINTER;
    const auto package = Current();
    // info->kind acts as a filter: 0 accepts any kind, checking text, then multi-text, then
    // bitmap; 1 to 3 ask for just that kind.
    const long wanted = info->kind;
    if (wanted < 0 || wanted > 3) return E_INVALIDARG;
    // The result is built in a local copy, so a failed lookup leaves *info as it was.
    stResInfo out{};
    out.id = id;
    // The id shifted right by 28 is the type, the same value LoadResource demands.
    out.type = id >> 28;
    auto t = package->texts.find(id);
    auto m = package->multiTexts.find(id);
    auto b = package->bitmaps.find(id);
    if (wanted != 0 && wanted != 1) t = package->texts.end();
    if (wanted != 0 && wanted != 2) m = package->multiTexts.end();
    if (wanted != 0 && wanted != 3) b = package->bitmaps.end();
    if (t != package->texts.end()) {
      out.kind = 1;
      out.width = static_cast<long>(t->second.size());
      out.bytes = static_cast<long>(t->second.size() * sizeof(wchar_t));
    } else if (m != package->multiTexts.end()) {
      out.kind = 2;
      out.width = static_cast<long>(m->second.size());
      // For a multi-text, width counts the items and bytes sums their lengths without terminators:
      // items "ab" and "cde" give 2 and 10.
      for (const auto& item : m->second) out.bytes += static_cast<long>(item.size() * sizeof(wchar_t));
    } else if (b != package->bitmaps.end()) {
      out.kind = 3;
      out.width = static_cast<long>(b->second.width);
      out.height = static_cast<long>(b->second.height);
      out.bytes = static_cast<long>(b->second.pixels.size() * 4);
    } else {
      return kNotFound;
    }
    *info = out;
    return S_OK;
  });
}

long ResPackageComponent::QueryResPath(long id, wchar_t** path, long* length) {
  return Guarded([&]() -> long {
    if (path == nullptr || length == nullptr) return E_POINTER;
    const auto package = Current();
    // The path is reported for any id the package holds; length counts characters without the
    // terminator.
    if (!package->texts.count(id) && !package->multiTexts.count(id) && !package->bitmaps.count(id)) return kNotFound;
    *path = const_cast<wchar_t*>(package->path.c_str());
    *length = static_cast<long>(package->path.size());
    return S_OK;
  });
}

long ResPackageComponent::LoadResource(long id, long type, void** handle) {
  return Guarded([&]() -> long {
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    // type must match id >> 28 before any lookup, and only bitmaps can be loaded.
    if (type != (id >> 28)) return E_INVALIDARG;
    const auto package = Current();
    auto it = package->bitmaps.find(id);
    if (it == package->bitmaps.end()) return kNotFound;
    HBITMAP bitmap = MakeTopDownDib(it->second);
    if (bitmap == nullptr) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(m_lock);
    // The handle is recorded under the lock so FreeResource and the destructor can find it; the
    // DIB itself is made outside the lock.
    m_bitmaps.insert(bitmap);
    *handle = bitmap;
    return S_OK;
  });
}

long ResPackageComponent::FreeResource(void* handle) {
  return Guarded([&]() -> long {
    HBITMAP bitmap = static_cast<HBITMAP>(handle);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_bitmaps.erase(bitmap) == 0) return E_HANDLE;  // not one of ours
    }
    // The bitmap is deleted after the lock is released; an unknown or already freed handle is
    // refused above and left alone.
    DeleteObject(bitmap);
    return S_OK;
  });
}

long ResPackageComponent::GetBitmapSize(HBITMAP bitmap, long* width, long* height) {
  if (width == nullptr || height == nullptr) return E_POINTER;
  BITMAP info;
  // Accepts any bitmap handle, not only ones from LoadResource, but GetObjectW must fill the whole
  // BITMAP; a top-down DIB has a negative height, so its absolute value is reported.
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) != sizeof info) return E_INVALIDARG;
  *width = info.bmWidth;
  *height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  return S_OK;
}

}  // namespace kolvex
