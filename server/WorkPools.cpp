#include "server/WorkPools.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vsrv {

void WorkPools::PostHash(const ClientKey& address, bool priority, std::function<void()> job) {
  m_hashQueue.Push(address, priority, std::move(job));
  // One turn per job queued; each turn runs whichever job is due then.
  asio::post(m_hashing, [this] {
    FairQueue::Job next;
    if (m_hashQueue.Pop(&next)) next();
  });
}

void WorkLane::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inPool >= m_limit) {
      m_waiting.push_back(std::move(job));
      return;
    }
    ++m_inPool;
  }
  Run(std::move(job));
}

void WorkLane::Run(std::function<void()> job) {
  asio::post(m_pool, [this, job = std::move(job)] {
    // The next waiting job takes this one's place even when it throws.
    struct Next {
      WorkLane& lane;
      ~Next() {
        std::function<void()> next;
        {
          std::lock_guard<std::mutex> lock(lane.m_mutex);
          if (lane.m_waiting.empty()) {
            --lane.m_inPool;
            return;
          }
          next = std::move(lane.m_waiting.front());
          lane.m_waiting.pop_front();
        }
        lane.Run(std::move(next));
      }
    } next{*this};
    job();
  });
}

void WorkPools::Wait() {
  // Cheap work hands hashes on, never the other way round.
  m_light.wait();
  m_cheap.wait();
  m_hashing.wait();
}

void WorkPools::Join() {
  m_light.join();
  m_cheap.join();
  m_hashing.join();
}

void WorkPools::YieldToCheapWork() {
#if defined(__linux__)
  // On Linux the nice value belongs to the thread. Raising it needs no
  // privilege; failing to is harmless.
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace vsrv
