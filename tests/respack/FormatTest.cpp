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
      {"major version 0", 4, 0x00000000, Status::BadVersion},
      {"major version 3", 4, 0x00000003, Status::BadVersion},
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

namespace {

// Kind of the directory record of bitmap `id`, or 0.
uint16_t BitmapKind(const std::vector<uint8_t>& image, int32_t id) {
  const uint32_t count = respack::GetU32(image.data() + offsetof(respack::FileHeader, entryCount));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = image.data() + sizeof(respack::FileHeader) + 16 * i;
    const uint16_t kind = respack::GetU16(rec + 4);
    if (static_cast<int32_t>(respack::GetU32(rec)) == id && (kind == 3 || kind == 5)) return kind;
  }
  return 0;
}

// The payload offset of the only entry of a one-bitmap package.
size_t OnlyPayload(const std::vector<uint8_t>& image) {
  return respack::GetU32(image.data() + sizeof(respack::FileHeader) + 8);
}

std::vector<uint8_t> WithPayload(const std::vector<uint8_t>& image, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(OnlyPayload(image)));
  out.insert(out.end(), payload.begin(), payload.end());
  respack::PutU32(out.data() + sizeof(respack::FileHeader) + 12, static_cast<uint32_t>(payload.size()));
  respack::PutU32(out.data() + offsetof(respack::FileHeader, fileSize), static_cast<uint32_t>(out.size()));
  FixChecksum(&out);
  return out;
}

void Put(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Runs of every length the packets know, literals up to their limit, runs
// that go on into the next row, and noise: each comes back pixel for pixel,
// flat art run-coded and noise raw (whichever is smaller).
TEST(PackageFormat, BitmapsComeBackPixelForPixelWhicheverWayTheyAreStored) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    uint32_t w, h;
    int colours;  // 0: noise
    uint16_t kind;
  } cases[] = {
      {"one pixel", 1, 1, 1, 3},     {"flat", 300, 200, 1, 5},
      {"two colours", 97, 31, 2, 5}, {"stripes of 129", 129, 7, 1, 5},
      {"noise", 64, 64, 0, 3},       {"few colours", 480, 320, 3, 5},
      {"long row", 16384, 1, 1, 5},  {"noise row of 128", 128, 1, 0, 3},
  };
  for (const Case& c : cases) {
    respack::Bitmap bmp(c.w, c.h, 0x00F1F1F1);
    for (uint32_t& px : bmp.pixels) {
      if (c.colours == 0) {
        px = rng();
      } else if (c.colours > 1 && rng() % 4 == 0) {
        px = 0xFF000000u | (rng() % c.colours);
      }
    }
    PackageWriter w;
    ASSERT_TRUE(w.SetBitmap(7, bmp)) << c.name;
    const std::vector<uint8_t> image = w.Serialize();
    EXPECT_EQ(BitmapKind(image, 7), c.kind) << c.name;
    Package p;
    ASSERT_EQ(p.Parse(image.data(), image.size()), Status::Ok) << c.name;
    ASSERT_NE(p.FindBitmap(7), nullptr) << c.name;
    EXPECT_EQ(p.FindBitmap(7)->width, c.w) << c.name;
    EXPECT_EQ(p.FindBitmap(7)->height, c.h) << c.name;
    EXPECT_TRUE(p.FindBitmap(7)->pixels == bmp.pixels) << c.name;
    EXPECT_EQ(p.VersionMajor(), 2);
  }
}

