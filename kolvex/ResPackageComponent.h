#pragma once
// The resource package component: texts, multi-texts and bitmaps by id.

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kolvex/ComObject.h"
#include "kolvex/LoadedPackage.h"
#include "vomsa/HostEnv.h"

namespace kolvex {

class ResPackageComponent final : public ComObject<IResPackage> {
public:
  explicit ResPackageComponent(std::shared_ptr<const LoadedPackage> package);
  ~ResPackageComponent() override;

  long STDMETHODCALLTYPE Init(long selector, const wchar_t* path) override;
  long STDMETHODCALLTYPE GetText(long id, wchar_t** text) override;
  long STDMETHODCALLTYPE GetMTxtCount(long id, long* count) override;
  long STDMETHODCALLTYPE GetMTxtItem(long id, long index, wchar_t* buffer, long bytes) override;
  long STDMETHODCALLTYPE QueryText(long id, wchar_t** buffer, long* bytes) override;
  long STDMETHODCALLTYPE Reserved8() override;
  long STDMETHODCALLTYPE QueryResInfo(long id, stResInfo* info) override;
  long STDMETHODCALLTYPE QueryResPath(long id, wchar_t** path, long* length) override;
  long STDMETHODCALLTYPE LoadResource(long id, long type, void** handle) override;
  long STDMETHODCALLTYPE FreeResource(void* handle) override;
  long STDMETHODCALLTYPE Reserved13() override;
  long STDMETHODCALLTYPE GetBitmapSize(HBITMAP bitmap, long* width, long* height) override;

private:
  std::shared_ptr<const LoadedPackage> Current();

  std::mutex m_lock;
  std::shared_ptr<const LoadedPackage> m_registered;
  std::shared_ptr<const LoadedPackage> m_package;
  // Packages replaced by Init stay alive: callers may still hold their texts.
  std::vector<std::shared_ptr<const LoadedPackage>> m_retired;
  // Bitmaps handed out and not yet given back; deleted with the component.
  std::set<HBITMAP> m_bitmaps;
};

}  // namespace kolvex
