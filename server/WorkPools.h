#pragma once
// The threads that answer requests: one pool for the database and the cheap
// requests, another for password hashing, so that a queue of hashes never
// stands in front of a membership or version request. Hashing threads also
// run at a lower scheduling priority, so that on a busy machine the cheap
// requests get the processor first.

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <functional>

#include "server/FairQueue.h"

namespace vsrv {

class WorkPools {
public:
  WorkPools(size_t workers, size_t hashers, size_t light = 1) : m_cheap(workers), m_hashing(hashers), m_light(light) {}

  asio::thread_pool& Cheap() { return m_cheap; }
  // Requests that need no database, or only read configuration.
  asio::thread_pool& Light() { return m_light; }
  asio::thread_pool& Hashing() { return m_hashing; }
  // Queues hashing work for `address`: the hashing threads take it in the
  // fair order of FairQueue, `priority` (a known client) first.
  void PostHash(const ClientKey& address, bool priority, std::function<void()> job);

  // From now on work that has not started is dropped: at shutdown, once the
  // grace time is over, nothing new is begun (and committed) that could no
  // longer be answered.
  void Abandon() { m_abandoned = true; }
  bool Abandoned() const { return m_abandoned; }

  // Waits until both pools have run out of work and their threads ended.
  void Wait();
  // Ends the threads (after Wait, or without it when the server never ran).
  void Join();

  // Called by each hashing job before it hashes; lowers the calling thread's
  // priority once.
  static void YieldToCheapWork();

private:
  asio::thread_pool m_cheap;
  asio::thread_pool m_hashing;
  asio::thread_pool m_light;
  FairQueue m_hashQueue;
  std::atomic<bool> m_abandoned{false};
};

}  // namespace vsrv
