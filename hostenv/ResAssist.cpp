// Texts, multi-texts and bitmaps of the resource package component.
#include <cwchar>

#include "hostenv/StaticRoom.h"
#include "vomsa/HostEnv.h"

ResAssist* ResAssist::s_lpThis = nullptr;
static StaticRoom<ResAssist> s_resourceRoom;

ResAssist::ResAssist() : m_lpRes(nullptr) {}

ResAssist* ResAssist::GetInst() {
  if (s_lpThis == nullptr) {
    s_lpThis = new (s_resourceRoom.Place()) ResAssist();
    // If Init fails, m_lpRes stays null. Every getter then returns null or 0, or leaves its out
    // parameters untouched.
    s_lpThis->Init(2, nullptr);
  }
  return s_lpThis;
}

void ResAssist::Destroy() {
  if (s_lpThis == nullptr) return;
  // Destroy releases the component itself before ending the object.
  if (s_lpThis->m_lpRes != nullptr) s_lpThis->m_lpRes->Release();
  s_lpThis->~ResAssist();
  s_lpThis = nullptr;
}

int ResAssist::Init(long selector, const wchar_t* path) {
  // A repeated Init releases the old component first. A failed re-create therefore leaves m_lpRes
  // null rather than the old one.
  if (m_lpRes != nullptr) {
    m_lpRes->Release();
    m_lpRes = nullptr;
  }
  CComponentMgr* mgr = CComponentMgr::GetInst();
  void* component = nullptr;
  if (mgr->CreateInst(CLSID_ResPackage, IID_IResPackage, &component) < 0 || !component) return 0;
  m_lpRes = static_cast<IResPackage*>(component);
  m_lpRes->Init(selector, path);
  return 1;
}

// The returned text belongs to the package and is not copied here.
wchar_t* ResAssist::GetTxt(long id) {
  if (m_lpRes == nullptr) return nullptr;
  wchar_t* text = nullptr;
  if (m_lpRes->GetText(id, &text) < 0) return nullptr;
  return text;
}

int ResAssist::GetMTxtItems(long id) {
  if (m_lpRes == nullptr) return 0;
  long count = 0;
  if (m_lpRes->GetMTxtCount(id, &count) < 0) return 0;
  return static_cast<int>(count);
}

int ResAssist::GetMTxtItem(long id, long item, wchar_t* buffer, long bytes) {
  if (m_lpRes == nullptr || buffer == nullptr || bytes < static_cast<long>(sizeof(wchar_t))) return 0;
  m_lpRes->GetMTxtItem(id, item, buffer, bytes);
  // bytes is a size in bytes, so the length is counted in characters. For example, 64 bytes caps
  // the count at 32.
  return static_cast<int>(wcsnlen(buffer, static_cast<size_t>(bytes) / sizeof(wchar_t)));
}

int ResAssist::QueryTxt(long id, wchar_t* buffer, long* bytes) {
  // The caller's buffer is cleared first, so it holds empty text on any failure. *bytes is passed
  // through as the buffer size in bytes.
  if (bytes != nullptr && buffer != nullptr && *bytes > 0) memset(buffer, 0, static_cast<size_t>(*bytes));
  if (m_lpRes == nullptr) return 0;
  wchar_t* copy = buffer;
  // The component gets a pointer to a local copy, so whatever it stores there never changes buffer
  // itself.
  return m_lpRes->QueryText(id, &copy, bytes) >= 0 ? 1 : 0;
}

int ResAssist::QueryResById(long id, stResInfo* info) {
  // Returns 1 even with no component; info is then left as the caller filled it.
  if (m_lpRes != nullptr) m_lpRes->QueryResInfo(id, info);
  return 1;
}

int ResAssist::QueryResPathById(long id, wchar_t** path, long* length) {
  // On any failure the out parameters are zeroed, but the method still returns 1. Callers
  // therefore test *path.
  if (m_lpRes == nullptr || m_lpRes->QueryResPath(id, path, length) < 0) {
    if (path != nullptr) *path = nullptr;
    if (length != nullptr) *length = 0;
  }
  return 1;
}

void* ResAssist::LoadRes(long id) {
  if (m_lpRes == nullptr) return nullptr;
  void* handle = nullptr;
  // The family is passed as the top four bits of the id. For example, kStripClose 0x10001004 gives
  // 1.
  if (m_lpRes->LoadResource(id, id >> 28, &handle) < 0) return nullptr;
  return handle;
}

int ResAssist::FreeRes(void* handle) {
  if (m_lpRes != nullptr && handle != nullptr) m_lpRes->FreeResource(handle);
  return 1;
}

int ResAssist::GetBmpSize(HBITMAP bitmap, SIZE& size) {
  if (m_lpRes != nullptr) m_lpRes->GetBitmapSize(bitmap, &size.cx, &size.cy);
  return 1;
}

int ResAssist::GetBmpSizeById(long id, SIZE& size) {
  stResInfo info{};
  info.kind = 3;  // the bitmap, also when a text carries the same id
  // kind is preset and checked again after the call. A different kind returned for the same id
  // leaves size unchanged.
  if (m_lpRes != nullptr && m_lpRes->QueryResInfo(id, &info) >= 0 && info.kind == 3) {
    size.cx = info.width;
    size.cy = info.height;
  }
  return 1;
}
