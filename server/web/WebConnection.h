#pragma once
// One connection of a web port: the TLS handshake (when the port speaks
// HTTPS), then requests one after the other on the same connection, each
// read under the port's deadlines (the handshake; the header from when the
// connection is ready for it; the body soon after the header; the whole
// request), answered by the port, and the answer written before the next
// request is looked at, so pipelined requests are answered in order.

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/ClientAddress.h"
#include "server/ConnectionAdmission.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/web/HttpWire.h"

namespace vsrv {
namespace web {

struct WebDeadlines {
  std::chrono::milliseconds handshake{3000};  // the TLS handshake, from the connect
  std::chrono::milliseconds header{2000};     // a request's header, from when the connection is ready for it
  std::chrono::milliseconds body{1000};       // the rest once the header is in
  std::chrono::milliseconds request{5000};    // the whole request; again to take the answer
  std::chrono::milliseconds handle{60000};    // the port's own work on a request
};

// Sends one answer: its bytes, and whether the connection closes after it.
using WebSend = std::function<void(std::string bytes, bool close)>;

// What the connections of one web port share.
struct WebPort {
  std::string service;  // in log lines
  Logger& log;
  LogRepeats& repeats;
  const NetworkList& proxies;  // their connections carry many clients and count under none
  std::shared_ptr<ConnectionAdmission> admission;
  std::shared_ptr<asio::ssl::context> tls;  // null: plain HTTP
  WebDeadlines deadlines;
  HttpLimits limits;
  // Answers a request: calls `send` exactly once, from any thread.
  std::function<void(HttpMessage, const asio::ip::tcp::endpoint& remote, WebSend send)> handle;
};

class WebConnection : public AdmittedConnection, public std::enable_shared_from_this<WebConnection> {
public:
  WebConnection(asio::ip::tcp::socket socket, std::shared_ptr<const WebPort> port);

  // Begins on the connection's own strand.
  void Start();
  // At shutdown: closed now if it waits for its client, else after the
  // answer being worked on.
  void CloseIfWaiting();

private:
  enum class Stage { Handshake, Header, Body, Working, Writing, Done };

  void Begin();
  void Evict() override;
  bool Waiting() const { return m_stage == Stage::Handshake || m_stage == Stage::Header || m_stage == Stage::Body; }
  asio::ip::tcp::socket& Socket() { return m_tls ? m_tls->next_layer() : m_socket; }
  void Arm(std::chrono::steady_clock::time_point when);
  void OnDeadline(const asio::error_code& error);
  void Ready();
  void Parse();
  void Read();
  void Continue();
  void Dispatch(HttpMessage message);
  void Write(std::string bytes, bool close);
  void Note(LogLevel level, const char* event, const char* why);
  void Finish();

  std::shared_ptr<const WebPort> m_port;
  asio::ip::tcp::socket m_socket;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> m_tls;
  asio::steady_timer m_timer;
  Stage m_stage = Stage::Handshake;
  asio::ip::tcp::endpoint m_remote;
  Peer m_peer;
  HttpRequestParser m_parser;
  std::string m_pending;  // received and not yet parsed
  std::array<char, 4096> m_readBuffer{};
  std::string m_out;
  std::chrono::steady_clock::time_point m_requestStart;
  bool m_closeAfter = false;  // shutting down: close after the current answer
};

}  // namespace web
}  // namespace vsrv
