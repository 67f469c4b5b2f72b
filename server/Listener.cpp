#include "server/Listener.h"

#include <array>

#include "channel/WireFormat.h"

namespace vsrv {

namespace {
// The largest request of either service is far below this.
constexpr size_t kMaxRequest = 128;
}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<Listener> owner)
      : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_owner(std::move(owner)) {}

  ~Connection() { m_owner->ConnectionDone(); }

  void Start() {
    asio::error_code ec;
    auto remote = m_socket.remote_endpoint(ec);
    if (!ec) m_peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    ArmDeadline();
    size_t header = m_owner->m_protocol.HeaderSize();
    asio::async_read(m_socket, asio::buffer(m_buffer.data(), header),
                     [self = shared_from_this()](const asio::error_code& error, size_t) { self->OnHeader(error); });
  }

private:
  void ArmDeadline() {
    m_timer.expires_after(m_owner->m_limits.timeout);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error) return;  // cancelled: the step finished in time
      LogLine(self->m_owner->m_log, LogLevel::Info, "timeout")
          .Str("service", self->m_owner->m_protocol.Name())
          .Str("peer", self->m_peer);
      asio::error_code ignored;
      self->m_socket.close(ignored);
    });
  }

  void OnHeader(const asio::error_code& error) {
    if (error) return Dropped(error);
    Protocol& protocol = m_owner->m_protocol;
    size_t header = protocol.HeaderSize();
    m_length = protocol.RequestLength(m_buffer.data());
    if (m_length < header || m_length > m_buffer.size()) {
      int32_t announced = 0;
      std::memcpy(&announced, m_buffer.data(), sizeof(announced));
      LogLine(m_owner->m_log, LogLevel::Warn, "rejected")
          .Str("service", protocol.Name())
          .Str("peer", m_peer)
          .Int("length", announced);
      return Finish();
    }
    if (m_length == header) return OnBody({});
    asio::async_read(m_socket, asio::buffer(m_buffer.data() + header, m_length - header),
                     [self = shared_from_this()](const asio::error_code& e, size_t) { self->OnBody(e); });
  }

  void OnBody(const asio::error_code& error) {
    if (error) return Dropped(error);
    m_timer.cancel();
    // Password hashing and the database run on the worker pool, never on the
    // threads that serve the sockets.
    asio::post(m_owner->m_workers, [self = shared_from_this()]() {
      Message reply = self->m_owner->m_protocol.Handle(self->m_buffer.data(), self->m_length, self->m_peer);
      asio::post(self->m_socket.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->Write(std::move(reply)); });
    });
  }

  void Write(Message reply) {
    if (reply.empty()) return Finish();
    m_reply = std::move(reply);
    ArmDeadline();
    asio::async_write(m_socket, asio::buffer(m_reply),
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                        if (error) return self->Dropped(error);
                        self->Finish();
                      });
  }

  // The peer went away, or the deadline closed the socket (and said so).
  void Dropped(const asio::error_code& error) {
    if (error != asio::error::operation_aborted) {
      LogLine(m_owner->m_log, LogLevel::Debug, "dropped")
          .Str("service", m_owner->m_protocol.Name())
          .Str("peer", m_peer)
          .Str("why", error.message());
    }
    Finish();
  }

  void Finish() {
    m_timer.cancel();
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }

  asio::ip::tcp::socket m_socket;
  asio::steady_timer m_timer;
  std::shared_ptr<Listener> m_owner;
  std::array<uint8_t, kMaxRequest> m_buffer{};
  size_t m_length = 0;
  Message m_reply;
  std::string m_peer = "?";
};

Listener::Listener(asio::io_context& io, asio::thread_pool& workers, Protocol& protocol, Logger& log,
                   const ListenerLimits& limits)
    : m_io(io), m_workers(workers), m_protocol(protocol), m_log(log), m_limits(limits), m_strand(asio::make_strand(io)),
      m_acceptor(m_strand), m_retry(m_strand) {}

void Listener::Open(const asio::ip::address& address, uint16_t port) {
  asio::ip::tcp::endpoint endpoint(address, port);
  m_acceptor.open(endpoint.protocol());
  m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  m_acceptor.bind(endpoint);
  m_acceptor.listen(asio::socket_base::max_listen_connections);
  m_port = m_acceptor.local_endpoint().port();
}

void Listener::Start() {
  asio::post(m_strand, [self = shared_from_this()] { self->Accept(); });
}

void Listener::Close() {
  m_closed = true;
  asio::post(m_strand, [self = shared_from_this()] {
    asio::error_code ignored;
    self->m_acceptor.close(ignored);
    self->m_retry.cancel();
  });
}

void Listener::Accept() {
  if (m_closed || m_accepting) return;
  m_accepting = true;
  m_acceptor.async_accept(asio::make_strand(m_io),
                          [self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
                            self->m_accepting = false;
                            if (self->m_closed) return;
                            if (error) {
                              // Out of descriptors and the like: wait a little instead of spinning.
                              LogLine(self->m_log, LogLevel::Warn, "accept_failed")
                                  .Str("service", self->m_protocol.Name())
                                  .Str("why", error.message());
                              self->m_retry.expires_after(std::chrono::milliseconds(100));
                              self->m_retry.async_wait([self](const asio::error_code& e) {
                                if (!e) self->Accept();
                              });
                              return;
                            }
                            ++self->m_active;
                            std::make_shared<Connection>(std::move(socket), self)->Start();
                            // At the cap, further clients wait in the listen queue until a
                            // connection ends.
                            if (self->m_active < self->m_limits.maxConnections) self->Accept();
                          });
}

void Listener::ConnectionDone() {
  --m_active;
  if (m_closed) return;
  asio::post(m_strand, [self = shared_from_this()] {
    if (self->m_active < self->m_limits.maxConnections) self->Accept();
  });
}

}  // namespace vsrv
