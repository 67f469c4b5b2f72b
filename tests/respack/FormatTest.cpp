// Reader and writer of resource packages: round trips, refusal of malformed
// and hostile images, and sweeps over every truncation and random damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "respack/Crc32.h"
#include "respack/Format.h"
#include "respack/Package.h"
#include "respack/PackageWriter.h"

using respack::Package;
using respack::PackageWriter;
using respack::Status;

namespace {

PackageWriter SampleWriter() {
  PackageWriter w;
  EXPECT_TRUE(w.SetText(0x10001001, "登录已失效，请重新登录"));
  EXPECT_TRUE(w.SetText(0x70001003, u"用户登录"));
  EXPECT_TRUE(w.SetText(0x60001001, "\xF0\x9F\x98\x80 surrogate pair"));
  EXPECT_TRUE(w.SetText(static_cast<int32_t>(0x80000001), "negative id"));
  EXPECT_TRUE(w.SetMultiText(1, {"17995", "1", "127.0.0.1"}));
  EXPECT_TRUE(w.SetMultiText(3, {"", "登录成功"}));
  EXPECT_TRUE(w.SetMultiText(9, {}));
  respack::Bitmap bmp(5, 3, respack::kMagenta);
  bmp.At(4, 2) = 0x00123456;
  EXPECT_TRUE(w.SetBitmap(0x10001001, bmp));  // same id as a text: separate family
  w.SetKernelData(7, 2, 3, 4, 5);
  return w;
}

void FixChecksum(std::vector<uint8_t>* image) {
  respack::PutU32(image->data() + respack::kChecksumOffset, respack::PackageChecksum(image->data(), image->size()));
}

// Reads every resource of a parsed package, so that a sanitizer sees any
// value that points outside what the reader owns.
size_t TouchAll(const Package& p) {
  size_t sum = 0;
  for (const auto& [id, t] : p.Texts()) sum += t.size() + static_cast<uint32_t>(id);
  for (const auto& [id, items] : p.MultiTexts())
    for (const auto& item : items) sum += item.size();
  for (const auto& [id, b] : p.Bitmaps()) {
    EXPECT_EQ(b.pixels.size(), static_cast<size_t>(b.width) * b.height);
    for (uint32_t px : b.pixels) sum += px & 1;
  }
  for (uint8_t byte : p.KernelBlock()) sum += byte;
  return sum;
}

}  // namespace

TEST(PackageFormat, RoundTripKeepsEveryResource) {
  const std::vector<uint8_t> image = SampleWriter().Serialize();
  Package p;
  ASSERT_EQ(p.Parse(image.data(), image.size()), Status::Ok);
  ASSERT_NE(p.Text(0x10001001), nullptr);
  EXPECT_EQ(*p.Text(0x10001001), u"登录已失效，请重新登录");
  EXPECT_EQ(*p.Text(0x60001001), u"\U0001F600 surrogate pair");
  EXPECT_EQ(*p.Text(static_cast<int32_t>(0x80000001)), u"negative id");
  EXPECT_EQ(p.Text(0x10001002), nullptr);
  ASSERT_NE(p.MultiText(1), nullptr);
  EXPECT_EQ(*p.MultiText(1), (std::vector<std::u16string>{u"17995", u"1", u"127.0.0.1"}));
  EXPECT_EQ(*p.MultiText(3), (std::vector<std::u16string>{u"", u"登录成功"}));
  ASSERT_NE(p.MultiText(9), nullptr);
  EXPECT_TRUE(p.MultiText(9)->empty());
  const respack::Bitmap* b = p.FindBitmap(0x10001001);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 5u);
  EXPECT_EQ(b->height, 3u);
  EXPECT_EQ(b->At(0, 0), respack::kMagenta);
  EXPECT_EQ(b->At(4, 2), 0x00123456u);
  ASSERT_TRUE(p.HasKernelBlock());
  const std::vector<uint8_t> kernel = p.KernelBlock();
  ASSERT_EQ(kernel.size(), 28u);
  const int32_t expected[7] = {1, 7, 2, 3, 0, 4, 5};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<int32_t>(respack::GetU32(kernel.data() + 4 * i)), expected[i]) << i;
}

