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
  uint16_t port() const { return port_; }

 private:
  void Accept();
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};
