#pragma once
// The threads that answer requests: one pool for the database and the cheap
// requests, another for password hashing, so that a queue of hashes never
// stands in front of a membership or version request. Hashing threads also
// run at a lower scheduling priority, so that on a busy machine the cheap
// requests get the processor first. Work of the web and console ports goes
// through a lane per pool that lets it hold all but one of the pool's
// threads (and wait in the pool's queue no more than that many deep), so
// that however many web requests come, a binary port's request waits for
// few of them.

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "server/FairQueue.h"

namespace vsrv {

// Hands jobs to a pool no more than `limit` at a time; the rest wait here,
// in order. Thread-safe.
class WorkLane {
public:
  WorkLane(asio::thread_pool& pool, size_t limit) : m_pool(pool), m_limit(limit < 1 ? 1 : limit) {}
  void Post(std::function<void()> job);
  size_t Limit() const { return m_limit; }

private:
  void Run(std::function<void()> job);

  asio::thread_pool& m_pool;
  const size_t m_limit;
  std::mutex m_mutex;
  size_t m_inPool = 0;  // handed to the pool, not yet finished
  std::deque<std::function<void()>> m_waiting;
};

class WorkPools {
public:
  WorkPools(size_t workers, size_t hashers, size_t light = 1)
      : m_cheap(workers), m_hashing(hashers), m_light(light), m_webCheap(m_cheap, workers - 1),
        m_webLight(m_light, light - 1) {}

  asio::thread_pool& Cheap() { return m_cheap; }
  // Requests that need no database, or only read configuration.
  asio::thread_pool& Light() { return m_light; }
  asio::thread_pool& Hashing() { return m_hashing; }
  // Queues hashing work for `address`: the hashing threads take it in the
  // fair order of FairQueue, `priority` (a known client) first.
  void PostHash(const ClientKey& address, bool priority, std::function<void()> job);
  // Work of the web and console ports for Cheap() and Light(): never more
  // than all but one of their threads (one with a pool of one).
  void PostWebCheap(std::function<void()> job) { m_webCheap.Post(std::move(job)); }
  void PostWebLight(std::function<void()> job) { m_webLight.Post(std::move(job)); }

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
  WorkLane m_webCheap;
  WorkLane m_webLight;
  std::atomic<bool> m_abandoned{false};
};

}  // namespace vsrv
