/*
 * Reads a package image in two passes. The first pass works on raw bytes: header, checksum,
 * directory bounds, the bounds of each payload, and that no two payloads overlap. The second pass
 * decodes each entry by kind into a local Package, which replaces *this only when every entry has
 * succeeded. Cursor gives each decoder a bounded view of one payload, Budget caps the total
 * decoded size in proportion to the file, and a separate counter caps bitmap pixels. Parse and
 * LoadFile clear the object first and turn bad_alloc into NoMemory.
 */
#include "respack/Package.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "respack/Crc32.h"
#include "respack/Format.h"

namespace respack {
namespace {

// A bounded view of one payload: every read checks what is left.
class Cursor {
public:
  Cursor(const uint8_t* p, size_t n) : m_p(p), m_left(n) {}
  // Reads and advances only when 4 bytes remain; a failed read leaves the cursor where it was.
  bool U32(uint32_t* v) {
    if (m_left < 4) return false;
    *v = GetU32(m_p);
    Skip(4);
    return true;
  }
  bool Units(size_t count, std::u16string* out) {
    // count is compared with m_left / 2, not 2 * count with m_left, so a huge count cannot
    // overflow. After a NUL, out holds a partial text, which the callers discard along with the
    // whole package.
    if (count > m_left / 2) return false;
    out->resize(count);
    for (size_t i = 0; i < count; ++i) {
      const char16_t u = static_cast<char16_t>(GetU16(m_p + 2 * i));
      if (u == 0) return false;  // texts carry no NUL: callers get them terminated
      (*out)[i] = u;
    }
    Skip(2 * count);
    return true;
  }
  size_t Left() const { return m_left; }
  const uint8_t* Here() const { return m_p; }

private:
  void Skip(size_t n) { m_p += n, m_left -= n; }
  const uint8_t* m_p;
  size_t m_left;
};

// What the package may still decode to, counted before anything is
// allocated for it.
class Budget {
public:
  // A 1000-byte file may decode to 4 * 1000 + 1048576 bytes.
  explicit Budget(size_t fileSize) : m_left(static_cast<uint64_t>(fileSize) * kMaxDecodedRatio + kDecodedAllowance) {}
  bool Take(uint64_t bytes) {
    if (bytes > m_left) return false;
    m_left -= bytes;
    return true;
  }

private:
  uint64_t m_left;
};

// A text of 10 units costs 32 + 20 = 52 bytes.
uint64_t TextCost(uint64_t units) { return kDecodedTextOverhead + 2 * units; }

// The cursor is taken by value and read to its end. An odd byte count cannot be whole units, and
// an empty payload gives an empty text.
bool ParseText(Cursor c, std::u16string* out) {
  if (c.Left() % 2 != 0) return false;
  return c.Units(c.Left() / 2, out);
}

// Items are counted in the budget before the list is made: a file of empty
// items (4 bytes each) would otherwise ask for many times its size.
bool ParseMultiText(Cursor c, std::vector<std::u16string>* out, Budget* budget, bool* inflated) {
  uint32_t count;
  // A count of 10 needs at least 40 bytes left for the unit counts alone.
  if (!c.U32(&count) || count > c.Left() / 4) return false;  // each item needs 4 bytes
  // The charge is the per-item overhead plus every remaining byte, an upper bound on the unit
  // bytes the items can decode to. inflated tells the caller which status to return.
  if (!budget->Take(static_cast<uint64_t>(count) * kDecodedTextOverhead + c.Left())) {
    *inflated = true;
    return false;
  }
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t units;
    if (!c.U32(&units) || !c.Units(units, &(*out)[i])) return false;
  }
  // Bytes left after the last item make the entry malformed.
  return c.Left() == 0;
}

// Width and height of a bitmap payload, each within the side limit.
bool BitmapSize(Cursor* c, uint32_t* w, uint32_t* h) {
  if (!c->U32(w) || !c->U32(h)) return false;
  return *w != 0 && *h != 0 && *w <= kMaxBitmapSide && *h <= kMaxBitmapSide;
}

bool ParseBitmap(Cursor c, Bitmap* out) {
  uint32_t w, h;
  if (!BitmapSize(&c, &w, &h)) return false;
  const uint64_t bytes = static_cast<uint64_t>(w) * h * 4;
  // The pixel bytes must match exactly: a 2x3 bitmap needs 24 bytes after its 8-byte size.
  if (bytes != c.Left()) return false;
  out->width = w;
  out->height = h;
  out->pixels.resize(static_cast<size_t>(w) * h);
  const uint8_t* p = c.Here();
  for (size_t i = 0; i < out->pixels.size(); ++i) out->pixels[i] = GetU32(p + 4 * i);
  return true;
}

// The packets must fill the bitmap exactly and end with the payload; the size
// is checked against the bitmap budget before the pixels are allocated.
bool ParseRunBitmap(Cursor c, Bitmap* out, uint64_t* bitmapBudget, bool* inflated) {
  uint32_t w, h;
  if (!BitmapSize(&c, &w, &h)) return false;
  const uint64_t bytes = static_cast<uint64_t>(w) * h * 4;
  // Charged by decoded size rather than payload size, because runs expand: a 5-byte packet can
  // stand for 129 pixels.
  if (bytes > *bitmapBudget) {
    *inflated = true;
    return false;
  }
  *bitmapBudget -= bytes;
  const size_t total = static_cast<size_t>(w) * h;
  std::vector<uint32_t> pixels(total);
  const uint8_t* p = c.Here();
  size_t left = c.Left();
  size_t filled = 0;
  while (filled < total) {
    // The smallest packet is a header byte plus one 4-byte pixel, so fewer than 5 bytes with
    // pixels still missing means truncation.
    if (left < 5) return false;  // every packet holds a header and a pixel
    const uint8_t n = *p++;
    --left;
    // n = 0 gives 1 literal pixel and n = 127 gives 128.
    if (n < kRunPacket) {
      const size_t count = static_cast<size_t>(n) + 1;
      if (count > total - filled || left < 4 * count) return false;
      for (size_t i = 0; i < count; ++i) pixels[filled++] = GetU32(p + 4 * i);
      p += 4 * count;
      left -= 4 * count;
    } else {
      // n = 128 gives 2 repeats and n = 255 gives 129. Pixels are one flat array, so a run crosses
      // row ends freely.
      const size_t count = static_cast<size_t>(n) - kRunPacket + 2;
      if (count > total - filled) return false;
      std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(filled), count, GetU32(p));
      filled += count;
      p += 4;
      left -= 4;
    }
  }
  if (left != 0) return false;
  // out is written only once the whole payload has decoded.
  out->width = w;
  out->height = h;
  out->pixels = std::move(pixels);
  return true;
}

