#pragma once
// Per-key limits kept in memory: token buckets (so many per period, saved up
// to that many) and failure back-off (a few free failures, then a doubling
// wait). Every table is bounded, so a flood of new keys cannot grow it. Not
// thread-safe: the owner locks. Times are milliseconds of a steady clock.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace vsrv {

inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename Key, typename State, typename Hash>
class BoundedTable {
public:
  explicit BoundedTable(size_t maxKeys) : m_maxKeys(std::max<size_t>(1, maxKeys)) {}

  State* Find(const Key& key) {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
  }

  // The key's state, made from `fresh` when missing. A full table first
  // drops the entries that `idle` says hold nothing worth keeping; if that
  // leaves it nearly full, arbitrary entries go (their keys start over)
  // until an eighth is free, so that a flood of new keys pays for one sweep
  // per eighth of the table, not one per key.
  template <typename Idle>
  State& Get(const Key& key, const State& fresh, Idle idle) {
    auto it = m_map.find(key);
    if (it != m_map.end()) return it->second;
    if (m_map.size() >= m_maxKeys) {
      Sweep(idle);
      size_t keep = m_maxKeys - std::max<size_t>(1, m_maxKeys / 8);
      while (m_map.size() > keep) m_map.erase(m_map.begin());
    }
    return m_map.emplace(key, fresh).first->second;
  }

  template <typename Idle>
  void Sweep(Idle idle) {
    for (auto it = m_map.begin(); it != m_map.end();) it = idle(it->second) ? m_map.erase(it) : std::next(it);
  }

  void Erase(const Key& key) { m_map.erase(key); }
  size_t Size() const { return m_map.size(); }

private:
  size_t m_maxKeys;
  std::unordered_map<Key, State, Hash> m_map;
};

template <typename Key, typename Hash = std::hash<Key>>
class TokenBuckets {
public:
  // `amount` per `periodMs`, and at most `amount` saved up; 0: no limit.
  TokenBuckets(int64_t amount, int64_t periodMs, size_t maxKeys)
      : m_amount(static_cast<double>(amount)), m_periodMs(static_cast<double>(std::max<int64_t>(1, periodMs))),
        m_table(maxKeys) {}

  bool Available(const Key& key, int64_t nowMs) {
    if (m_amount <= 0) return true;
    const State* s = m_table.Find(key);
    return !s || Level(*s, nowMs) >= 1.0;
  }

  void Take(const Key& key, int64_t nowMs) {
    if (m_amount <= 0) return;
    State& s = m_table.Get(key, State{m_amount, nowMs}, [&](const State& x) { return Full(x, nowMs); });
    s.tokens = std::max(0.0, Level(s, nowMs) - 1.0);
    s.atMs = nowMs;
  }

  // Gives back one token taken for work that was not done after all.
  void Refund(const Key& key, int64_t nowMs) {
    if (m_amount <= 0) return;
    State* s = m_table.Find(key);
    if (!s) return;
    s->tokens = std::min(m_amount, Level(*s, nowMs) + 1.0);
    s->atMs = nowMs;
  }

  void Sweep(int64_t nowMs) {
    m_table.Sweep([&](const State& x) { return Full(x, nowMs); });
  }
  size_t Keys() const { return m_table.Size(); }

private:
  struct State {
    double tokens;
    int64_t atMs;
  };
  double Level(const State& s, int64_t nowMs) const {
    double refill = static_cast<double>(std::max<int64_t>(0, nowMs - s.atMs)) * m_amount / m_periodMs;
    return std::min(m_amount, s.tokens + refill);
  }
  bool Full(const State& s, int64_t nowMs) const { return Level(s, nowMs) >= m_amount; }

  double m_amount;
  double m_periodMs;
  BoundedTable<Key, State, Hash> m_table;
};

template <typename Key, typename Hash = std::hash<Key>>
class FailureBackoff {
public:
  // After `freeFailures` failures in a row each further one blocks the key
  // for 1 s, 2 s, 4 s, ... up to `maxDelayMs`; 0 never blocks. Failures are
  // forgotten after a quiet hour (or twice the longest wait, if longer), so
  // that waiting out one block does not buy a new set of free tries.
  FailureBackoff(int64_t freeFailures, int64_t maxDelayMs, size_t maxKeys)
      : m_free(freeFailures), m_maxDelayMs(maxDelayMs), m_memoryMs(std::max<int64_t>(3600000, 2 * maxDelayMs)),
        m_table(maxKeys) {}

  bool Blocked(const Key& key, int64_t nowMs) {
    if (m_maxDelayMs <= 0) return false;
    const State* s = m_table.Find(key);
    return s && nowMs < s->blockedUntilMs;
  }

  void Failed(const Key& key, int64_t nowMs) {
    if (m_maxDelayMs <= 0) return;
    State& s = m_table.Get(key, State{}, [&](const State& x) { return Forgotten(x, nowMs); });
    if (Forgotten(s, nowMs)) s = State{};
    ++s.failures;
    s.lastMs = nowMs;
    s.earlierBlockedUntilMs = s.blockedUntilMs;
    int64_t over = s.failures - m_free;
    if (over > 0) {
      int64_t delay = over > 30 ? m_maxDelayMs : std::min<int64_t>(m_maxDelayMs, int64_t{1000} << (over - 1));
      s.blockedUntilMs = nowMs + delay;
    }
  }

  void Succeeded(const Key& key) { m_table.Erase(key); }

  // Takes back one failure counted before its outcome was known, and the
  // wait the latest failure began (of several counted at once, the others'
  // waits stay).
  void Refund(const Key& key) {
    State* s = m_table.Find(key);
    if (!s || s->failures <= 0) return;
    --s->failures;
    s->blockedUntilMs = s->failures <= m_free ? 0 : s->earlierBlockedUntilMs;
  }

  void Sweep(int64_t nowMs) {
    m_table.Sweep([&](const State& x) { return Forgotten(x, nowMs); });
  }
  size_t Keys() const { return m_table.Size(); }

private:
  struct State {
    int64_t failures = 0;
    int64_t lastMs = 0;
    int64_t blockedUntilMs = 0;
    int64_t earlierBlockedUntilMs = 0;  // before the latest failure
  };
  bool Forgotten(const State& s, int64_t nowMs) const { return nowMs - s.lastMs >= m_memoryMs; }

  int64_t m_free;
  int64_t m_maxDelayMs;
  int64_t m_memoryMs;
  BoundedTable<Key, State, Hash> m_table;
};

}  // namespace vsrv
