// KerAssist over the kernel data component: the identity words, the block
// as delivered, and blocks too short to hold the identity.
#include <gtest/gtest.h>

#include <cstring>

#include "TestFolder.h"
#include "kolvex/Kolvex.h"
#include "vomsa/HostEnv.h"

namespace {

// Each test writes its own package, and TearDown destroys KerAssist before the component manager
// and deletes the package, so the next GetInst starts from the next test's data.
class KerAssistTest : public ::testing::Test {
protected:
  void TearDown() override {
    KerAssist::Destroy();
    CComponentMgr::Destroy();
    testenv::Remove(testenv::PackagePath());
  }
  // ASSERT_TRUE needs a void function, so a failed write returns only from this helper, and the
  // calling test carries on.
  static void WriteWithBlock(const std::vector<uint8_t>& block) {
    respack::PackageWriter w;
    ASSERT_TRUE(w.SetKernelBlock(block));
    ASSERT_TRUE(testenv::WritePackage(w));
  }
};

// Packs each word as four little-endian bytes; for example, 1001 (0x3E9) becomes E9 03 00 00.
std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> out;
  for (int32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
  return out;
}

}  // namespace

TEST_F(KerAssistTest, IdentityWords) {
  respack::PackageWriter w;
  w.SetKernelData(7, 2, 3, 4, 5);  // words 1 to 6: 7, 2, 3, 0, 4, 5
  ASSERT_TRUE(testenv::WritePackage(w));
  KerAssist* ker = KerAssist::GetInst();
  EXPECT_EQ(KerAssist::GetInst(), ker);
  EXPECT_EQ(ker->GetAppId(), 7);
  EXPECT_EQ(ker->GetAppType(), 2);
  EXPECT_EQ(ker->GetAppNo(), 3);
  int second = 0;
  EXPECT_EQ(ker->GetAppVer(second), 4);
  EXPECT_EQ(second, 5);
}

TEST_F(KerAssistTest, BlockAsDeliveredSameEveryCall) {
  // Nine words make 36 bytes. Word 1 is 1001, and words 5 and 6 are 3 and 4, which is where
  // GetAppId and GetAppVer read. Word 0 and the words past word 6 are not identity, yet GetKDB
  // must return all 36 bytes.
  const std::vector<uint8_t> block = Words({-1, 1001, 1, 2, 99, 3, 4, 0x11223344, static_cast<int32_t>(0xCAFEBABE)});
  WriteWithBlock(block);
  KerAssist* ker = KerAssist::GetInst();
  unsigned char* first = nullptr;
  unsigned char* again = nullptr;
  ASSERT_EQ(ker->GetKDB(&first), block.size());
  ASSERT_EQ(ker->GetKDB(&again), block.size());
  // Both calls return the same pointer, so KerAssist holds one block and does not hand out a new
  // one on each call.
  EXPECT_EQ(first, again);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::memcmp(first, block.data(), block.size()), 0);
  // A null out-pointer still yields the size.
  EXPECT_EQ(ker->GetKDB(nullptr), block.size());
  EXPECT_EQ(ker->GetAppId(), 1001);
  int second = 0;
  EXPECT_EQ(ker->GetAppVer(second), 3);
  EXPECT_EQ(second, 4);
}

// Words are signed: -7 is packed as F9 FF FF FF and must come back as -7, not as 4294967289.
TEST_F(KerAssistTest, NegativeWordsAreSigned) {
  WriteWithBlock(Words({0, -7, -2, -3, 0, -4, -5}));
  KerAssist* ker = KerAssist::GetInst();
  EXPECT_EQ(ker->GetAppId(), -7);
  int second = 0;
  EXPECT_EQ(ker->GetAppVer(second), -4);
  EXPECT_EQ(second, -5);
}

