// No exception leaves kolvex.dll. The loader's exports and every slot of its
// components run with operator new failing from their n-th allocation on,
// for every n until a run needs none (the loader's sources are built into
// this program so that its allocations fail too): no exception reaches the
// caller, every status is success or a failure status, running out of
// memory is reported as E_OUTOFMEMORY, and with memory enough all succeed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kolvex/Kolvex.h"
#include "respack/PackageWriter.h"
#include "tests/support/FailingNew.h"
#include "tests/support/TestPackage.h"
#include "vomsa/HostEnv.h"

namespace {

// Statuses of one run, kept in a fixed array: nothing is allocated while
// memory runs out.
struct Statuses {
  long values[32];
  int count = 0;
  void Add(long status) {
    if (count < 32) values[count++] = status;
  }
};

bool Documented(long status) { return status == S_OK || status == S_FALSE || status < 0; }

class KolvexNoThrowTest : public ::testing::Test {
protected:
  void SetUp() override {
    respack::PackageWriter w;
    ASSERT_TRUE(w.SetText(0x10001001, "text"));
    ASSERT_TRUE(w.SetMultiText(1, {"17995", "1", "127.0.0.1"}));
    ASSERT_TRUE(w.SetBitmap(0x10001003, respack::Bitmap(40, 30, 0x00FF00FFu)));
    w.SetKernelData(7, 2, 3, 4, 5);
    package = testing_support::ExeDir() + L"respack.dat";
    ASSERT_TRUE(w.Write(package));
  }

  int Sweep(const char* name, const std::function<void(Statuses&)>& body) {
    Statuses got;
    return failing_new::Sweep([&] { got = Statuses(); }, [&] { body(got); },
                              [&](long n) {
                                for (int i = 0; i < got.count; ++i) {
                                  EXPECT_TRUE(Documented(got.values[i]))
                                      << name << ": status " << i << " is " << got.values[i];
                                  if (got.values[i] == E_OUTOFMEMORY) ++outOfMemory;
                                  if (failing_new::Refused() == 0) {
                                    EXPECT_GE(got.values[i], 0) << name << ": status " << i << " at " << n;
                                  }
                                }
                              },
                              [] {
                                while (ComMgrUninit() == S_OK) {
                                }
                              },
                              [&](long n) { ADD_FAILURE() << name << ": an exception escaped at allocation " << n; });
  }

  std::wstring package;
  int outOfMemory = 0;
};

TEST_F(KolvexNoThrowTest, LoaderAndComponents) {
  const int runs = Sweep("loader", [&](Statuses& got) {
    got.Add(ComMgrInit());
    got.Add(ComRegSvr(package.c_str(), CLSID_ResPackage));
    got.Add(ComRegSvr(package.c_str(), CLSID_KernelData));
    HINSTANCE module = nullptr;
    got.Add(ComGetModuleHandle(CLSID_ResPackage, &module));
    IResPackage* res = nullptr;
    got.Add(ComCreateInst(CLSID_ResPackage, nullptr, CLSCTX_INPROC_SERVER, IID_IResPackage,
                          reinterpret_cast<void**>(&res)));
    if (res) {
      got.Add(res->Init(1, package.c_str()));  // reads the file again
      wchar_t* text = nullptr;
      got.Add(res->GetText(0x10001001, &text));
      long count = 0;
      got.Add(res->GetMTxtCount(1, &count));
      wchar_t item[64];
      got.Add(res->GetMTxtItem(1, 2, item, sizeof item));
      wchar_t* copy = item;
      long bytes = sizeof item;
      got.Add(res->QueryText(0x10001001, &copy, &bytes));
      stResInfo info{};
      got.Add(res->QueryResInfo(0x10001003, &info));
      wchar_t* path = nullptr;
      long length = 0;
      got.Add(res->QueryResPath(0x10001003, &path, &length));
      void* bitmap = nullptr;
      got.Add(res->LoadResource(0x10001003, 1, &bitmap));
      long width = 0, height = 0;
      if (bitmap) {
        got.Add(res->GetBitmapSize(static_cast<HBITMAP>(bitmap), &width, &height));
        got.Add(res->FreeResource(bitmap));
      }
      res->Release();
    }
    IKernelData* kernel = nullptr;
    got.Add(ComCreateInst(CLSID_KernelData, nullptr, CLSCTX_INPROC_SERVER, IID_IKernelData,
                          reinterpret_cast<void**>(&kernel)));
    if (kernel) {
      int size = 0;
      got.Add(kernel->GetBlockSize(&size));
      unsigned char block[64];
      if (size > 0 && size <= 64) got.Add(kernel->ReadBlock(block));
      kernel->Release();
    }
    got.Add(ComUnregSvr(CLSID_ResPackage));
    got.Add(ComUnregSvr(CLSID_KernelData));
    got.Add(ComMgrUninit());
  });
  EXPECT_GT(runs, 20) << "the loader allocates far more than that";
  EXPECT_GT(outOfMemory, 0) << "running out of memory was never reported as such";
}

}  // namespace
