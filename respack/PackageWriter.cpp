/*
 * Collects resources in per-kind maps keyed by id and lays them out as one package image. Every
 * setter that can fail converts and validates its input before storing anything, so a refused
 * value leaves the writer as it was. Serialize turns each stored value into an Entry payload and
 * appends the payloads after a zeroed header and directory. It fills the header last, because the
 * file size and checksum depend on everything else. Write only serializes and hands the bytes to
 * WriteImage, which owns and closes the file.
 */
#include "respack/PackageWriter.h"

#include <cstdio>
#include <memory>

#include "respack/Bmp.h"
#include "respack/Crc32.h"
#include "respack/Format.h"
#include "respack/Utf.h"

namespace respack {
namespace {

// The format cannot hold a NUL inside a text, so every text and item setter checks with this
// before storing.
bool HasNul(const std::u16string& s) { return s.find(u'\0') != std::u16string::npos; }

// Byte order is whatever PutU32 writes, the same as for the header and directory fields.
void AppendU32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  out->insert(out->end(), b, b + 4);
}

// Each UTF-16 unit is written low byte first, two bytes per unit, with no terminator; a surrogate
// pair stays two units.
void AppendUnits(std::vector<uint8_t>* out, const std::u16string& s) {
  for (char16_t u : s) {
    out->push_back(static_cast<uint8_t>(u));
    out->push_back(static_cast<uint8_t>(u >> 8));
  }
}

// Pixels as packets: a run of two or more equal pixels is one packet; the
// pixels between runs go out as literal packets.
void AppendRunPackets(std::vector<uint8_t>* out, const std::vector<uint32_t>& pixels) {
  // Trace for A A A B C D D, with both caps at least 3: runAt(0)=3 gives kRunPacket+1 then A. At B
  // the literal takes C but stops before D because runAt(5)=2, giving header 1 then B and C. The
  // last two D become kRunPacket+0 then D.
  const size_t n = pixels.size();
  // Counts equal pixels from i, capped at kMaxRunPixels and at the end of the vector; always at
  // least 1.
  auto runAt = [&](size_t i) {
    size_t r = 1;
    while (i + r < n && r < kMaxRunPixels && pixels[i + r] == pixels[i]) ++r;
    return r;
  };
  size_t i = 0;
  while (i < n) {
    const size_t run = runAt(i);
    if (run >= 2) {
      // A run is never shorter than two, so its header stores the length minus 2 above kRunPacket.
      out->push_back(static_cast<uint8_t>(kRunPacket + run - 2));
      AppendU32(out, pixels[i]);
      i += run;
      continue;
    }
    // A literal stops before the next pixel that begins a run, so runs are never spent as
    // literals; it is also capped at kMaxLiteralPixels.
    size_t literal = 1;
    while (i + literal < n && literal < kMaxLiteralPixels && runAt(i + literal) < 2) ++literal;
    // Literal headers hold the count minus 1, so a single pixel has header 0.
    out->push_back(static_cast<uint8_t>(literal - 1));
    for (size_t k = 0; k < literal; ++k) AppendU32(out, pixels[i + k]);
    i += literal;
  }
}

struct Entry {
  int32_t id;
  Kind kind;
  std::vector<uint8_t> payload;
};

// Takes ownership of raw. A null from a failed open returns false; otherwise the file is always
// closed, even after a short write. The fclose result counts too, since buffered bytes are flushed
// there.
bool WriteImage(FILE* raw, const std::vector<uint8_t>& image) {
  if (!raw) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), raw) == image.size();
  return (std::fclose(raw) == 0) && written;
}

}  // namespace

// Invalid UTF-8 fails before the UTF-16 overload runs, so nothing is stored.
bool PackageWriter::SetText(int32_t id, const std::string& utf8) {
  std::u16string text;
  return Utf8ToUtf16(utf8, &text) && SetText(id, text);
}

bool PackageWriter::SetText(int32_t id, const std::u16string& text) {
  if (HasNul(text)) return false;
  m_texts[id] = text;
  return true;
}

bool PackageWriter::SetText(int32_t id, const std::wstring& text) {
  std::u16string converted;
  return WideToUtf16(text, &converted) && SetText(id, converted);
}

