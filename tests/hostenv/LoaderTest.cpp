// kolvex.dll on its own: registration, creation and their failures, and the
// resource component's slots at their edges.
#include <gtest/gtest.h>

#include <cwchar>

#include "TestFolder.h"
#include "kolvex/Kolvex.h"
#include "vomsa/HostEnv.h"

namespace {

// A second package beside the executable, used by InitSelectsAPackage and removed in TearDown.
std::wstring OtherPackage() { return testenv::ExeDir() + L"other.dat"; }

class LoaderTest : public ::testing::Test {
protected:
  // Every test starts with one initialization level and both classes registered to a package. It
  // holds texts 1 and 2, multi-text 3 with items "a" and "bcdef", a 3 by 2 bitmap and the kernel
  // words.
  void SetUp() override {
    respack::PackageWriter w;
    w.SetText(1, "first package");
    w.SetText(2, "0123456789");
    w.SetMultiText(3, {"a", "bcdef"});
    w.SetBitmap(0x10001003, respack::Bitmap(3, 2, 0x00FF0000));
    w.SetKernelData(7, 2, 3, 4, 5);
    ASSERT_TRUE(testenv::WritePackage(w));
    ASSERT_EQ(ComMgrInit(), S_OK);
    ASSERT_EQ(ComRegSvr(testenv::PackagePath().c_str(), CLSID_ResPackage), S_OK);
    ASSERT_EQ(ComRegSvr(testenv::PackagePath().c_str(), CLSID_KernelData), S_OK);
  }
  void TearDown() override {
    // Uninitializes until the manager refuses, so any nesting level a test leaves behind does not
    // carry into the next test; a test that already reached zero ends the loop at once.
    while (ComMgrUninit() == S_OK) {
    }
    testenv::Remove(testenv::PackagePath());
    testenv::Remove(OtherPackage());
  }
  // EXPECT is used because ASSERT cannot return a value; on failure the failure is recorded and
  // out, possibly null, is returned.
  static IResPackage* CreateRes() {
    void* out = nullptr;
    EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 1, IID_IResPackage, &out), S_OK);
    return static_cast<IResPackage*>(out);
  }
};

}  // namespace

TEST_F(LoaderTest, CreationFailures) {
  // out starts non-null so the failing calls can be seen to clear it.
  void* out = reinterpret_cast<void*>(1);
  // A live instance serves as the outer object, and the class refuses aggregation.
  IUnknown* outer = reinterpret_cast<IUnknown*>(CreateRes());
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, outer, 1, IID_IResPackage, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  outer->Release();
  // A context value of 4 is rejected, while 1 is accepted.
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 4, IID_IResPackage, &out), E_INVALIDARG);
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 1, IID_IKernelData, &out), E_NOINTERFACE);
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 1, IID_IResPackage, nullptr), E_POINTER);
  // An interface id used as a class id is not registered.
  EXPECT_EQ(ComCreateInst(IID_IResPackage, nullptr, 1, IID_IResPackage, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ComRegSvr(L"x.dat", IID_IResPackage), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(ComRegSvr(nullptr, CLSID_ResPackage), E_POINTER);

  // With the package file gone, creation reports file-not-found; a file holding only the "VRPK"
  // text gives invalid data instead.
  testenv::Remove(testenv::PackagePath());
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 1, IID_IResPackage, &out),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(testenv::WriteText(testenv::PackagePath(), "VRPK but nothing else"));
  EXPECT_EQ(ComCreateInst(CLSID_KernelData, nullptr, 1, IID_IKernelData, &out), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(out, nullptr);
}

// Init nests: after one Uninit the level from SetUp is still open, so the registrations survive.
TEST_F(LoaderTest, InitNestsAndUnregistrationForgets) {
  ASSERT_EQ(ComMgrInit(), S_OK);
  EXPECT_EQ(ComMgrUninit(), S_OK);  // one level left: still registered
  HINSTANCE module = nullptr;
  EXPECT_EQ(ComGetModuleHandle(CLSID_KernelData, &module), S_OK);
  EXPECT_EQ(module, GetModuleHandleW(L"kolvex.dll"));
  EXPECT_EQ(ComGetModuleHandle(CLSID_KernelData, nullptr), E_POINTER);

  // The first unregistration returns S_OK; the second returns S_FALSE, since nothing is left to
  // remove.
  EXPECT_EQ(ComUnregSvr(CLSID_KernelData), S_OK);
  EXPECT_EQ(ComUnregSvr(CLSID_KernelData), S_FALSE);
  module = nullptr;
  EXPECT_EQ(ComGetModuleHandle(CLSID_KernelData, &module), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(module, nullptr);
  void* out = nullptr;
  EXPECT_EQ(ComCreateInst(CLSID_KernelData, nullptr, 1, IID_IKernelData, &out), REGDB_E_CLASSNOTREG);

  EXPECT_EQ(ComMgrUninit(), S_OK);  // last level: every registration goes
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 1, IID_IResPackage, &out), REGDB_E_CLASSNOTREG);
  // Past the last level, both Uninit and registration report CO_E_NOTINITIALIZED, which is also
  // the code that ends TearDown's loop.
  EXPECT_EQ(ComMgrUninit(), CO_E_NOTINITIALIZED);
  EXPECT_EQ(ComRegSvr(testenv::PackagePath().c_str(), CLSID_ResPackage), CO_E_NOTINITIALIZED);
}

