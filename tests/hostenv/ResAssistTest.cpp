// ResAssist over the real component of kolvex.dll and packages written beside
// the executable: every operation, the slot order dialogs rely on, bitmaps
// as the skin reads them, and the failure values without a package.
#include <gtest/gtest.h>

#include <cwchar>

#include "TestFolder.h"
#include "vomsa/HostEnv.h"

namespace {

// The test package stores both a text and a bitmap under this id, so the calls below can ask for
// one family or the other under the same number.
constexpr long kBackground = 0x10001003;
// The cast keeps the bit pattern, so the long is negative and an arithmetic id >> 28 yields -8. An
// unsigned shift would give 8, which the call at 134 shows the component refuses.
constexpr long kHighId = static_cast<long>(0x80000001u);  // top four bits 1000: type -8

// 6x4 pixels: each a distinct colour, so row order and channel order show.
respack::Bitmap Sample() {
  // Each pixel is 0x00RRGGBB built from its position: x=1, y=1 gives 0x40 << 16 | 0x20 << 8 | 0x11
  // = 0x402011. A swapped row order or a swapped channel order therefore changes the value.
  respack::Bitmap b(6, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) b.At(x, y) = (y * 0x40u) << 16 | (x * 0x20u) << 8 | 0x11u;
  // The corner is overwritten after the loop, and the check at 115 compares against Sample()
  // itself, so this pixel is expected with the same constant.
  b.At(0, 0) = respack::kMagenta;
  return b;
}

// Every ResAssistTest case reads this package. BrokenPackageTest also serializes it as the image
// it cuts or damages.
respack::PackageWriter SampleWriter() {
  respack::PackageWriter w;
  w.SetText(0x10001001, "登录已失效，请重新登录");
  w.SetText(kBackground, "a text under a bitmap id");
  w.SetText(0x60001001, "关闭");
  // The list tests rely on three items here, with item 2 being nine characters long.
  w.SetMultiText(1, {"17995", "1", "127.0.0.1"});
  w.SetMultiText(3, {"操作完成", "登录成功"});
  w.SetBitmap(kBackground, Sample());
  // This 2x2 bitmap is what QueryResById reports for kHighId at 153, with type -8.
  w.SetBitmap(kHighId, respack::Bitmap(2, 2, 0x00123456));
  w.SetKernelData(7, 2, 3, 4, 5);
  return w;
}

// SetUp writes the package before any GetInst, so the singleton finds it on first use. TearDown
// releases ResAssist, then the component manager, then deletes the file, so each test starts from
// a fresh read.
class ResAssistTest : public ::testing::Test {
protected:
  // The assertion stops the test when the package cannot be written beside the executable.
  void SetUp() override { ASSERT_TRUE(testenv::WritePackage(SampleWriter())); }
  void TearDown() override {
    ResAssist::Destroy();
    CComponentMgr::Destroy();
    testenv::Remove(testenv::PackagePath());
  }
};

}  // namespace

TEST_F(ResAssistTest, TextsAndMultiTexts) {
  ResAssist* res = ResAssist::GetInst();
  ASSERT_NE(res->GetRes(), nullptr);
  // A second GetInst returns the same object rather than a new one.
  EXPECT_EQ(ResAssist::GetInst(), res);
  ASSERT_NE(res->GetTxt(0x10001001), nullptr);
  EXPECT_STREQ(res->GetTxt(0x10001001), L"登录已失效，请重新登录");
  // An id the package has no text for yields nullptr, not an empty string.
  EXPECT_EQ(res->GetTxt(0x10001002), nullptr);

  EXPECT_EQ(res->GetMTxtItems(1), 3);
  // An absent list counts as zero items.
  EXPECT_EQ(res->GetMTxtItems(2), 0);
  wchar_t item[512] = {};
  // The size argument is in bytes, here 512 wide characters, while the return value counts the
  // characters copied.
  EXPECT_EQ(res->GetMTxtItem(1, 2, item, sizeof item), 9);
  EXPECT_STREQ(item, L"127.0.0.1");
  // Returns what was written, not the buffer size: 4 characters hold 3 and a terminator.
  wchar_t small[4] = {};
  EXPECT_EQ(res->GetMTxtItem(1, 2, small, sizeof small), 3);
  EXPECT_STREQ(small, L"127");
  wchar_t none[16] = {};
  // An index past the last item and an unknown list both return 0 and leave the buffer as an empty
  // string.
  EXPECT_EQ(res->GetMTxtItem(1, 3, none, sizeof none), 0);
  EXPECT_EQ(res->GetMTxtItem(9, 0, none, sizeof none), 0);
  EXPECT_EQ(none[0], L'\0');
}