// Every item is converted before anything is stored; one bad item returns false and leaves the
// earlier value of id untouched. An empty list is accepted as zero items.
bool PackageWriter::SetMultiText(int32_t id, const std::vector<std::string>& utf8Items) {
  std::vector<std::u16string> items(utf8Items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (!Utf8ToUtf16(utf8Items[i], &items[i])) return false;
  return SetMultiTextU16(id, items);
}

bool PackageWriter::SetMultiTextU16(int32_t id, const std::vector<std::u16string>& items) {
  for (const auto& item : items)
    if (HasNul(item)) return false;
  m_multi[id] = items;
  return true;
}

bool PackageWriter::SetMultiTextW(int32_t id, const std::vector<std::wstring>& items) {
  std::vector<std::u16string> converted(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (!WideToUtf16(items[i], &converted[i])) return false;
  return SetMultiTextU16(id, converted);
}

bool PackageWriter::SetBitmap(int32_t id, uint32_t width, uint32_t height, const uint32_t* pixels) {
  if (pixels == nullptr || width == 0 || height == 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return false;
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  // The count is multiplied in size_t so width*height cannot wrap in 32 bits.
  bitmap.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  m_bitmaps[id] = std::move(bitmap);
  return true;
}

bool PackageWriter::SetBitmap(int32_t id, const Bitmap& bitmap) {
  // A vector of the wrong length is refused before its data is read as width*height pixels.
  if (bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) return false;
  return SetBitmap(id, bitmap.width, bitmap.height, bitmap.pixels.data());
}

bool PackageWriter::SetBitmapFromBmp(int32_t id, const std::string& path, std::string* error) {
  Bitmap bitmap;
  return ReadBmpFile(path, &bitmap, error) && SetBitmap(id, bitmap);
}

void PackageWriter::SetKernelData(int32_t appId, int32_t appType, int32_t appNo, int32_t versionMajor,
                                  int32_t versionMinor) {
  // Seven words make sizeof words 28 bytes; negative arguments are stored as their
  // two's-complement bit patterns.
  const int32_t words[7] = {1, appId, appType, appNo, 0, versionMajor, versionMinor};
  m_kernel.assign(sizeof words, 0);
  for (int i = 0; i < 7; ++i) PutU32(m_kernel.data() + 4 * i, static_cast<uint32_t>(words[i]));
}

bool PackageWriter::SetKernelBlock(const std::vector<uint8_t>& block) {
  if (block.empty() || block.size() > kMaxKernelBlock) return false;
  // Replaces any earlier block, including one from SetKernelData; the last call wins.
  m_kernel = block;
  return true;
}

// Entries go out as texts, then multi-texts, then bitmaps, each in ascending id order from its
// std::map. The kernel block comes last under id 0, if one was set.
std::vector<uint8_t> PackageWriter::Serialize() const {
  std::vector<Entry> entries;
  for (const auto& [id, text] : m_texts) {
    Entry e{id, Kind::Text, {}};
    AppendUnits(&e.payload, text);
    entries.push_back(std::move(e));
  }
  for (const auto& [id, items] : m_multi) {
    Entry e{id, Kind::MultiText, {}};
    // A multi-text payload is the item count, then each item's length in UTF-16 units followed by
    // its units.
    AppendU32(&e.payload, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
      AppendU32(&e.payload, static_cast<uint32_t>(item.size()));
      AppendUnits(&e.payload, item);
    }
    entries.push_back(std::move(e));
  }
  for (const auto& [id, bitmap] : m_bitmaps) {
    // Skin art is mostly flat colour: the run-coded form is usually a
    // twentieth of the raw pixels. Noise stays raw, which is then smaller.
    Entry e{id, Kind::RunBitmap, {}};
    AppendU32(&e.payload, bitmap.width);
    AppendU32(&e.payload, bitmap.height);
    AppendRunPackets(&e.payload, bitmap.pixels);
    // Raw pixels replace the packets when the packets are not smaller, ties included. Three
    // distinct pixels take at least 8+1+12 = 21 bytes as packets but 8+12 = 20 raw. resize(8)
    // keeps the width and height words.
    if (e.payload.size() >= 8 + bitmap.pixels.size() * 4) {
      e.kind = Kind::Bitmap;
      e.payload.resize(8);
      for (uint32_t px : bitmap.pixels) AppendU32(&e.payload, px);
    }
    entries.push_back(std::move(e));
  }
  if (!m_kernel.empty()) entries.push_back(Entry{0, Kind::KernelData, m_kernel});

  // Header, directory, then the payloads, each starting on a 4-byte boundary.
  std::vector<uint8_t> image(sizeof(FileHeader) + entries.size() * sizeof(DirEntry), 0);
  // Padding goes only before each payload, so the first payload is aligned even when the directory
  // size is not, and the file may end unaligned.
  for (size_t i = 0; i < entries.size(); ++i) {
    while (image.size() % 4 != 0) image.push_back(0);
    // rec is computed after the padding and used before the insert, because growing image can move
    // its data.
    uint8_t* rec = image.data() + sizeof(FileHeader) + i * sizeof(DirEntry);
    PutU32(rec + offsetof(DirEntry, id), static_cast<uint32_t>(entries[i].id));
    PutU16(rec + offsetof(DirEntry, kind), static_cast<uint16_t>(entries[i].kind));
    // The offset is the padded position where the payload is about to go; size is the unpadded
    // payload length.
    PutU32(rec + offsetof(DirEntry, offset), static_cast<uint32_t>(image.size()));
    PutU32(rec + offsetof(DirEntry, size), static_cast<uint32_t>(entries[i].payload.size()));
    image.insert(image.end(), entries[i].payload.begin(), entries[i].payload.end());
  }
  uint8_t* h = image.data();
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(kMagic[i]);
  PutU16(h + offsetof(FileHeader, versionMajor), kVersionMajor);
  PutU16(h + offsetof(FileHeader, versionMinor), kVersionMinor);
  PutU32(h + offsetof(FileHeader, headerSize), sizeof(FileHeader));
  PutU32(h + offsetof(FileHeader, fileSize), static_cast<uint32_t>(image.size()));
  PutU32(h + offsetof(FileHeader, dirOffset), sizeof(FileHeader));
  PutU32(h + offsetof(FileHeader, entryCount), static_cast<uint32_t>(entries.size()));
  // The checksum covers the whole image while its own field is still the zero it was reserved as.
  PutU32(h + offsetof(FileHeader, checksum), PackageChecksum(image.data(), image.size()));
  return image;
}

bool PackageWriter::Write(const std::string& path) const {
  return WriteImage(std::fopen(path.c_str(), "wb"), Serialize());
}

bool PackageWriter::Write(const std::wstring& path) const {
#ifdef _WIN32
  return WriteImage(_wfopen(path.c_str(), L"wb"), Serialize());
#else
  // Elsewhere the wide path is converted to UTF-8 and opened through the narrow overload; an
  // unconvertible path fails without opening anything.
  std::u16string u16;
  if (!WideToUtf16(path, &u16)) return false;
  return Write(Utf16ToUtf8(u16));
#endif
}

}  // namespace respack
