/*
 * Gives a component with one interface its IUnknown methods. QueryInterface hands out the object
 * for IUnknown or the one IID given at construction, and an atomic count starting at 1 deletes the
 * object when Release brings it to 0.
 */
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
    if (iid == IID_IUnknown || iid == m_iid) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    // The virtual destructor destroys the derived component whole. Returning the local left reads
    // no freed member.
    if (left == 0) delete this;
    return left;
  }

protected:
  explicit ComObject(const IID& iid) : m_iid(iid) {}
  virtual ~ComObject() = default;

private:
  const IID m_iid;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace kolvex