TEST_F(KerAssistTest, ShortBlocksGiveZeroIdentity) {
  // Every size here falls short of the 28 bytes that hold words 0 to 6. Even 24, which holds words
  // 0 to 5, must give all zeros, not a partial identity.
  for (size_t size : {1u, 4u, 24u, 27u}) {
    std::vector<uint8_t> block = Words({9, 9, 9, 9, 9, 9, 9});
    block.resize(size);
    WriteWithBlock(block);
    KerAssist* ker = KerAssist::GetInst();
    unsigned char* data = nullptr;
    EXPECT_EQ(ker->GetKDB(&data), size);  // handed out as delivered
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(ker->GetAppId(), 0) << size;
    EXPECT_EQ(ker->GetAppType(), 0) << size;
    EXPECT_EQ(ker->GetAppNo(), 0) << size;
    int second = -1;
    EXPECT_EQ(ker->GetAppVer(second), 0) << size;
    EXPECT_EQ(second, 0) << size;
    // Destroy runs inside the loop so that the next GetInst loads the next package; TearDown only
    // runs after the loop.
    KerAssist::Destroy();
  }
}

TEST_F(KerAssistTest, PackageWithoutBlock) {
  respack::PackageWriter w;
  w.SetText(1, "no kernel data here");
  ASSERT_TRUE(testenv::WritePackage(w));
  KerAssist* ker = KerAssist::GetInst();
  // The pointer starts non-null so the test can see GetKDB clear it when the package has no block.
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(ker->GetKDB(&data), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(ker->GetAppNo(), 0);
}

// Calls through raw vtable slots to pin their order. After the three IUnknown slots 0 to 2, slot 3
// reads the block and slot 4 gives its size.
TEST_F(KerAssistTest, KernelInterfaceSlotOrder) {
  respack::PackageWriter w;
  w.SetKernelData(7, 2, 3, 4, 5);
  ASSERT_TRUE(testenv::WritePackage(w));
  void* raw = nullptr;
  ASSERT_GE(CComponentMgr::GetInst()->CreateInst(CLSID_KernelData, IID_IKernelData, &raw), 0);
  auto* ker = static_cast<IKernelData*>(raw);
  void** table = *reinterpret_cast<void***>(ker);
  using Size = long(STDMETHODCALLTYPE*)(IKernelData*, int*);
  using Read = long(STDMETHODCALLTYPE*)(IKernelData*, unsigned char*);
  int size = 0;
  EXPECT_GE(reinterpret_cast<Size>(table[4])(ker, &size), 0);
  // SetKernelData writes seven words, 28 bytes; block[4] is the low byte of word 1, the app id 7.
  EXPECT_EQ(size, 28);
  unsigned char block[28] = {};
  EXPECT_GE(reinterpret_cast<Read>(table[3])(ker, block), 0);
  EXPECT_EQ(block[4], 7);
  // A result of 0 shows this test held the only reference.
  EXPECT_EQ(ker->Release(), 0u);
}

TEST_F(KerAssistTest, ComponentManagerRegistersTheExecutablesPackage) {
  respack::PackageWriter w;
  w.SetText(1, "x");
  ASSERT_TRUE(testenv::WritePackage(w));
  CComponentMgr* mgr = CComponentMgr::GetInst();
  EXPECT_EQ(CComponentMgr::GetInst(), mgr);
  // Both classes map to the kolvex.dll module, while an interface id is not a class and maps to
  // null.
  EXPECT_EQ(mgr->GetModuleHandleW(CLSID_ResPackage), GetModuleHandleW(L"kolvex.dll"));
  EXPECT_EQ(mgr->GetModuleHandleW(CLSID_KernelData), GetModuleHandleW(L"kolvex.dll"));
  EXPECT_EQ(mgr->GetModuleHandleW(IID_IResPackage), nullptr);  // not a class the loader knows
  void* out = reinterpret_cast<void*>(1);
  // Asking the resource class for the kernel interface fails and clears out.
  EXPECT_LT(mgr->CreateInst(CLSID_ResPackage, IID_IKernelData, &out), 0);
  EXPECT_EQ(out, nullptr);
  // After Destroy the classes are gone from the loader.
  CComponentMgr::Destroy();
  void* after = nullptr;
  EXPECT_EQ(ComCreateInst(CLSID_ResPackage, nullptr, 1, IID_IResPackage, &after), REGDB_E_CLASSNOTREG);
  CComponentMgr::Destroy();  // harmless twice
}
