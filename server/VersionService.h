#pragma once
// The version service: minimum and latest version per application id.

#include "server/Admission.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Protocol.h"
#include "server/Stats.h"
#include "server/Store.h"

namespace vsrv {

struct VersionContext {
  Store& store;
  Logger& log;
  LogRepeats& repeats;
  Admission& admission;
  ServerStats& stats;
};

class VersionService : public Protocol {
public:
  // Checks over an address's budget wait `throttleDelayMs` and get no reply.
  VersionService(const VersionContext& context, int64_t throttleDelayMs)
      : m_store(context.store), m_log(context.log), m_repeats(context.repeats), m_admission(context.admission),
        m_stats(context.stats), m_throttleDelayMs(throttleDelayMs) {}

  const char* Name() const override { return "version"; }
  const char* KindOf(const uint8_t*) const override { return "version_check"; }
  size_t HeaderSize() const override;
  size_t RequestLength(const uint8_t* header) const override;
  // Reads only the versions table, which the operator sets.
  bool Light(const uint8_t*) const override { return true; }
  Answer Handle(const uint8_t* request, size_t length, const Peer& peer) override;

private:
  Store& m_store;
  Logger& m_log;
  LogRepeats& m_repeats;
  Admission& m_admission;
  ServerStats& m_stats;
  int64_t m_throttleDelayMs;
};

}  // namespace vsrv
