#pragma once
// One TCP port of the server: accepts connections under caps per client
// address and per network; at its overall cap it keeps accepting and closes
// the waiting connection that has made the least progress, so that slow
// senders cannot shut newcomers out. Reads one framed request per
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

#include "server/ClientAddress.h"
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

// How fast a waiting connection has been sending, to pick which one a port
// at its cap closes (the lowest): bytes per millisecond connected, with one
// byte on credit, so that a connection accepted a moment ago whose request
// has not been read yet ranks above one that has been dripping for a while.
double SendingRate(size_t bytesReceived, double msConnected);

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
  int Active() const { return m_active.load(); }

private:
  friend class Connection;
  void Accept();
  // At the cap: closes the waiting connection with the least progress
  // (bytes per time connected; the oldest of equals), `fresh` only when no
  // other waits.
  void Shed(const std::shared_ptr<Connection>& fresh);
  // Counts a connection against its address's and networks' caps; false
  // when one is full.
  bool TakeAddressSlot(const ClientKey& key);
  void GiveAddressSlot(const ClientKey& key);
  void Register(const std::shared_ptr<Connection>& connection);
  void ConnectionDone(Connection* connection);

  ListenerContext m_context;
  Protocol& m_protocol;
  ListenerLimits m_limits;
  asio::strand<asio::io_context::executor_type> m_strand;
  asio::ip::tcp::acceptor m_acceptor;
  asio::steady_timer m_retry;
  uint16_t m_port = 0;
  std::atomic<int> m_active{0};
  std::atomic<int> m_shedding{0};  // picked to make room and not yet gone
  std::atomic<bool> m_closed{false};
  bool m_accepting = false;  // on m_strand

  std::mutex m_mutex;  // guards the tables below
  std::unordered_map<Connection*, std::weak_ptr<Connection>> m_connections;
  std::unordered_map<ClientKey, int, ClientKeyHash> m_perAddress;
  std::unordered_map<PrefixKey, int, PrefixKeyHash> m_perPrefix;
};

}  // namespace vsrv