// No two payloads share a byte, nor does a payload share one with the
// directory: a writer lays each out once, and entries that point at the same
// bytes are how a small file asks for much memory.
bool PayloadsApart(const uint8_t* data, uint32_t dirOffset, uint32_t count) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [begin, end)
  ranges.reserve(static_cast<size_t>(count) + 1);
  // The caller checked count and dirOffset against the file before this call, so count * 16 and
  // its end do not wrap.
  if (count > 0) ranges.emplace_back(dirOffset, dirOffset + count * static_cast<uint32_t>(sizeof(DirEntry)));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = data + dirOffset + static_cast<size_t>(i) * sizeof(DirEntry);
    const uint32_t offset = GetU32(rec + offsetof(DirEntry, offset));
    const uint32_t length = GetU32(rec + offsetof(DirEntry, size));
    // Empty payloads occupy no bytes, so any number of them may share an offset.
    if (length > 0) ranges.emplace_back(offset, offset + length);  // bounds were checked
  }
  // After sorting by start, any overlap shows between neighbours: [40, 60) followed by [50, 70)
  // fails because 50 < 60.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) return false;
  }
  return true;
}

}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::IoError:
      return "cannot read the file";
    case Status::TooLarge:
      return "file too large";
    case Status::Truncated:
      return "file truncated";
    case Status::BadMagic:
      return "not a resource package";
    case Status::BadVersion:
      return "unsupported package version";
    case Status::BadHeader:
      return "malformed header";
    case Status::BadChecksum:
      return "checksum mismatch (file corrupted)";
    case Status::BadDirectory:
      return "malformed directory";
    case Status::BadEntry:
      return "malformed entry";
    case Status::DuplicateEntry:
      return "duplicate entry";
    case Status::Overlapping:
      return "entries overlap (malformed package)";
    case Status::Inflated:
      return "decodes to far more than the file holds (malformed package)";
    case Status::NoMemory:
      return "not enough memory to read the package";
  }
  // Reached only for a value outside the enumerators listed.
  return "unknown error";
}