// An instance created before the last Uninit and before the file is deleted still serves its
// texts.
TEST_F(LoaderTest, ComponentOutlivesItsRegistrationAndFile) {
  IResPackage* res = CreateRes();
  ASSERT_NE(res, nullptr);
  ASSERT_EQ(ComMgrUninit(), S_OK);
  testenv::Remove(testenv::PackagePath());
  wchar_t* text = nullptr;
  EXPECT_EQ(res->GetText(1, &text), S_OK);
  EXPECT_STREQ(text, L"first package");
  IUnknown* unknown = nullptr;
  EXPECT_EQ(res->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The IUnknown query added one reference, so its release leaves 1 and the final release leaves
  // 0.
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(res->Release(), 0u);
}

TEST_F(LoaderTest, QueryTextModes) {
  IResPackage* res = CreateRes();
  // A null buffer pointer gets the component's own text and the bytes it needs.
  wchar_t* own = nullptr;
  long bytes = 0;
  // 22 bytes is ten UTF-16 characters plus the NUL, 11 times 2.
  EXPECT_EQ(res->QueryText(2, &own, &bytes), S_OK);
  EXPECT_STREQ(own, L"0123456789");
  EXPECT_EQ(bytes, 22);
  wchar_t buffer[16];
  wchar_t* into = buffer;
  bytes = sizeof buffer;
  EXPECT_EQ(res->QueryText(2, &into, &bytes), S_OK);
  EXPECT_EQ(bytes, 22);
  EXPECT_STREQ(buffer, L"0123456789");
  bytes = 9;  // odd: four whole characters fit
  EXPECT_EQ(res->QueryText(2, &into, &bytes), S_FALSE);
  // Four characters make 8 bytes: three of text and the NUL. S_FALSE marks the cut, and bytes
  // reports what was used.
  EXPECT_STREQ(buffer, L"012");
  EXPECT_EQ(bytes, 8);
  // One byte cannot hold even the NUL.
  bytes = 1;
  EXPECT_EQ(res->QueryText(2, &into, &bytes), E_INVALIDARG);
  EXPECT_EQ(res->QueryText(2, &into, nullptr), E_POINTER);
  EXPECT_EQ(res->QueryText(2, nullptr, &bytes), E_POINTER);
  // Id 99 is not in the package.
  EXPECT_LT(res->QueryText(99, &into, &bytes), 0);
  res->Release();
}

TEST_F(LoaderTest, MultiTextItemEdges) {
  IResPackage* res = CreateRes();
  wchar_t buffer[8];
  std::wmemset(buffer, L'Z', 8);
  EXPECT_EQ(res->GetMTxtItem(3, 1, buffer, 6), S_FALSE);  // three characters: two and NUL
  EXPECT_STREQ(buffer, L"bc");
  // The character after the NUL keeps its Z, so nothing beyond what fits is written.
  EXPECT_EQ(buffer[3], L'Z');
  EXPECT_EQ(res->GetMTxtItem(3, 1, buffer, 1), E_INVALIDARG);
  // A negative index clears the buffer's first character before failing; index 2 is past the two
  // items.
  EXPECT_EQ(res->GetMTxtItem(3, -1, buffer, 16), E_INVALIDARG);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(res->GetMTxtItem(3, 2, buffer, 16), E_INVALIDARG);
  EXPECT_EQ(res->GetMTxtItem(3, 0, nullptr, 16), E_POINTER);
  long count = -1;
  // Multi-text 4 is absent, and the count is set to 0 on failure.
  EXPECT_LT(res->GetMTxtCount(4, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(res->Reserved8(), E_NOTIMPL);
  EXPECT_EQ(res->Reserved13(), E_NOTIMPL);
  res->Release();
}

TEST_F(LoaderTest, InitSelectsAPackage) {
  respack::PackageWriter other;
  other.SetText(1, "second package");
  ASSERT_TRUE(testenv::WriteBytes(OtherPackage(), other.Serialize()));
  IResPackage* res = CreateRes();
  wchar_t* before = nullptr;
  ASSERT_EQ(res->GetText(1, &before), S_OK);
  // Mode 1 switches this instance to the named file; mode 2 with a null path returns to the
  // registered package, and mode 7 is invalid.
  EXPECT_EQ(res->Init(1, OtherPackage().c_str()), S_OK);
  wchar_t* after = nullptr;
  ASSERT_EQ(res->GetText(1, &after), S_OK);
  EXPECT_STREQ(after, L"second package");
  EXPECT_STREQ(before, L"first package");  // earlier texts stay valid
  EXPECT_LT(res->Init(1, (testenv::ExeDir() + L"absent.dat").c_str()), 0);
  ASSERT_EQ(res->GetText(1, &after), S_OK);
  EXPECT_STREQ(after, L"second package");  // a failed switch keeps the current one
  EXPECT_EQ(res->Init(1, nullptr), E_POINTER);
  EXPECT_EQ(res->Init(7, nullptr), E_INVALIDARG);
  EXPECT_EQ(res->Init(2, nullptr), S_OK);  // back to the registered package
  ASSERT_EQ(res->GetText(1, &after), S_OK);
  EXPECT_STREQ(after, L"first package");
  res->Release();
}

// Each mode-1 load gives a new bitmap. FreeResource accepts a handle only once, so the instance
// tracks what it handed out.
TEST_F(LoaderTest, BitmapsHandedOutAreFreedOnceAndWithTheComponent) {
  IResPackage* res = CreateRes();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(res->LoadResource(0x10001003, 1, &a), S_OK);
  ASSERT_EQ(res->LoadResource(0x10001003, 1, &b), S_OK);
  EXPECT_NE(a, b);  // each load is the caller's own bitmap
  // Mode 0 is refused and clears the out pointer.
  EXPECT_EQ(res->LoadResource(0x10001003, 0, &a), E_INVALIDARG);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(res->LoadResource(0x10001003, 1, nullptr), E_POINTER);
  EXPECT_EQ(res->FreeResource(b), S_OK);
  EXPECT_EQ(res->FreeResource(b), E_HANDLE);
  ASSERT_EQ(res->LoadResource(0x10001003, 1, &a), S_OK);
  long w = 0, h = 0;
  EXPECT_EQ(res->GetBitmapSize(static_cast<HBITMAP>(a), &w, nullptr), E_POINTER);
  EXPECT_EQ(res->GetBitmapSize(nullptr, &w, &h), E_INVALIDARG);
  // Bitmap a is still loaded here; the GetObjectW check below shows the final Release deleted it
  // along with the component.
  EXPECT_EQ(res->Release(), 0u);
  BITMAP info;
  EXPECT_EQ(GetObjectW(static_cast<HBITMAP>(a), sizeof info, &info), 0);  // deleted with it
}

TEST_F(LoaderTest, KernelComponent) {
  void* out = nullptr;
  ASSERT_EQ(ComCreateInst(CLSID_KernelData, nullptr, 1, IID_IKernelData, &out), S_OK);
  auto* ker = static_cast<IKernelData*>(out);
  EXPECT_EQ(ker->ReadBlock(nullptr), E_POINTER);
  EXPECT_EQ(ker->GetBlockSize(nullptr), E_POINTER);
  int size = 0;
  EXPECT_EQ(ker->GetBlockSize(&size), S_OK);
  // 28 bytes are the seven words SetUp wrote with SetKernelData.
  EXPECT_EQ(size, 28);
  EXPECT_EQ(ker->Release(), 0u);
}