TEST(PackageFormat, SettingAnIdAgainReplacesIt) {
  PackageWriter w;
  ASSERT_TRUE(w.SetText(5, "first"));
  ASSERT_TRUE(w.SetText(5, "second"));
  const auto image = w.Serialize();
  Package p;
  ASSERT_EQ(p.Parse(image.data(), image.size()), Status::Ok);
  EXPECT_EQ(p.Texts().size(), 1u);
  EXPECT_EQ(*p.Text(5), u"second");
}

TEST(PackageFormat, WriterRefusesWhatTheFormatCannotHold) {
  PackageWriter w;
  EXPECT_FALSE(w.SetText(1, std::string("\xC0\xAF", 2)));  // overlong
  EXPECT_FALSE(w.SetText(1, std::string("a\0b", 3)));      // NUL inside
  EXPECT_FALSE(w.SetMultiText(1, {"ok", std::string("\xFF")}));
  const uint32_t px = 0;
  EXPECT_FALSE(w.SetBitmap(1, 0, 1, &px));
  EXPECT_FALSE(w.SetBitmap(1, 1, 1, nullptr));
  EXPECT_FALSE(w.SetBitmap(1, respack::kMaxBitmapSide + 1, 1, &px));
  EXPECT_FALSE(w.SetKernelBlock({}));
  const auto image = w.Serialize();
  Package p;
  ASSERT_EQ(p.Parse(image.data(), image.size()), Status::Ok);
  EXPECT_TRUE(p.Texts().empty());
  EXPECT_TRUE(p.MultiTexts().empty());
  EXPECT_TRUE(p.Bitmaps().empty());
  EXPECT_FALSE(p.HasKernelBlock());
}

TEST(PackageFormat, WriteAndLoadFile) {
  const std::string path = "roundtrip.dat";
  ASSERT_TRUE(SampleWriter().Write(path));
  Package p;
  ASSERT_EQ(p.LoadFile(path), Status::Ok);
  EXPECT_EQ(*p.MultiText(1), (std::vector<std::u16string>{u"17995", u"1", u"127.0.0.1"}));
  std::remove(path.c_str());
  EXPECT_EQ(p.LoadFile(path), Status::IoError);
  EXPECT_TRUE(p.Texts().empty());
}

TEST(PackageFormat, EveryTruncationIsRefused) {
  const std::vector<uint8_t> image = SampleWriter().Serialize();
  for (size_t n = 0; n < image.size(); ++n) {
    // A fresh copy of exactly n bytes, so the sanitizer knows the real bound.
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(n));
    Package p;
    const Status s = p.Parse(cut.empty() ? nullptr : cut.data(), cut.size());
    ASSERT_NE(s, Status::Ok) << "length " << n;
    EXPECT_TRUE(p.Texts().empty() && p.Bitmaps().empty() && !p.HasKernelBlock());
  }
}

TEST(PackageFormat, RandomDamageIsDetectedByTheChecksum) {
  const std::vector<uint8_t> image = SampleWriter().Serialize();
  std::mt19937 rng(20240305);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bad = image;
    const size_t at = rng() % bad.size();
    bad[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    Package p;
    const Status s = p.Parse(bad.data(), bad.size());
    ASSERT_NE(s, Status::Ok) << "byte " << at;
  }
}

// Damage with a recomputed checksum exercises every structural check: the
// reader must either refuse the image or hand out only values it owns.
TEST(PackageFormat, HostileImagesWithValidChecksumNeverReadOutOfBounds) {
  const std::vector<uint8_t> image = SampleWriter().Serialize();
  std::mt19937 rng(77);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bad = image;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Most damage goes to the header and directory, where lengths live.
      const size_t span = (rng() % 2) ? std::min<size_t>(bad.size(), 32 + 16 * 8) : bad.size();
      bad[rng() % span] = static_cast<uint8_t>(rng());
    }
    FixChecksum(&bad);
    Package p;
    if (p.Parse(bad.data(), bad.size()) == Status::Ok) {
      ++accepted;
      TouchAll(p);
    }
  }
  EXPECT_GT(accepted, 0);  // damage inside payloads still yields valid packages
}

struct HostileCase {
  const char* name;
  size_t offset;  // where to write value
  uint32_t value;
  Status expected;
};