void Package::Clear() {
  m_major = 0;
  m_minor = 0;
  m_texts.clear();
  m_multi.clear();
  m_bitmaps.clear();
  m_kernel.clear();
  m_hasKernel = false;
}

Status Package::Parse(const uint8_t* data, size_t size) {
  // Clearing first means any failure status leaves the reader empty.
  Clear();
  try {
    return ParseChecked(data, size);
  } catch (const std::bad_alloc&) {
    // Leaves the reader empty whatever had been assigned before the exception.
    Clear();
    return Status::NoMemory;
  }
}

Status Package::ParseChecked(const uint8_t* data, size_t size) {
  if (size > kMaxFileSize) return Status::TooLarge;
  if (data == nullptr || size < sizeof(FileHeader)) return Status::Truncated;
  if (data[0] != kMagic[0] || data[1] != kMagic[1] || data[2] != kMagic[2] || data[3] != kMagic[3])
    return Status::BadMagic;
  const uint16_t major = GetU16(data + offsetof(FileHeader, versionMajor));
  if (major < kOldestVersionMajor || major > kVersionMajor) return Status::BadVersion;
  const uint16_t minor = GetU16(data + offsetof(FileHeader, versionMinor));
  const uint32_t headerSize = GetU32(data + offsetof(FileHeader, headerSize));
  const uint32_t fileSize = GetU32(data + offsetof(FileHeader, fileSize));
  const uint32_t checksum = GetU32(data + offsetof(FileHeader, checksum));
  const uint32_t dirOffset = GetU32(data + offsetof(FileHeader, dirOffset));
  const uint32_t count = GetU32(data + offsetof(FileHeader, entryCount));
  // A file shorter than its recorded size is reported as truncated; a longer one, with trailing
  // bytes, as a bad header.
  if (fileSize > size) return Status::Truncated;
  if (fileSize != size || headerSize < sizeof(FileHeader) || headerSize > fileSize) return Status::BadHeader;
  // The checksum covers the exact image and is checked before any directory record is trusted.
  if (PackageChecksum(data, size) != checksum) return Status::BadChecksum;
  if (count > kMaxEntries || dirOffset < headerSize ||
      static_cast<uint64_t>(dirOffset) + static_cast<uint64_t>(count) * sizeof(DirEntry) > fileSize)
    return Status::BadDirectory;

  // Every record's bounds are checked before PayloadsApart relies on them and before any payload
  // is decoded.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = data + dirOffset + static_cast<size_t>(i) * sizeof(DirEntry);
    const uint32_t offset = GetU32(rec + offsetof(DirEntry, offset));
    const uint32_t length = GetU32(rec + offsetof(DirEntry, size));
    if (offset < headerSize || static_cast<uint64_t>(offset) + length > fileSize) return Status::BadEntry;
  }
  if (!PayloadsApart(data, dirOffset, count)) return Status::Overlapping;

  // Decoding into a local keeps *this empty until every entry has passed.
  Package parsed;
  parsed.m_major = major;
  parsed.m_minor = minor;
  Budget budget(size);
  // This ceiling is shared by all bitmaps of both kinds, unlike budget, which scales with the
  // file.
  uint64_t bitmapBudget = kMaxDecodedBitmapBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = data + dirOffset + static_cast<size_t>(i) * sizeof(DirEntry);
    const int32_t id = static_cast<int32_t>(GetU32(rec + offsetof(DirEntry, id)));
    const uint16_t kind = GetU16(rec + offsetof(DirEntry, kind));
    const uint32_t offset = GetU32(rec + offsetof(DirEntry, offset));
    const uint32_t length = GetU32(rec + offsetof(DirEntry, size));
    const Cursor payload(data + offset, length);
    switch (static_cast<Kind>(kind)) {
      case Kind::Text: {
        // Charged before the text is built, for length / 2 units.
        if (!budget.Take(TextCost(length / 2))) return Status::Inflated;
        std::u16string text;
        if (!ParseText(payload, &text)) return Status::BadEntry;
        // Bitmap and RunBitmap entries share m_bitmaps, so an id used once by each kind is also a
        // duplicate; texts and multi-texts keep separate maps.
        if (!parsed.m_texts.emplace(id, std::move(text)).second) return Status::DuplicateEntry;
        break;
      }
      case Kind::MultiText: {
        std::vector<std::u16string> items;
        bool inflated = false;
        if (!ParseMultiText(payload, &items, &budget, &inflated)) return inflated ? Status::Inflated : Status::BadEntry;
        if (!parsed.m_multi.emplace(id, std::move(items)).second) return Status::DuplicateEntry;
        break;
      }
      case Kind::Bitmap: {
        // A raw bitmap decodes to about its payload size, so its length is charged to both
        // budgets.
        if (!budget.Take(length) || length > bitmapBudget) return Status::Inflated;
        bitmapBudget -= length;
        Bitmap bitmap;
        if (!ParseBitmap(payload, &bitmap)) return Status::BadEntry;
        if (!parsed.m_bitmaps.emplace(id, std::move(bitmap)).second) return Status::DuplicateEntry;
        break;
      }
      case Kind::RunBitmap: {
        // The entry is neither decoded nor charged to any budget.
        if (major < 2) break;  // not a kind of version 1: skipped as an unknown one
        // The general budget takes the payload length here; the bitmap ceiling takes the decoded
        // size inside ParseRunBitmap.
        if (!budget.Take(length)) return Status::Inflated;
        Bitmap bitmap;
        bool inflated = false;
        if (!ParseRunBitmap(payload, &bitmap, &bitmapBudget, &inflated))
          return inflated ? Status::Inflated : Status::BadEntry;
        if (!parsed.m_bitmaps.emplace(id, std::move(bitmap)).second) return Status::DuplicateEntry;
        break;
      }
      case Kind::KernelData:
        // The block is copied as raw bytes, with no interpretation here.
        if (id != 0 || length == 0 || length > kMaxKernelBlock) return Status::BadEntry;
        if (parsed.m_hasKernel) return Status::DuplicateEntry;
        parsed.m_kernel.assign(data + offset, data + offset + length);
        parsed.m_hasKernel = true;
        break;
      default:
        break;  // a kind from a newer minor version: not for this reader
    }
  }
  *this = std::move(parsed);
  return Status::Ok;
}

