/*
 * Answers the binary version check with the minimum and latest versions for an application id.
 * RequestLength recognises only a well-formed check, Handle admits it through the cheap budget,
 * reads the versions from the store and replies. Throttling, store failures and routine checks are
 * logged only when the repeat filter admits them.
 */
#include "server/VersionService.h"

#include <exception>

#include "channel/WireFormat.h"

namespace vsrv {

using namespace wire;

size_t VersionService::HeaderSize() const { return sizeof(VersionRequestHeader); }

// Returns 0 unless the tag, the message identity and the declared length all match exactly; a 0
// tells the caller the request is not this service's.
size_t VersionService::RequestLength(const uint8_t* header) const {
  VersionRequestHeader h = FromBytes<VersionRequestHeader>(header);
  bool ours = std::memcmp(h.tag, kVersionTag, sizeof(h.tag)) == 0 &&
              Identity(h.kind, h.code) == IdentityOf<LastVerSRequest>() &&
              h.length == static_cast<int32_t>(sizeof(LastVerSRequest));
  return ours ? sizeof(LastVerSRequest) : 0;
}

Answer VersionService::Handle(const uint8_t* request, size_t length, const Peer& peer) {
  // Checked again here because Handle can be called with any buffer; a short or foreign request
  // gets an empty answer.
  if (length < sizeof(VersionRequestHeader) || RequestLength(request) != length) return {};
  LastVerSRequest r = FromBytes<LastVerSRequest>(request);
  // Admission happens before the store is read, so a throttled address costs no database work.
  Refusal refusal = m_admission.AdmitCheap(peer.key);
  if (refusal != Refusal::None) {
    ++m_stats.throttledCheap;
    m_stats.metrics.Throttled("version_check", RefusalName(refusal));
    if (m_repeats.Admit(LogLevel::Info, "throttled", peer.address)) {
      LogLine(m_log, LogLevel::Info, "throttled")
          .Str("peer", peer.text)
          .Str("request", "version_check")
          .Str("why", RefusalName(refusal));
    }
    // No reply: the client goes on without an update notice.
    return Answer::Delayed({}, std::chrono::milliseconds(m_throttleDelayMs));
  }
  VersionPair versions;
  try {
    versions = m_store.VersionFor(r.appId);
  } catch (const std::exception& e) {
    LogLine(m_log, LogLevel::Error, FailureEvent(e))
        .Str("service", "version")
        .Str("peer", peer.text)
        .Str("what", e.what());
    return {};
  }
  // The log is limited per address by m_repeats, so a client that checks often does not flood it.
  if (m_repeats.Admit(LogLevel::Info, "version_check", peer.address)) {
    LogLine(m_log, LogLevel::Info, "version_check")
        .Str("peer", peer.text)
        .Int("app_id", r.appId)
        .Int("source", r.source)
        .Int("host0", r.host[0])
        .Int("host1", r.host[1])
        .Int("host2", r.host[2])
        .Int("host3", r.host[3])
        .Int("os_major", r.osMajor)
        .Int("os_minor", r.osMinor)
        .Int("min", versions.minimum)
        .Int("latest", versions.latest);
  }
  LastVerSReply reply = NewReply<LastVerSReply>();
  reply.minVersion = versions.minimum;
  reply.latestVersion = versions.latest;
  return ToMessage(reply);
}

}  // namespace vsrv
