#pragma once
// The yardstick: a server that frames account requests exactly like the real
// one (header, announced length) and answers each with a fixed reply, with no
// storage, hashing or worker hand-off.

#include <asio.hpp>

#include <cstdint>
#include <thread>
#include <vector>

class BaselineServer {
public:
  BaselineServer();
  ~BaselineServer();
  uint16_t port() const { return m_port; }

private:
  void Accept();
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_port = 0;
  std::thread m_thread;
};