TEST_F(ResAssistTest, QueryTxtZeroesAndBounds) {
  ResAssist* res = ResAssist::GetInst();
  wchar_t buffer[260];
  std::wmemset(buffer, L'Z', 260);
  // The size is in bytes, so 260 characters pass as 520 on a platform where wchar_t is two bytes.
  long size = sizeof buffer;
  EXPECT_EQ(res->QueryTxt(0x60001001, buffer, &size), 1);
  EXPECT_STREQ(buffer, L"关闭");
  EXPECT_EQ(buffer[100], L'\0');  // zeroed beyond the text

  std::wmemset(buffer, L'Z', 260);
  size = 8;  // four characters: three and a terminator
  EXPECT_EQ(res->QueryTxt(0x10001001, buffer, &size), 1);
  EXPECT_STREQ(buffer, L"登录已");
  // The size is not rewritten to the length actually copied.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(buffer[4], L'Z');  // nothing written past the given size

  // Without a size nothing is zeroed, and nothing can be copied.
  std::wmemset(buffer, L'Z', 260);
  EXPECT_EQ(res->QueryTxt(0x60001001, buffer, nullptr), 0);
  EXPECT_EQ(buffer[0], L'Z');

  size = sizeof buffer;
  // An unknown id returns 0 but still zeroes the buffer up to the given size.
  EXPECT_EQ(res->QueryTxt(0x60009999, buffer, &size), 0);
  EXPECT_EQ(buffer[0], L'\0');
}

TEST_F(ResAssistTest, BitmapIsA32BitTopDownDibReadableWithGetBitmapBits) {
  ResAssist* res = ResAssist::GetInst();
  HBITMAP bitmap = static_cast<HBITMAP>(res->LoadRes(kBackground));
  ASSERT_NE(bitmap, nullptr);
  DIBSECTION dib{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section, so a full-size result proves the
  // handle is a DIB and not a device-dependent bitmap.
  ASSERT_EQ(GetObjectW(bitmap, sizeof dib, &dib), static_cast<int>(sizeof dib));
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(dib.dsBm.bmWidth, 6);
  EXPECT_EQ(dib.dsBm.bmHeight, 4);

  // The skin reads rows from the top with GetBitmapBits.
  std::vector<uint32_t> bits(6 * 4);
  // GetBitmapBits returns the number of bytes copied: 6 * 4 pixels * 4 bytes = 96.
  ASSERT_EQ(GetBitmapBits(bitmap, static_cast<LONG>(bits.size() * 4), bits.data()), static_cast<LONG>(bits.size() * 4));
  const respack::Bitmap expected = Sample();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(bits[y * 6 + x] & 0xFFFFFF, expected.At(x, y)) << x << "," << y;

  SIZE size{-1, -1};
  EXPECT_EQ(res->GetBmpSize(bitmap, size), 1);
  EXPECT_EQ(size.cx, 6);
  EXPECT_EQ(size.cy, 4);

  EXPECT_EQ(res->FreeRes(bitmap), 1);
  BITMAP gone;
  // After FreeRes the handle no longer names a GDI object, so GetObjectW returns 0.
  EXPECT_EQ(GetObjectW(bitmap, sizeof gone, &gone), 0);  // deleted
}

TEST_F(ResAssistTest, LoadResPassesTheTypeFromTheTopBits) {
  ResAssist* res = ResAssist::GetInst();
  // The component refuses a type other than id >> 28, so a load proves the type.
  HBITMAP high = static_cast<HBITMAP>(res->LoadRes(kHighId));
  ASSERT_NE(high, nullptr);
  res->FreeRes(high);
  void* handle = reinterpret_cast<void*>(1);
  // The handle is preset to 1 so the test can see the failed call reset it to null.
  EXPECT_LT(res->GetRes()->LoadResource(kHighId, 8, &handle), 0);  // unsigned shift: wrong
  EXPECT_EQ(handle, nullptr);
  // A text-only id loads no bitmap.
  EXPECT_EQ(res->LoadRes(0x10001001), nullptr);  // a text id without a bitmap
}

TEST_F(ResAssistTest, FreeResRefusesForeignHandles) {
  ResAssist* res = ResAssist::GetInst();
  HBITMAP mine = CreateBitmap(2, 2, 1, 32, nullptr);
  ASSERT_NE(mine, nullptr);
  // FreeRes reports 1 for a bitmap the package did not create, yet leaves it alive.
  EXPECT_EQ(res->FreeRes(mine), 1);
  BITMAP info;
  EXPECT_EQ(GetObjectW(mine, sizeof info, &info), static_cast<int>(sizeof info));  // still alive
  DeleteObject(mine);
  // The component itself answers a handle it did not hand out with a negative result.
  EXPECT_LT(res->GetRes()->FreeResource(mine), 0);
}

TEST_F(ResAssistTest, ResourceInfoPathAndSizeById) {
  ResAssist* res = ResAssist::GetInst();
  stResInfo info{};
  // With kind left 0 any family matches. Kind 3 in the result marks the bitmap, with its width and
  // height.
  EXPECT_EQ(res->QueryResById(kHighId, &info), 1);
  EXPECT_EQ(info.kind, 3);
  EXPECT_EQ(info.type, -8);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 2);
  info = stResInfo{};
  EXPECT_EQ(res->QueryResById(kBackground, &info), 1);
  EXPECT_EQ(info.kind, 1);  // any family: texts are looked up first
  info = stResInfo{};
  info.kind = 3;
  // Presetting kind restricts the lookup to that family, here the bitmap under the id that also
  // names a text.
  EXPECT_EQ(res->QueryResById(kBackground, &info), 1);
  EXPECT_EQ(info.kind, 3);  // asked for the bitmap of an id that also names a text
  EXPECT_EQ(info.width, 6);

  wchar_t* path = nullptr;
  long length = 0;
  // The path comes back with a length in characters, and the string is built from both rather than
  // relying on a terminator.
  EXPECT_EQ(res->QueryResPathById(1, &path, &length), 1);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::wstring(path, static_cast<size_t>(length)), testenv::PackagePath());

  SIZE size{-1, -1};
  EXPECT_EQ(res->GetBmpSizeById(kBackground, size), 1);
  EXPECT_EQ(size.cx, 6);
  EXPECT_EQ(size.cy, 4);
  size = {-1, -1};
  // The call still returns 1 when there is no bitmap, so the size stays at its preset values.
  EXPECT_EQ(res->GetBmpSizeById(0x10001001, size), 1);  // no such bitmap: untouched
  EXPECT_EQ(size.cx, -1);
}

