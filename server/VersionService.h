#pragma once
// The version service: minimum and latest version per application id.

#include "server/Log.h"
#include "server/Protocol.h"
#include "server/Store.h"

namespace vsrv {

class VersionService : public Protocol {
public:
  VersionService(Store& store, Logger& log) : m_store(store), m_log(log) {}

  const char* Name() const override { return "version"; }
  size_t HeaderSize() const override;
  size_t RequestLength(const uint8_t* header) const override;
  Answer Handle(const uint8_t* request, size_t length, const Peer& peer) override;

private:
  Store& m_store;
  Logger& m_log;
};

}  // namespace vsrv
