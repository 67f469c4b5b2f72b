#pragma once
// Which connections a port keeps: caps per client address and per network
// (IPv4 /24, IPv6 /56 and /48), and an overall cap at which the port keeps
// accepting and closes the waiting connection that has made the least
// progress, so that slow senders cannot shut newcomers out. The binary
// listeners and the web front share it; each port has its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/ClientAddress.h"

namespace vsrv {

struct ConnectionLimits {
  int maxConnections = 256;
  int maxPerAddress = 16;  // 0: no cap
  int maxPerPrefix = 64;   // per IPv4 /24, IPv6 /56 and /48; 0: no cap
};

// How fast a waiting connection has been sending, to pick which one a port
// at its cap closes (the lowest): bytes per millisecond connected, with one
// byte on credit, so that a connection accepted a moment ago whose request
// has not been read yet ranks above one that has been dripping for a while.
double SendingRate(size_t bytesReceived, double msConnected);

class ConnectionAdmission;

// A connection of a port under a ConnectionAdmission, which it keeps alive
// until its own end has been counted.
class AdmittedConnection {
public:
  explicit AdmittedConnection(std::shared_ptr<ConnectionAdmission> admission);
  virtual ~AdmittedConnection();
  AdmittedConnection(const AdmittedConnection&) = delete;
  AdmittedConnection& operator=(const AdmittedConnection&) = delete;

  // Whether the port may close it to make room, and how far it got.
  bool Sheddable() const { return m_waiting.load() && !m_shed.load(); }
  size_t Progress() const { return m_progress.load(); }
  std::chrono::steady_clock::time_point Started() const { return m_started; }

protected:
  // Counts the connection under `key`'s address and networks; false (and
  // counted as refused) when one of them is full. Once per connection.
  bool CountUnder(const ClientKey& key);
  // Gives the place back; before the socket closes, so that a client that
  // reconnects as soon as it sees the close finds it free.
  void ReleaseCount();
  void Received(size_t bytes) { m_progress += bytes; }
  // Waiting for the client (a handshake, a request): the port may close it.
  void SetWaiting(bool waiting) { m_waiting = waiting; }
  bool Shed() const { return m_shed.load(); }
  // Picked to make room; from any thread. Closes the connection if it still
  // waits for its client.
  virtual void Evict() = 0;

private:
  friend class ConnectionAdmission;
  void PickToShed();

  const std::shared_ptr<ConnectionAdmission> m_admission;
  const std::chrono::steady_clock::time_point m_started;
  ClientKey m_key;
  bool m_counted = false;
  bool m_accepted = false;  // counts towards the overall cap
  std::atomic<bool> m_waiting{true};
  std::atomic<bool> m_shed{false};
  std::atomic<size_t> m_progress{0};
};

class ConnectionAdmission {
public:
  explicit ConnectionAdmission(const ConnectionLimits& limits) : m_limits(limits) {}

  // A connection just accepted: it counts towards the overall cap from now
  // until it is destroyed. Call before it starts.
  void Accepted(const std::shared_ptr<AdmittedConnection>& connection);
  // After it started: at the overall cap, closes the waiting connection with
  // the least progress (bytes per time connected; the oldest of equals),
  // `fresh` only when no other waits. Those already picked still count
  // until they are gone: not one more is closed than there are newcomers.
  void MakeRoom(const std::shared_ptr<AdmittedConnection>& fresh);
  // Every connection alive now.
  std::vector<std::shared_ptr<AdmittedConnection>> Live();

  const ConnectionLimits& Limits() const { return m_limits; }
  int Active() const { return m_active.load(); }
  int64_t Refused() const { return m_refused.load(); }
  int64_t Shed() const { return m_shedTotal.load(); }

private:
  friend class AdmittedConnection;
  bool Take(const ClientKey& key);
  void Give(const ClientKey& key);
  void Gone(AdmittedConnection* connection, bool wasShed);

  const ConnectionLimits m_limits;
  std::atomic<int> m_active{0};
  std::atomic<int> m_shedding{0};  // picked to make room and not yet gone
  std::atomic<int64_t> m_refused{0};
  std::atomic<int64_t> m_shedTotal{0};
  std::mutex m_mutex;  // guards the tables below
  std::unordered_map<AdmittedConnection*, std::weak_ptr<AdmittedConnection>> m_connections;
  std::unordered_map<ClientKey, int, ClientKeyHash> m_perAddress;
  std::unordered_map<PrefixKey, int, PrefixKeyHash> m_perPrefix;
};

}  // namespace vsrv
