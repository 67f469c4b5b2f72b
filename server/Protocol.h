#pragma once
// What a listener needs from a service: how to frame a request from its
// header, and the answer to a complete request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "server/ClientAddress.h"

namespace vsrv {

using Message = std::vector<uint8_t>;

// A reply now, or (slow set) work for the hashing threads whose result is
// the reply. An empty reply closes the connection without one. A delayed
// answer (a refusal by a limit) keeps the client waiting first: a flood
// then runs no faster than its connection cap allows.
//
// A floor holds the reply back until that long after the request was read,
// whether it came now or from slow work: answers that must not tell by
// their timing whether work was done (sign-ins) carry one. Slow work is
// queued fairly by `client`; `priority` puts it ahead of strangers'.
struct Answer {
  Message reply;
  std::function<Message()> slow;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds floor{0};
  ClientKey client;
  bool priority = false;

  Answer() = default;
  Answer(Message message) : reply(std::move(message)) {}  // implicit: every reply is an answer
  static Answer Later(std::function<Message()> work) {
    Answer a;
    a.slow = std::move(work);
    return a;
  }
  static Answer Delayed(Message message, std::chrono::milliseconds delay) {
    Answer a(std::move(message));
    a.delay = delay;
    return a;
  }
};

class Protocol {
public:
  virtual ~Protocol() = default;
  virtual const char* Name() const = 0;
  // Bytes read before the request can be judged.
  virtual size_t HeaderSize() const = 0;
  // Total length of the request the header opens, or 0 when the header
  // (tag, identity, length) is not one this service answers.
  virtual size_t RequestLength(const uint8_t* header) const = 0;
  // Whether the request the header opens needs no database, or only reads
  // configuration: it then runs on threads of its own.
  virtual bool Light(const uint8_t* header) const {
    (void)header;
    return false;
  }
  // The answer to a complete request. Runs on a worker thread; never
  // throws, and neither does the slow part of its answer.
  virtual Answer Handle(const uint8_t* request, size_t length, const Peer& peer) = 0;

  // For the request counters: what a complete request asks for, and what
  // its reply says. Names from a fixed set; by default the service's name,
  // and "ok" or "no_reply" (the connection closed without one).
  virtual const char* KindOf(const uint8_t* request) const {
    (void)request;
    return Name();
  }
  virtual const char* ResultOf(const uint8_t* request, const Message& reply) const {
    (void)request;
    return reply.empty() ? "no_reply" : "ok";
  }
  // The answer to a complete request that is not worked on because its
  // deadline passed first: the one given when the database cannot be
  // reached. Never throws.
  virtual Answer Unavailable(const uint8_t* request, size_t length) {
    (void)request;
    (void)length;
    return {};
  }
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

// A reply record, zero-filled, its header naming the record: its length and
// its identity.
template <typename Reply>
Reply NewReply() {
  Reply r{};
  r.header.length = static_cast<int32_t>(sizeof(Reply));
  r.header.kind = Reply::kKind;
  r.header.code = Reply::kCode;
  return r;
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
