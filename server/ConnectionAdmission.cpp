/*
 * Keeps one port's connection counts: an overall count of accepted connections and per-address and
 * per-network counts taken by each connection's CountUnder. Accepted adds a connection to a table
 * of weak pointers, MakeRoom ranks the live ones by SendingRate and marks one to shed, and the
 * connection's destructor gives back both counts through Give and Gone. Per-key tables change only
 * under the mutex; the overall totals are atomics read without it.
 */
#include "server/ConnectionAdmission.h"

#include <algorithm>

namespace vsrv {

// The +1 on both sides keeps the result finite and ranks new connections high: 0 bytes after 0 ms
// gives 1.0, while 100 bytes over 999 ms gives 101/1000 = 0.101. A negative time counts as 0.
double SendingRate(size_t bytesReceived, double msConnected) {
  return (static_cast<double>(bytesReceived) + 1.0) / (std::max(0.0, msConnected) + 1.0);
}

AdmittedConnection::AdmittedConnection(std::shared_ptr<ConnectionAdmission> admission)
    : m_admission(std::move(admission)), m_started(std::chrono::steady_clock::now()) {}

// Runs on every path, so neither count can outlive the object; Gone runs only for connections that
// Accepted registered.
AdmittedConnection::~AdmittedConnection() {
  ReleaseCount();
  if (m_accepted) m_admission->Gone(this, m_shed.load());
}

bool AdmittedConnection::CountUnder(const ClientKey& key) {
  if (m_counted) return true;
  // Take either increments every count or none, so a refused connection leaves nothing behind to
  // give back.
  if (!m_admission->Take(key)) {
    ++m_admission->m_refused;
    return false;
  }
  m_key = key;
  m_counted = true;
  return true;
}

void AdmittedConnection::ReleaseCount() {
  if (!m_counted) return;
  // Cleared before Give, so a second call, such as the one in the destructor, gives nothing back.
  m_counted = false;
  m_admission->Give(m_key);
}

void AdmittedConnection::PickToShed() {
  // The exchange makes a connection counted in m_shedding once, even when several threads pick it
  // at the same time.
  if (m_shed.exchange(true)) return;
  ++m_admission->m_shedding;
  ++m_admission->m_shedTotal;
  Evict();
}

void ConnectionAdmission::Accepted(const std::shared_ptr<AdmittedConnection>& connection) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A weak pointer keyed by the raw address, so the table never keeps a connection alive and
    // Gone can erase it from its destructor.
    m_connections.emplace(connection.get(), connection);
  }
  connection->m_accepted = true;
  ++m_active;
}

std::vector<std::shared_ptr<AdmittedConnection>> ConnectionAdmission::Live() {
  std::vector<std::shared_ptr<AdmittedConnection>> live;
  std::lock_guard<std::mutex> lock(m_mutex);
  live.reserve(m_connections.size());
  for (auto& entry : m_connections) {
    if (auto c = entry.second.lock()) live.push_back(std::move(c));
  }
  return live;
}

void ConnectionAdmission::MakeRoom(const std::shared_ptr<AdmittedConnection>& fresh) {
  // With maxConnections 256, 257 active and none shedding, one connection is picked; once it is
  // shedding, 257 - 1 = 256 and the next call returns without closing another.
  if (m_active - m_shedding <= m_limits.maxConnections) return;
  // Looked at outside the lock: a connection whose last owner is this list
  // ends here, and its end takes the lock.
  std::vector<std::shared_ptr<AdmittedConnection>> live = Live();
  std::shared_ptr<AdmittedConnection> victim;
  auto now = std::chrono::steady_clock::now();
  double lowest = 0;
  for (const auto& c : live) {
    if (c == fresh || !c->Sheddable()) continue;
    double ms = std::chrono::duration<double, std::milli>(now - c->Started()).count();
    double rate = SendingRate(c->Progress(), ms);
    // Lowest rate wins; on equal rates the earlier start wins.
    if (!victim || rate < lowest || (rate == lowest && c->Started() < victim->Started())) {
      victim = c;
      lowest = rate;
    }
  }
  if (!victim && fresh->Sheddable()) victim = fresh;
  if (victim) victim->PickToShed();
}

bool ConnectionAdmission::Take(const ClientKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_perAddress.find(key);
  // A cap of 0 skips the check. With a cap of 16, an address that already holds 16 is refused.
  if (m_limits.maxPerAddress > 0 && it != m_perAddress.end() && it->second >= m_limits.maxPerAddress) return false;
  std::vector<PrefixKey> prefixes = PrefixesOf(key);
  if (m_limits.maxPerPrefix > 0) {
    for (const PrefixKey& p : prefixes) {
      auto found = m_perPrefix.find(p);
      if (found != m_perPrefix.end() && found->second >= m_limits.maxPerPrefix) return false;
    }
  }
  ++m_perAddress[key];
  for (const PrefixKey& p : prefixes) ++m_perPrefix[p];
  return true;
}

void ConnectionAdmission::Give(const ClientKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_perAddress.find(key);
  // Entries are erased at zero, so the tables hold only keys with live connections.
  if (it != m_perAddress.end() && --it->second <= 0) m_perAddress.erase(it);
  for (const PrefixKey& p : PrefixesOf(key)) {
    auto found = m_perPrefix.find(p);
    if (found != m_perPrefix.end() && --found->second <= 0) m_perPrefix.erase(found);
  }
}

void ConnectionAdmission::Gone(AdmittedConnection* connection, bool wasShed) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(connection);
  }
  // Keeps m_active - m_shedding equal to the connections not yet picked, the figure MakeRoom
  // compares with the cap.
  if (wasShed) --m_shedding;
  --m_active;
}

}  // namespace vsrv
