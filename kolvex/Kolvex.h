#pragma once
// Component loader: maps the component classes of a package file to the
// components that read it. Every operation returns a negative HRESULT on
// failure. Calls may come from any thread.

#include <windows.h>
#include <unknwn.h>

#if defined(KOLVEX_BUILD)
#define KOLVEX_API extern "C" __declspec(dllexport)
#else
#define KOLVEX_API extern "C" __declspec(dllimport)
#endif

// Prepares the loader; calls nest, each ComMgrInit wants one ComMgrUninit.
KOLVEX_API long ComMgrInit();
// Makes a class creatable from the package file at path (replacing an earlier
// registration of the class). Fails for classes this loader has no code for.
KOLVEX_API long ComRegSvr(const wchar_t* path, REFCLSID clsid);
// Reads the registered package and makes a component: context must include
// CLSCTX_INPROC_SERVER (1), outer must be null. *out is null on failure.
KOLVEX_API long ComCreateInst(REFCLSID clsid, IUnknown* outer, unsigned long context, REFIID iid, void** out);
// Module that holds the code of a registered class; *module untouched otherwise.
KOLVEX_API long ComGetModuleHandle(GUID clsid, HINSTANCE* module);
KOLVEX_API long ComUnregSvr(REFCLSID clsid);
// Undoes ComMgrInit; the last one forgets every registration. Components
// made earlier stay usable until released.
KOLVEX_API long ComMgrUninit();
