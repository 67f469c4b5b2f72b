#pragma once
// Small TCP servers on 127.0.0.1 for the channel tests: each accepts one
// connection at a time, reads one request (framed by its length field),
// records it and lets a responder decide what goes back.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Replies.h"

namespace testing_support {

// WSAStartup for the life of the test program (the host's job in real use).
struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockInit() { WSACleanup(); }
};

inline bool SendBytes(SOCKET s, const void* data, int len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    int n = send(s, p, len, 0);
    if (n <= 0) return false;
    p += n;
    len -= n;
  }
  return true;
}

inline bool ReadExact(SOCKET s, char* out, int len) {
  int got = 0;
  while (got < len) {
    int n = recv(s, out + got, len - got, 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

inline int ReqInt(const std::string& req, size_t offset) {
  int v = 0;
  if (req.size() >= offset + 4) std::memcpy(&v, req.data() + offset, 4);
  return v;
}

class LoopbackServer {
public:
  // Gets the connected socket and the request; whatever it writes is the reply.
  using Responder = std::function<void(SOCKET, const std::string&)>;

  // address: the loopback address to listen on, in host byte order.
  explicit LoopbackServer(Responder responder, int backlog = SOMAXCONN, u_long address = INADDR_LOOPBACK)
      : m_responder(std::move(responder)) {
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listen, backlog);
    int len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }

  ~LoopbackServer() { Stop(); }

  // Starts accepting (a server that is only listening never accepts).
  void Run() {
    m_thread = std::thread([this] {
      if (s_onThreadStart) s_onThreadStart();
      Loop();
    });
  }

  // Called first on every server thread (a test that makes memory run out
  // keeps its servers out of it).
  static inline void (*s_onThreadStart)() = nullptr;

  void Stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    m_listen = INVALID_SOCKET;
  }

  unsigned short Port() const { return m_port; }
  bool Stopping() const { return m_stopping; }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
  }

private:
  void Loop() {
    while (!m_stopping) {
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(m_listen, &fds);
      timeval tv{0, 20000};
      if (select(0, &fds, nullptr, nullptr, &tv) <= 0) continue;
      SOCKET s = accept(m_listen, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      std::string req;
      char head[4];
      if (ReadExact(s, head, 4)) {
        int total = 0;
        std::memcpy(&total, head, 4);
        if (total < 4 || total > 1024) total = 4;
        req.assign(head, 4);
        req.resize(static_cast<size_t>(total));
        if (total > 4 && !ReadExact(s, &req[4], total - 4)) req.resize(4);
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(req);
      }
      m_responder(s, req);
      closesocket(s);
    }
  }

  Responder m_responder;
  SOCKET m_listen = INVALID_SOCKET;
  unsigned short m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// A loopback port that nothing listens on (connections are refused).
inline unsigned short RefusingPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  closesocket(s);
  return ntohs(addr.sin_port);
}

}  // namespace testing_support
