#pragma once
// Work waiting for the hashing threads, handed out fairly rather than first
// come: known clients (an address that signed in to the account before)
// before strangers, and within each class one job per network in turn, and
// within a network one job per address in turn. Many addresses each within
// their own budget then cannot stand in front of a newcomer with all their
// work at once. Thread-safe.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "server/ClientAddress.h"

namespace vsrv {

class FairQueue {
public:
  using Job = std::function<void()>;

  void Push(const ClientKey& address, bool priority, Job job);
  // The next job by the order above; false when none waits.
  bool Pop(Job* job);
  size_t Size();

private:
  struct Group {
    std::deque<ClientKey> turn;  // addresses with work, in the order of their next turn
    std::unordered_map<ClientKey, std::deque<Job>, ClientKeyHash> jobs;
  };
  struct Class {
    std::deque<PrefixKey> turn;  // networks with work
    std::unordered_map<PrefixKey, Group, PrefixKeyHash> groups;
    size_t size = 0;
  };
  static void PushTo(Class& c, const ClientKey& address, Job job);
  static Job PopFrom(Class& c);

  std::mutex m_mutex;
  Class m_known;
  Class m_strangers;
};

}  // namespace vsrv
