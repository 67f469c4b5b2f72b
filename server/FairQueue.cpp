/*
 * Holds two classes of round-robin queues behind one mutex: each class cycles over networks, each
 * network over its addresses, and Pop drains known clients before strangers.
 */
#include "server/FairQueue.h"

#include <utility>

namespace vsrv {

void FairQueue::PushTo(Class& c, const ClientKey& address, Job job) {
  PrefixKey network = WidestPrefixOf(address);
  auto found = c.groups.find(network);
  if (found == c.groups.end()) {
    found = c.groups.emplace(network, Group{}).first;
    // A new network joins the back of the class's turn.
    c.turn.push_back(network);
  }
  Group& g = found->second;
  std::deque<Job>& jobs = g.jobs[address];
  // An address enters the turn only when it had no jobs, so it appears there once.
  if (jobs.empty()) g.turn.push_back(address);
  jobs.push_back(std::move(job));
  ++c.size;
}

// Needs c.size > 0; Pop checks before calling.
FairQueue::Job FairQueue::PopFrom(Class& c) {
  PrefixKey network = c.turn.front();
  c.turn.pop_front();
  auto found = c.groups.find(network);
  Group& g = found->second;
  ClientKey address = g.turn.front();
  g.turn.pop_front();
  auto jobs = g.jobs.find(address);
  Job job = std::move(jobs->second.front());
  jobs->second.pop_front();
  if (jobs->second.empty()) {
    g.jobs.erase(jobs);
  } else {
    g.turn.push_back(address);
  }
  // A network whose last address ran dry is dropped; otherwise it goes behind the others.
  if (g.turn.empty()) {
    c.groups.erase(found);
  } else {
    c.turn.push_back(network);
  }
  --c.size;
  return job;
}

void FairQueue::Push(const ClientKey& address, bool priority, Job job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PushTo(priority ? m_known : m_strangers, address, std::move(job));
}

bool FairQueue::Pop(Job* job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_known.size > 0) {
    *job = PopFrom(m_known);
  } else if (m_strangers.size > 0) {
    *job = PopFrom(m_strangers);
  } else {
    return false;
  }
  return true;
}

size_t FairQueue::Size() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_known.size + m_strangers.size;
}

}  // namespace vsrv