// Packets that do not fill the bitmap exactly, or do not end with the
// payload, make the package malformed; a size beyond what all bitmaps may
// decode to is refused before any pixel is allocated.
TEST(PackageFormat, RunCodedBitmapsMustFillThemselvesExactly) {
  PackageWriter w;
  ASSERT_TRUE(w.SetBitmap(1, respack::Bitmap(4, 2, 0x00ABCDEF)));
  const std::vector<uint8_t> image = w.Serialize();
  ASSERT_EQ(BitmapKind(image, 1), 5);
  auto payload = [](uint32_t width, uint32_t height, std::vector<uint8_t> packets) {
    std::vector<uint8_t> out;
    Put(&out, width);
    Put(&out, height);
    out.insert(out.end(), packets.begin(), packets.end());
    return out;
  };
  const std::vector<uint8_t> px = {1, 2, 3, 4};
  auto run = [&](int count) {
    std::vector<uint8_t> v = {static_cast<uint8_t>(126 + count)};
    v.insert(v.end(), px.begin(), px.end());
    return v;
  };
  auto literal = [&](int count) {
    std::vector<uint8_t> v = {static_cast<uint8_t>(count - 1)};
    for (int i = 0; i < count; ++i) v.insert(v.end(), px.begin(), px.end());
    return v;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
    Status expected;
  } cases[] = {
      {"exact: a run of 8", payload(4, 2, run(8)), Status::Ok},
      {"exact: literal 3 then run 5", payload(4, 2, cat(literal(3), run(5))), Status::Ok},
      {"short by one", payload(4, 2, run(7)), Status::BadEntry},
      {"a run past the end", payload(4, 2, run(9)), Status::BadEntry},
      {"a literal past the end", payload(4, 2, cat(run(6), literal(3))), Status::BadEntry},
      {"bytes after the last pixel", payload(4, 2, cat(run(8), {0})), Status::BadEntry},
      {"a literal cut short", payload(4, 2, {2, 1, 2, 3, 4, 5, 6, 7}), Status::BadEntry},
      {"a run without its pixel", payload(4, 2, {134}), Status::BadEntry},
      {"no packets", payload(4, 2, {}), Status::BadEntry},
      {"zero width", payload(0, 2, run(8)), Status::BadEntry},
      {"side over the limit", payload(respack::kMaxBitmapSide + 1, 1, run(8)), Status::BadEntry},
      // 16384 x 16384 pixels are 1 GiB: refused from eight bytes of packets.
      {"more pixels than bitmaps may hold", payload(16384, 16384, run(8)), Status::Inflated},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bad = WithPayload(image, c.payload);
    Package p;
    EXPECT_EQ(p.Parse(bad.data(), bad.size()), c.expected) << c.name;
    if (c.expected != Status::Ok) {
      EXPECT_EQ(p.FindBitmap(1), nullptr) << c.name;
    }
  }
}

// Bitmaps of small, valid run-coded files may decode to many times the
// file, up to a fixed ceiling for all of them together.
TEST(PackageFormat, AllBitmapsTogetherStayUnderTheirCeiling) {
  PackageWriter fits, over;
  const uint32_t side = 2048;  // 16 MiB of pixels each
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(fits.SetBitmap(id, respack::Bitmap(side, side, 0x00112233u + id)));
  for (int id = 1; id <= 5; ++id) ASSERT_TRUE(over.SetBitmap(id, respack::Bitmap(side, side, 0x00112233u + id)));
  const std::vector<uint8_t> a = fits.Serialize(), b = over.Serialize();
  EXPECT_LT(a.size(), 1024u * 1024) << "flat colour is run-coded";
  Package p;
  EXPECT_EQ(p.Parse(a.data(), a.size()), Status::Ok);
  EXPECT_EQ(p.Bitmaps().size(), 4u);
  EXPECT_EQ(p.Parse(b.data(), b.size()), Status::Inflated);
  EXPECT_TRUE(p.Bitmaps().empty());
}

// Files of the first version (raw bitmaps only) are still read; a run-coded
// entry in such a file is a kind that version did not have, and skipped.
TEST(PackageFormat, FilesOfTheFirstVersionAreStillRead) {
  PackageWriter w;
  respack::Bitmap noise(8, 8, 0);
  for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = static_cast<uint32_t>(i * 2654435761u);
  ASSERT_TRUE(w.SetBitmap(1, noise));
  ASSERT_TRUE(w.SetBitmap(2, respack::Bitmap(8, 8, 0x00FF00FF)));
  ASSERT_TRUE(w.SetText(3, "text"));
  std::vector<uint8_t> image = w.Serialize();
  ASSERT_EQ(BitmapKind(image, 1), 3);
  ASSERT_EQ(BitmapKind(image, 2), 5);
  respack::PutU16(image.data() + offsetof(respack::FileHeader, versionMajor), 1);
  FixChecksum(&image);
  Package p;
  ASSERT_EQ(p.Parse(image.data(), image.size()), Status::Ok);
  EXPECT_EQ(p.VersionMajor(), 1);
  ASSERT_NE(p.FindBitmap(1), nullptr);
  EXPECT_TRUE(p.FindBitmap(1)->pixels == noise.pixels);
  EXPECT_EQ(p.FindBitmap(2), nullptr);
  EXPECT_EQ(*p.Text(3), u"text");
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
