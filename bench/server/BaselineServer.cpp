/*
 * Runs a loopback TCP server on its own thread that reads each request's fixed header, then the
 * rest of the length it announces, answers with one fixed sign-in reply and shuts the connection
 * down. Each accepted socket gets a Session that is kept alive only by the shared_ptr copies
 * captured in its pending handlers, so it is freed as soon as a handler returns without queuing
 * more work. The constructor binds, queues the first accept and only then starts io_context::run,
 * and the destructor stops and joins that thread.
 */
#include "BaselineServer.h"

#include <array>
#include <cstring>
#include <memory>

#include "channel/WireFormat.h"

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
  explicit Session(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

  void Start() {
    asio::async_read(m_socket, asio::buffer(m_buffer.data(), sizeof(wire::AccountRequestHeader)),
                     [self = shared_from_this()](const asio::error_code& e, size_t) { self->OnHeader(e); });
  }

private:
  void OnHeader(const asio::error_code& error) {
    if (error) return;
    int32_t length = 0;
    // The announced length is the first four bytes of the header, in host byte order.
    std::memcpy(&length, m_buffer.data(), sizeof(length));
    size_t header = sizeof(wire::AccountRequestHeader);
    // The length must cover at least the header and fit the 128-byte buffer; otherwise the session
    // ends here and its socket closes when the Session is destroyed.
    if (length < static_cast<int32_t>(header) || length > static_cast<int32_t>(m_buffer.size())) return;
    asio::async_read(m_socket, asio::buffer(m_buffer.data() + header, static_cast<size_t>(length) - header),
                     [self = shared_from_this()](const asio::error_code& e, size_t) { self->OnBody(e); });
  }

  void OnBody(const asio::error_code& error) {
    if (error) return;
    // A fixed reply as long as a sign-in reply.
    static const auto kReply = [] {
      wire::LoginUPOkReply r{};
      r.header.length = sizeof(r);
      r.header.kind = wire::kKindLogin;
      r.header.code = wire::kCodeReplyOk;
      return r;
    }();
    asio::async_write(m_socket, asio::buffer(&kReply, sizeof(kReply)),
                      [self = shared_from_this()](const asio::error_code&, size_t) {
                        asio::error_code ignored;
                        self->m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                      });
  }

  asio::ip::tcp::socket m_socket;
  std::array<uint8_t, 128> m_buffer{};
};

}  // namespace

BaselineServer::BaselineServer() : m_acceptor(m_io) {
  // Port 0 lets the system choose a free port, which is read back into m_port after binding.
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_acceptor.open(endpoint.protocol());
  m_acceptor.bind(endpoint);
  m_acceptor.listen(asio::socket_base::max_listen_connections);
  m_port = m_acceptor.local_endpoint().port();
  Accept();
  m_thread = std::thread([this] { m_io.run(); });
}

BaselineServer::~BaselineServer() {
  m_io.stop();
  m_thread.join();
}

void BaselineServer::Accept() {
  m_acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (!error) std::make_shared<Session>(std::move(socket))->Start();
    // Re-armed even after a failed accept, so one error does not stop the server accepting.
    Accept();
  });
}
