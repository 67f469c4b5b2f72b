#pragma once
// Reader of resource package files. Parse() checks the whole image before it
// keeps anything: header, version, size, checksum, every directory record and
// every payload, each against the bounds of the image; payloads may not share
// bytes, what the file decodes to must stay in proportion to its size, and the
// pixels of all bitmaps together under a fixed ceiling. A
// package that fails any check is refused as a whole and leaves the reader
// empty; so does one that needs more memory than there is. No exception
// leaves the reader.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "respack/Bitmap.h"

namespace respack {

enum class Status {
  Ok,
  IoError,    // the file could not be read
  TooLarge,   // over kMaxFileSize
  Truncated,  // shorter than its header, or than the size it records
  BadMagic,
  BadVersion,  // a major version this reader does not know
  BadHeader,   // header fields out of range
  BadChecksum,
  BadDirectory,    // the directory lies outside the file or is too long
  BadEntry,        // a payload outside the file or malformed
  DuplicateEntry,  // two entries of one kind with the same id
  Overlapping,     // payloads that share bytes with each other or the directory
  Inflated,        // decodes to far more than the file's size
  NoMemory,        // not enough memory to hold what the file decodes to
};

const char* StatusText(Status status);

class Package {
public:
  Status Parse(const uint8_t* data, size_t size);
  Status LoadFile(const std::string& path);  // path in the platform's narrow encoding

  // Null when there is no such resource.
  const std::u16string* Text(int32_t id) const;
  const std::vector<std::u16string>* MultiText(int32_t id) const;
  const Bitmap* FindBitmap(int32_t id) const;
  bool HasKernelBlock() const { return m_hasKernel; }
  const std::vector<uint8_t>& KernelBlock() const { return m_kernel; }

  uint16_t VersionMajor() const { return m_major; }
  uint16_t VersionMinor() const { return m_minor; }
  const std::map<int32_t, std::u16string>& Texts() const { return m_texts; }
  const std::map<int32_t, std::vector<std::u16string>>& MultiTexts() const { return m_multi; }
  const std::map<int32_t, Bitmap>& Bitmaps() const { return m_bitmaps; }

private:
  void Clear();
  Status ParseChecked(const uint8_t* data, size_t size);
  Status LoadChecked(const std::string& path);

  uint16_t m_major = 0;
  uint16_t m_minor = 0;
  std::map<int32_t, std::u16string> m_texts;
  std::map<int32_t, std::vector<std::u16string>> m_multi;
  std::map<int32_t, Bitmap> m_bitmaps;
  std::vector<uint8_t> m_kernel;
  bool m_hasKernel = false;
};

}  // namespace respack
