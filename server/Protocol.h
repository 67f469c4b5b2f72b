#pragma once
// What a listener needs from a service: how to frame a request from its
// header, and the reply to a complete request.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace vsrv {

using Message = std::vector<uint8_t>;

class Protocol {
public:
  virtual ~Protocol() = default;
  virtual const char* Name() const = 0;
  // Bytes read before the request can be judged.
  virtual size_t HeaderSize() const = 0;
  // Total length of the request the header opens, or 0 when the header
  // (tag, identity, length) is not one this service answers.
  virtual size_t RequestLength(const uint8_t* header) const = 0;
  // The reply to a complete request; an empty reply closes the connection
  // without one. Runs on a worker thread; never throws.
  virtual Message Handle(const uint8_t* request, size_t length, const std::string& peer) = 0;
};

// A reply record as bytes. Records are zero-filled by value-initialisation
// before their fields are set, so unused bytes go out as 0.
template <typename Record>
Message ToMessage(const Record& record) {
  static_assert(std::is_trivially_copyable<Record>::value, "wire records are plain bytes");
  Message out(sizeof(Record));
  std::memcpy(out.data(), &record, sizeof(Record));
  return out;
}

// Reads a request record from bytes of exactly its size.
template <typename Record>
Record FromBytes(const uint8_t* bytes) {
  static_assert(std::is_trivially_copyable<Record>::value, "wire records are plain bytes");
  Record record;
  std::memcpy(&record, bytes, sizeof(Record));
  return record;
}

}  // namespace vsrv
