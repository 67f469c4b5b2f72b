// The package reader on packages whose header and checksum are always right,
// so that the fuzzed directory and payloads get past the first checks and
// reach the entry decoders, run-coded bitmaps included. The input is a list
// of entries:
//   byte      form: bits 0-2 the kind (1-5 as in the format, others unknown
//             kinds), bit 3 a bitmap's sides from two bytes (1-32 each), bit
//             4 a non-zero flags field, bit 5 the payload of the entry before
//   4 bytes   id
//   2 bytes   payload length (bytes taken from the input, as many as remain)
//   payload
// A package the reader takes must survive a round trip through the writer
// with every resource unchanged; one it refuses must leave it empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "respack/Crc32.h"
#include "respack/Format.h"
#include "respack/Package.h"
#include "respack/PackageWriter.h"

namespace {

struct Entry {
  int32_t id;
  uint16_t kind;
  uint16_t flags;
  bool sharePrevious;
  std::vector<uint8_t> payload;
};

class Input {
public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint32_t Bytes(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::vector<uint8_t> Take(size_t n) {
    if (n > m_size - m_pos) n = m_size - m_pos;
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void Align4(std::vector<uint8_t>& image) {
  while (image.size() % 4) image.push_back(0);
}

std::vector<uint8_t> Build(const std::vector<Entry>& entries) {
  std::vector<uint8_t> image(sizeof(respack::FileHeader), 0);
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].sharePrevious && i > 0) {
      offsets.push_back(offsets.back());
      continue;
    }
    offsets.push_back(static_cast<uint32_t>(image.size()));
    image.insert(image.end(), entries[i].payload.begin(), entries[i].payload.end());
    Align4(image);
  }
  const uint32_t dirOffset = static_cast<uint32_t>(image.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t record[sizeof(respack::DirEntry)];
    respack::PutU32(record, static_cast<uint32_t>(entries[i].id));
    respack::PutU16(record + 4, entries[i].kind);
    respack::PutU16(record + 6, entries[i].flags);
    respack::PutU32(record + 8, offsets[i]);
    const size_t size = entries[i].sharePrevious && i > 0 ? entries[i - 1].payload.size() : entries[i].payload.size();
    respack::PutU32(record + 12, static_cast<uint32_t>(size));
    image.insert(image.end(), record, record + sizeof record);
  }
  uint8_t* h = image.data();
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(respack::kMagic[i]);
  respack::PutU16(h + 4, respack::kVersionMajor);
  respack::PutU16(h + 6, respack::kVersionMinor);
  respack::PutU32(h + 8, sizeof(respack::FileHeader));
  respack::PutU32(h + 12, static_cast<uint32_t>(image.size()));
  respack::PutU32(h + 20, dirOffset);
  respack::PutU32(h + 24, static_cast<uint32_t>(entries.size()));
  respack::PutU32(h + respack::kChecksumOffset, respack::PackageChecksum(image.data(), image.size()));
  return image;
}

bool SameContents(const respack::Package& a, const respack::Package& b) {
  if (a.Texts() != b.Texts() || a.MultiTexts() != b.MultiTexts()) return false;
  if (a.HasKernelBlock() != b.HasKernelBlock() || a.KernelBlock() != b.KernelBlock()) return false;
  if (a.Bitmaps().size() != b.Bitmaps().size()) return false;
  for (const auto& [id, bitmap] : a.Bitmaps()) {
    const respack::Bitmap* other = b.FindBitmap(id);
    if (!other || other->width != bitmap.width || other->height != bitmap.height || other->pixels != bitmap.pixels) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<Entry> entries;
  while (!in.Empty() && entries.size() < 64) {
    const uint8_t form = in.Byte();
    Entry e;
    e.kind = static_cast<uint16_t>(form & 7);
    e.id = static_cast<int32_t>(in.Bytes(4));
    e.flags = (form & 0x10) ? 1 : 0;
    e.sharePrevious = (form & 0x20) != 0;
    const uint32_t length = in.Bytes(2);
    if (form & 0x08) {
      // Small sides, so that the pixels that follow (or the packets) can
      // fill the bitmap exactly.
      uint8_t sides[8];
      respack::PutU32(sides, 1u + in.Byte() % 32u);
      respack::PutU32(sides + 4, 1u + in.Byte() % 32u);
      e.payload.assign(sides, sides + 8);
    }
    std::vector<uint8_t> rest = in.Take(length);
    e.payload.insert(e.payload.end(), rest.begin(), rest.end());
    entries.push_back(std::move(e));
  }
  const std::vector<uint8_t> image = Build(entries);

  respack::Package package;
  const respack::Status status = package.Parse(image.data(), image.size());
  if (status != respack::Status::Ok) {
    if (!package.Texts().empty() || !package.MultiTexts().empty() || !package.Bitmaps().empty() ||
        package.HasKernelBlock()) {
      std::abort();  // a refused package is refused as a whole
    }
    return 0;
  }
  for (const auto& [id, bitmap] : package.Bitmaps()) {
    (void)id;
    if (bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) std::abort();
  }
  respack::PackageWriter writer;
  for (const auto& [id, text] : package.Texts()) {
    if (!writer.SetText(id, text)) std::abort();
  }
  for (const auto& [id, items] : package.MultiTexts()) {
    if (!writer.SetMultiTextU16(id, items)) std::abort();
  }
  for (const auto& [id, bitmap] : package.Bitmaps()) {
    if (!writer.SetBitmap(id, bitmap)) std::abort();
  }
  if (package.HasKernelBlock() && !writer.SetKernelBlock(package.KernelBlock())) std::abort();
  const std::vector<uint8_t> again = writer.Serialize();
  respack::Package reread;
  if (reread.Parse(again.data(), again.size()) != respack::Status::Ok) std::abort();
  if (!SameContents(package, reread)) std::abort();
  return 0;
}
