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
