// The exported loader operations: a table of registered classes, each with
// the package file it comes from.
#include "kolvex/Kolvex.h"

#include <mutex>
#include <string>
#include <vector>

#include "kolvex/Guarded.h"
#include "kolvex/KernelDataComponent.h"
#include "kolvex/LoadedPackage.h"
#include "kolvex/ResPackageComponent.h"
#include "vomsa/HostEnv.h"

namespace {

// One entry per class id; ComRegSvr replaces the path of an existing entry rather than adding a
// second.
struct Registration {
  GUID clsid;
  std::wstring path;
};

// lock guards both initCount and classes; every exported operation that touches them takes it,
// directly or through FindPath.
struct LoaderState {
  std::mutex lock;
  int initCount = 0;
  std::vector<Registration> classes;
};

LoaderState& State() {
  // A function-local static is built on first use, and C++ makes that first construction
  // thread-safe.
  static LoaderState state;
  return state;
}

// Only these two classes have a constructor in CreateInstance, so registration refuses any other
// class.
bool IsKnownClass(REFCLSID clsid) { return clsid == CLSID_ResPackage || clsid == CLSID_KernelData; }

// Path of a registered class; false when the class is not registered.
bool FindPath(REFCLSID clsid, std::wstring* path) {
  LoaderState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const Registration& r : s.classes) {
    if (r.clsid == clsid) {
      *path = r.path;
      return true;
    }
  }
  return false;
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  // Looking up the address of this function finds the module that holds this code; the
  // unchanged-refcount flag means no FreeLibrary is owed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

long CreateInstance(REFCLSID clsid, IUnknown* outer, unsigned long context, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return E_INVALIDARG;
  std::wstring path;
  if (!FindPath(clsid, &path)) return REGDB_E_CLASSNOTREG;

  // Each call reads and parses the file anew, so every component gets its own package, and changes
  // to the file show in components made later.
  long result = E_FAIL;
  std::shared_ptr<const kolvex::LoadedPackage> package = kolvex::LoadPackage(path, &result);
  if (!package) return result;
  IUnknown* object = nullptr;
  if (clsid == CLSID_ResPackage)
    object = new (std::nothrow) kolvex::ResPackageComponent(std::move(package));
  else
    object = new (std::nothrow) kolvex::KernelDataComponent(std::move(package));
  if (object == nullptr) return E_OUTOFMEMORY;
  result = object->QueryInterface(iid, out);
  object->Release();  // the interface pointer, if any, holds the object now
  return result;
}

}  // namespace

KOLVEX_API long ComMgrInit() {
  return kolvex::Guarded([&]() -> long {
    LoaderState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.initCount;
    return S_OK;
  });
}

KOLVEX_API long ComRegSvr(const wchar_t* path, REFCLSID clsid) {
  return kolvex::Guarded([&]() -> long {
    if (path == nullptr) return E_POINTER;
    if (!IsKnownClass(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    LoaderState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Registering before ComMgrInit fails; the class check above runs first, so an unknown class
    // reports that failure instead.
    if (s.initCount == 0) return CO_E_NOTINITIALIZED;
    for (Registration& r : s.classes) {
      if (r.clsid == clsid) {
        r.path = path;
        return S_OK;
      }
    }
    s.classes.push_back(Registration{clsid, path});
    return S_OK;
  });
}

KOLVEX_API long ComCreateInst(REFCLSID clsid, IUnknown* outer, unsigned long context, REFIID iid, void** out) {
  // *out is cleared outside Guarded, so it is null on every failure path, including an exception.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return kolvex::Guarded([&] { return CreateInstance(clsid, outer, context, iid, out); });
}

KOLVEX_API long ComGetModuleHandle(GUID clsid, HINSTANCE* module) {
  return kolvex::Guarded([&]() -> long {
    if (module == nullptr) return E_POINTER;
    std::wstring path;
    // Only the registration is checked; both classes live in this module, so the path itself is
    // not used.
    if (!FindPath(clsid, &path)) return REGDB_E_CLASSNOTREG;
    *module = ThisModule();
    return S_OK;
  });
}

KOLVEX_API long ComUnregSvr(REFCLSID clsid) {
  return kolvex::Guarded([&]() -> long {
    LoaderState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
      if (it->clsid == clsid) {
        s.classes.erase(it);
        return S_OK;
      }
    }
    // Unregistering an absent class is not an error, and this works without ComMgrInit.
    return S_FALSE;
  });
}

KOLVEX_API long ComMgrUninit() {
  return kolvex::Guarded([&]() -> long {
    LoaderState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.initCount == 0) return CO_E_NOTINITIALIZED;
    // Only the outermost Uninit clears the table; components already made keep their own package
    // pointer and are unaffected.
    if (--s.initCount == 0) s.classes.clear();
    return S_OK;
  });
}