// Same contract as Parse: cleared first, and bad_alloc becomes NoMemory.
Status Package::LoadFile(const std::string& path) {
  Clear();
  try {
    return LoadChecked(path);
  } catch (const std::bad_alloc&) {
    Clear();
    return Status::NoMemory;
  }
}

Status Package::LoadChecked(const std::string& path) {
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Status::IoError;
  std::vector<uint8_t> image;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    // A file over the limit is refused without reading it to the end.
    if (image.size() + n > kMaxFileSize) return Status::TooLarge;
    image.insert(image.end(), chunk, chunk + n);
  }
  if (std::ferror(file.get())) return Status::IoError;
  // Parse clears and catches on its own, so this status passes through unchanged.
  return Parse(image.data(), image.size());
}

// The returned pointer points into the map and stays valid until the package is cleared or parsed
// again.
const std::u16string* Package::Text(int32_t id) const {
  auto it = m_texts.find(id);
  return it == m_texts.end() ? nullptr : &it->second;
}

const std::vector<std::u16string>* Package::MultiText(int32_t id) const {
  auto it = m_multi.find(id);
  return it == m_multi.end() ? nullptr : &it->second;
}

const Bitmap* Package::FindBitmap(int32_t id) const {
  auto it = m_bitmaps.find(id);
  return it == m_bitmaps.end() ? nullptr : &it->second;
}

}  // namespace respack
