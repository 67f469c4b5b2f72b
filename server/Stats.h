#pragma once
// Counters of what the server did, for the operator's log at shutdown, the
// tests and the benchmark; and the labelled ones its monitoring scrapes.

#include <atomic>
#include <cstdint>

#include "server/Metrics.h"

namespace vsrv {

struct ServerStats {
  std::atomic<int64_t> requestsRead{0};        // whole requests handed to a worker
  std::atomic<int64_t> abandoned{0};           // read, then dropped unanswered because the grace time ran out
  std::atomic<int64_t> expired{0};             // read, then answered unworked: its deadline passed in the queue
  std::atomic<int64_t> connectionsRefused{0};  // over the per-address or per-network connection cap
  std::atomic<int64_t> connectionsShed{0};     // closed to make room at a port's cap
  std::atomic<int64_t> hashesRun{0};           // argon2id computations (sign-ins and registrations)
  std::atomic<int64_t> throttledSignIns{0};
  std::atomic<int64_t> throttledRegistrations{0};
  std::atomic<int64_t> throttledListens{0};
  std::atomic<int64_t> throttledOrders{0};
  std::atomic<int64_t> throttledCheap{0};  // unknown names, taken names, logouts, version checks over budget
  Metrics metrics;
};

}  // namespace vsrv