// Dialogs call the slots through the interface pointer: check the table
// positions themselves, not the names.
TEST_F(ResAssistTest, SlotOrderOfTheInterface) {
  IResPackage* res = ResAssist::GetInst()->GetRes();
  ASSERT_NE(res, nullptr);
  // The first pointer-sized word of the object is its function table, and the indexes below count
  // from its start.
  void** table = *reinterpret_cast<void***>(res);
  using GetText = long(STDMETHODCALLTYPE*)(IResPackage*, long, wchar_t**);
  using Count = long(STDMETHODCALLTYPE*)(IResPackage*, long, long*);
  using Item = long(STDMETHODCALLTYPE*)(IResPackage*, long, long, wchar_t*, long);
  using Load = long(STDMETHODCALLTYPE*)(IResPackage*, long, long, void**);
  using Free = long(STDMETHODCALLTYPE*)(IResPackage*, void*);
  using BmpSize = long(STDMETHODCALLTYPE*)(IResPackage*, HBITMAP, long*, long*);
  wchar_t* text = nullptr;
  EXPECT_GE(reinterpret_cast<GetText>(table[4])(res, 0x60001001, &text), 0);
  EXPECT_STREQ(text, L"关闭");
  long count = 0;
  EXPECT_GE(reinterpret_cast<Count>(table[5])(res, 3, &count), 0);
  EXPECT_EQ(count, 2);
  wchar_t item[32] = {};
  // As with GetMTxtItem, the buffer size is passed in bytes.
  EXPECT_GE(reinterpret_cast<Item>(table[6])(res, 3, 1, item, sizeof item), 0);
  EXPECT_STREQ(item, L"登录成功");
  void* handle = nullptr;
  // Type 1 here is kBackground >> 28, because 0x10001003 >> 28 = 1.
  EXPECT_GE(reinterpret_cast<Load>(table[11])(res, kBackground, 1, &handle), 0);
  long w = 0, h = 0;
  EXPECT_GE(reinterpret_cast<BmpSize>(table[14])(res, static_cast<HBITMAP>(handle), &w, &h), 0);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  // The bitmap is freed only after slot 14 has read its size, because the handle must still be
  // valid then.
  EXPECT_GE(reinterpret_cast<Free>(table[12])(res, handle), 0);
}