TEST(PackageFormat, HostileHeaderAndDirectoryFields) {
  PackageWriter w;
  ASSERT_TRUE(w.SetMultiText(1, {"a", "b"}));
  ASSERT_TRUE(w.SetText(2, "text"));
  const std::vector<uint8_t> image = w.Serialize();
  // Directory: text 2 first, then multi-text 1 (the writer's order).
  const size_t dir0 = sizeof(respack::FileHeader);
  const size_t dir1 = dir0 + sizeof(respack::DirEntry);
  const size_t multi = respack::GetU32(image.data() + dir1 + 8);
  const HostileCase cases[] = {
      {"major version 2", 4, 0x00000002, Status::BadVersion},
      {"header size 8", 8, 8, Status::BadHeader},
      {"header size past end", 12 - 4, 0xFFFFFFF0u, Status::BadHeader},
      {"file size larger", 12, static_cast<uint32_t>(image.size() + 4), Status::Truncated},
      {"file size smaller", 12, static_cast<uint32_t>(image.size() - 4), Status::BadHeader},
      {"directory past end", 20, 0xFFFFFFF0u, Status::BadDirectory},
      {"directory inside header", 20, 4, Status::BadDirectory},
      {"huge entry count", 24, 0x7FFFFFFFu, Status::BadDirectory},
      {"entry count over the limit", 24, respack::kMaxEntries + 1, Status::BadDirectory},
      {"entry offset wraps", dir1 + 8, 0xFFFFFFF0u, Status::BadEntry},
      {"entry size wraps", dir0 + 12, 0xFFFFFFF8u, Status::BadEntry},
      {"entry inside header", dir0 + 8, 0, Status::BadEntry},
      {"item count huge", multi, 0x40000000u, Status::BadEntry},
      {"item length huge", multi + 4, 0x7FFFFFFFu, Status::BadEntry},
      {"item count short leaves bytes", multi, 1, Status::BadEntry},
      {"odd text length", dir0 + 12, 7, Status::BadEntry},
  };
  for (const HostileCase& c : cases) {
    std::vector<uint8_t> bad = image;
    respack::PutU32(bad.data() + c.offset, c.value);
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), c.expected) << c.name;
  }
}

TEST(PackageFormat, DuplicatesAndKernelRules) {
  PackageWriter w;
  ASSERT_TRUE(w.SetText(2, "one"));
  ASSERT_TRUE(w.SetText(3, "two"));
  w.SetKernelData(1, 1, 1, 1, 0);
  const std::vector<uint8_t> image = w.Serialize();
  const size_t dir = sizeof(respack::FileHeader);
  {
    std::vector<uint8_t> bad = image;
    respack::PutU32(bad.data() + dir + 16, 2);  // second text takes the first one's id
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::DuplicateEntry);
  }
  {
    std::vector<uint8_t> bad = image;
    respack::PutU32(bad.data() + dir + 32, 5);  // kernel block under id 5
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::BadEntry);
  }
  {
    std::vector<uint8_t> bad = image;
    respack::PutU16(bad.data() + dir + 16 + 4, 4);  // text 3 relabelled kernel data
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::BadEntry);
  }
}

TEST(PackageFormat, NewerMinorVersionAndUnknownKindsAreSkipped) {
  PackageWriter w;
  ASSERT_TRUE(w.SetText(2, "kept"));
  ASSERT_TRUE(w.SetText(3, "unknown kind"));
  std::vector<uint8_t> image = w.Serialize();
  respack::PutU16(image.data() + 6, 3);                                      // minor 3
  respack::PutU16(image.data() + sizeof(respack::FileHeader) + 16 + 4, 99);  // kind 99
  FixChecksum(&image);
  Package p;
  ASSERT_EQ(p.Parse(image.data(), image.size()), Status::Ok);
  EXPECT_EQ(p.VersionMinor(), 3);
  EXPECT_EQ(*p.Text(2), u"kept");
  EXPECT_EQ(p.Text(3), nullptr);
}

