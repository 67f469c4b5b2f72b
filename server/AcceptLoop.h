#pragma once
// Accepts the connections of one port for as long as it is open. An accept
// that fails (out of descriptors, out of memory) is tried again after a
// short pause that doubles up to a second, with a line through the repeat
// filter, so that the port serves again as soon as descriptors return
// instead of spinning or stopping for good.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/Log.h"
#include "server/LogRepeats.h"

namespace vsrv {

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
public:
  // `accepted` runs for each connection, on the loop's strand; the socket
  // has an executor of its own (a strand of `io`).
  using Accepted = std::function<void(asio::ip::tcp::socket)>;
  AcceptLoop(asio::io_context& io, Logger& log, LogRepeats& repeats, std::string service, Accepted accepted);

  // Binds and listens; throws std::system_error when the port cannot be had.
  void Open(const asio::ip::address& address, uint16_t port);
  uint16_t Port() const { return m_port; }
  void Start();
  // Stops accepting; from any thread. `accepted` is not called afterwards.
  void Close();
  int64_t Failures() const { return m_failures.load(); }

private:
  void Accept();
  void Failed(const asio::error_code& error);

  asio::io_context& m_io;
  Logger& m_log;
  LogRepeats& m_repeats;
  const std::string m_service;
  Accepted m_accepted;
  asio::strand<asio::io_context::executor_type> m_strand;
  asio::ip::tcp::acceptor m_acceptor;
  asio::steady_timer m_retry;
  std::chrono::milliseconds m_pause{0};
  uint16_t m_port = 0;
  std::atomic<bool> m_closed{false};
  std::atomic<int64_t> m_failures{0};
};

}  // namespace vsrv