TEST_F(ResAssistTest, ANewPackageIsReadAfterDestroy) {
  EXPECT_STREQ(ResAssist::GetInst()->GetTxt(0x60001001), L"关闭");
  // After Destroy, GetInst reads the package file again, so the file rewritten at 217 is what the
  // next lookup sees.
  ResAssist::Destroy();
  respack::PackageWriter w;
  w.SetText(0x60001001, "Close");
  ASSERT_TRUE(testenv::WritePackage(w));
  EXPECT_STREQ(ResAssist::GetInst()->GetTxt(0x60001001), L"Close");
}

// Without a usable package there is no component, and every operation gives
// its failure value instead of calling through a null pointer.
class BrokenPackageTest : public ::testing::TestWithParam<const char*> {
protected:
  void TearDown() override {
    ResAssist::Destroy();
    // This suite also exercises KerAssist, so its singleton is released here too.
    KerAssist::Destroy();
    CComponentMgr::Destroy();
    testenv::Remove(testenv::PackagePath());
  }
};

TEST_P(BrokenPackageTest, EveryOperationFailsCleanly) {
  const std::string kind = GetParam();
  const std::vector<uint8_t> good = SampleWriter().Serialize();
  std::vector<uint8_t> bad;
  if (kind == "empty") {
    // An empty vector still creates the file, with zero bytes.
    bad = {};
  } else if (kind == "truncated") {
    bad.assign(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  } else if (kind == "corrupted") {
    bad = good;
    // A single byte flipped near the end of the image changes the package checksum.
    bad[bad.size() - 3] ^= 0x5A;
  } else if (kind == "not a package") {
    // An INI-style text file stands beside the executable instead of a package.
    const std::string text = "[PubInfo]\r\nsrc=1\r\n";
    bad.assign(text.begin(), text.end());
  }
  // The "missing" case deletes the file instead of writing bytes.
  if (kind == "missing")
    testenv::Remove(testenv::PackagePath());
  else
    ASSERT_TRUE(testenv::WriteBytes(testenv::PackagePath(), bad));

  ResAssist* res = ResAssist::GetInst();
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->GetRes(), nullptr);
  EXPECT_EQ(res->GetTxt(0x10001001), nullptr);
  EXPECT_EQ(res->GetMTxtItems(1), 0);
  wchar_t buffer[64];
  std::wmemset(buffer, L'Z', 64);
  // Only the first character is cleared, so the check at 262 shows the call wrote nothing
  // non-empty into it.
  buffer[0] = L'\0';
  EXPECT_EQ(res->GetMTxtItem(1, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], L'\0');
  long size = sizeof buffer;
  std::wmemset(buffer, L'Z', 64);
  // Even without a component, QueryTxt with a size clears the buffer's first character.
  EXPECT_EQ(res->QueryTxt(0x10001001, buffer, &size), 0);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(res->LoadRes(kBackground), nullptr);
  // FreeRes and GetBmpSize report 1 with no component, while GetBmpSizeById leaves the size
  // untouched.
  EXPECT_EQ(res->FreeRes(nullptr), 1);
  SIZE s{-1, -1};
  EXPECT_EQ(res->GetBmpSize(nullptr, s), 1);
  EXPECT_EQ(res->GetBmpSizeById(kBackground, s), 1);
  EXPECT_EQ(s.cx, -1);
  stResInfo info{};
  EXPECT_EQ(res->QueryResById(kBackground, &info), 1);
  // The path and length are preset to non-empty values so the test sees both reset to null and 0.
  wchar_t* path = reinterpret_cast<wchar_t*>(1);
  long length = -1;
  EXPECT_EQ(res->QueryResPathById(1, &path, &length), 1);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(length, 0);

  KerAssist* ker = KerAssist::GetInst();
  // The kernel-data accessors also fail to zero or null: an empty block, app id 0, and version 0
  // with the second part 0.
  unsigned char* block = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(ker->GetKDB(&block), 0u);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(ker->GetAppId(), 0);
  int second = -1;
  EXPECT_EQ(ker->GetAppVer(second), 0);
  EXPECT_EQ(second, 0);
}

// Five file states are tested: absent, zero bytes, half an image, one damaged byte, and text that
// is not a package.
INSTANTIATE_TEST_SUITE_P(Packages, BrokenPackageTest,
                         ::testing::Values("missing", "empty", "truncated", "corrupted", "not a package"));