TEST(PackageFormat, BitmapSizesMustMatchTheirPixels) {
  PackageWriter w;
  respack::Bitmap bmp(4, 4, 0);
  ASSERT_TRUE(w.SetBitmap(1, bmp));
  const std::vector<uint8_t> image = w.Serialize();
  const size_t payload = respack::GetU32(image.data() + sizeof(respack::FileHeader) + 8);
  const struct { uint32_t w, h; } sizes[] = {{0, 4}, {4, 0}, {5, 4}, {65536, 65536}, {0x40000000u, 4}, {16385, 1}};
  for (const auto& s : sizes) {
    std::vector<uint8_t> bad = image;
    respack::PutU32(bad.data() + payload, s.w);
    respack::PutU32(bad.data() + payload + 4, s.h);
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::BadEntry) << s.w << "x" << s.h;
  }
}

// Entries that share payload bytes (with each other or with the directory)
// are how a small file asks for much memory: the package is refused.
TEST(PackageFormat, OverlappingPayloadsAreRefused) {
  PackageWriter w;
  ASSERT_TRUE(w.SetMultiText(1, std::vector<std::string>(10000, "")));  // 40 KB of empty items
  for (int id = 2; id < 52; ++id) ASSERT_TRUE(w.SetText(id, "x"));
  const std::vector<uint8_t> image = w.Serialize();
  const size_t dir = sizeof(respack::FileHeader);
  const uint32_t count = respack::GetU32(image.data() + offsetof(respack::FileHeader, entryCount));
  size_t multi = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (respack::GetU16(image.data() + dir + 16 * i + 4) == 2) multi = dir + 16 * i;
  }
  ASSERT_NE(multi, 0u);
  {
    // Every text becomes another multi-text over the same 40 KB: decoded,
    // fifty copies of ten thousand strings.
    std::vector<uint8_t> bad = image;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* rec = bad.data() + dir + 16 * i;
      if (rec == bad.data() + multi) continue;
      respack::PutU16(rec + 4, 2);
      respack::PutU32(rec + 8, respack::GetU32(image.data() + multi + 8));
      respack::PutU32(rec + 12, respack::GetU32(image.data() + multi + 12));
    }
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::Overlapping);
    EXPECT_EQ(p.MultiText(1), nullptr);
  }
  {
    // A text whose payload starts inside the one before it.
    std::vector<uint8_t> bad = image;
    const size_t second = multi == dir ? dir + 16 : dir;
    respack::PutU32(bad.data() + second + 8, respack::GetU32(image.data() + multi + 8) + 8);
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::Overlapping);
  }
  {
    // A payload over the directory itself.
    std::vector<uint8_t> bad = image;
    const size_t text = multi == dir ? dir + 16 : dir;
    respack::PutU32(bad.data() + text + 8, static_cast<uint32_t>(dir + 16));
    respack::PutU32(bad.data() + text + 12, 2);
    FixChecksum(&bad);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), Status::Overlapping);
  }
  Package p;
  EXPECT_EQ(p.Parse(image.data(), image.size()), Status::Ok) << "the writer's own layout";
}

// Without overlaps a file can still decode to far more than it holds:
// empty items cost 4 bytes in the file and a whole string each in memory.
TEST(PackageFormat, PackagesOutOfProportionToTheirFileAreRefused) {
  PackageWriter w;
  ASSERT_TRUE(w.SetMultiText(1, std::vector<std::string>(300000, "")));
  const std::vector<uint8_t> image = w.Serialize();
  Package p;
  EXPECT_EQ(p.Parse(image.data(), image.size()), Status::Inflated);
  EXPECT_EQ(p.MultiText(1), nullptr);
  // The same count of real items is in proportion.
  PackageWriter fair;
  ASSERT_TRUE(fair.SetMultiText(1, std::vector<std::string>(300000, "127.0.0.1")));
  const std::vector<uint8_t> fairImage = fair.Serialize();
  EXPECT_EQ(p.Parse(fairImage.data(), fairImage.size()), Status::Ok);
  EXPECT_EQ(p.MultiText(1)->size(), 300000u);
}

TEST(PackageFormat, NotAPackage) {
  const std::string junk = "This is plainly not a resource package, just some text.";
  Package p;
  EXPECT_EQ(p.Parse(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), Status::BadMagic);
  EXPECT_EQ(p.Parse(nullptr, 0), Status::Truncated);
  std::vector<uint8_t> huge(respack::kMaxFileSize + 1, 0);
  EXPECT_EQ(p.Parse(huge.data(), huge.size()), Status::TooLarge);
}
