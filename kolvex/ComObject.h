#pragma once
// Reference counting and QueryInterface for a component with one interface.

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace kolvex {

template <class Interface>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == iid_) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

 private:
  const IID iid_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace kolvex
