#pragma once
// One binary TCP port of the server: accepts connections under the port's
// ConnectionAdmission (caps per client address and per network; at the
// overall cap the waiting connection with the least progress is closed).
// Reads one framed request per
// connection under deadlines (a short one for the header, a shorter one for
// the rest after the header, the request time-out for all), has a worker
// answer it within the work deadline, writes the reply and closes. A header
// the service does not accept closes the connection without a reply.
// Connections from configured proxies start with a PROXY header naming the
// client, whose address then counts instead of the proxy's.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "server/AcceptLoop.h"
#include "server/ClientAddress.h"
#include "server/ConnectionAdmission.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Protocol.h"
#include "server/Stats.h"
#include "server/WorkPools.h"

namespace vsrv {

struct ListenerLimits {
  int maxConnections = 256;
  int maxPerAddress = 16;                      // 0: no cap
  int maxPerPrefix = 64;                       // per IPv4 /24, IPv6 /56 and /48; 0: no cap
  std::chrono::milliseconds body{1000};        // to receive the rest once the header is in
  std::chrono::milliseconds firstBytes{2000};  // to receive the request's header
  std::chrono::milliseconds timeout{5000};     // to receive the whole request; again to send the reply
  // To work on a request once it is read (see WorkDeadline); 0: no deadline.
  std::chrono::milliseconds deadline{0};
};

ConnectionLimits ConnectionLimitsOf(const ListenerLimits& limits);

// What the listeners of one server share.
struct ListenerContext {
  asio::io_context& io;
  WorkPools& pools;
  Logger& log;
  LogRepeats& repeats;
  ServerStats& stats;
  const NetworkList& proxies;
};

class Connection;

class Listener : public std::enable_shared_from_this<Listener> {
public:
  Listener(const ListenerContext& context, Protocol& protocol, const ListenerLimits& limits);

  // Binds and listens; throws std::system_error when the port cannot be had.
  void Open(const asio::ip::address& address, uint16_t port);
  uint16_t Port() const { return m_port; }
  void Start();
  // Stops accepting and closes the connections that have not yet sent a
  // whole request; those that have are answered.
  void Close();
  int Active() const { return m_admission->Active(); }

private:
  friend class Connection;
  void Accepted(asio::ip::tcp::socket socket);

  ListenerContext m_context;
  Protocol& m_protocol;
  ListenerLimits m_limits;
  std::shared_ptr<ConnectionAdmission> m_admission;
  std::shared_ptr<AcceptLoop> m_loop;
  uint16_t m_port = 0;
  std::atomic<bool> m_closed{false};
};

}  // namespace vsrv
