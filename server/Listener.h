#pragma once
// One TCP port of the server: accepts connections up to a cap, reads one
// framed request per connection under a deadline, has a worker thread answer
// it, writes the reply and closes. A header the service does not accept
// closes the connection without a reply.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "server/Log.h"
#include "server/Protocol.h"

namespace vsrv {

struct ListenerLimits {
  int maxConnections = 256;
  std::chrono::milliseconds timeout{5000};  // to receive the request; again to send the reply
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
  Listener(asio::io_context& io, asio::thread_pool& workers, Protocol& protocol, Logger& log,
           const ListenerLimits& limits);

  // Binds and listens; throws std::system_error when the port cannot be had.
  void Open(const asio::ip::address& address, uint16_t port);
  uint16_t Port() const { return m_port; }
  void Start();
  // Stops accepting; connections in progress finish on their own.
  void Close();
  int Active() const { return m_active.load(); }

private:
  friend class Connection;
  void Accept();
  void ConnectionDone();

  asio::io_context& m_io;
  asio::thread_pool& m_workers;
  Protocol& m_protocol;
  Logger& m_log;
  ListenerLimits m_limits;
  asio::strand<asio::io_context::executor_type> m_strand;
  asio::ip::tcp::acceptor m_acceptor;
  asio::steady_timer m_retry;
  uint16_t m_port = 0;
  std::atomic<int> m_active{0};
  std::atomic<bool> m_closed{false};
  bool m_accepting = false;  // on m_strand
};

}  // namespace vsrv
