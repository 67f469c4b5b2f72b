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
      : socket_(std::move(socket)), timer_(socket_.get_executor()), owner_(std::move(owner)) {}

  ~Connection() { owner_->ConnectionDone(); }

  void Start() {
    asio::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) peer_ = remote.address().to_string() + ":" + std::to_string(remote.port());
    ArmDeadline();
    size_t header = owner_->protocol_.HeaderSize();
    asio::async_read(socket_, asio::buffer(buffer_.data(), header),
                     [self = shared_from_this()](const asio::error_code& error, size_t) { self->OnHeader(error); });
  }

 private:
  void ArmDeadline() {
    timer_.expires_after(owner_->limits_.timeout);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error) return;  // cancelled: the step finished in time
      LogLine(self->owner_->log_, LogLevel::Info, "timeout")
          .Str("service", self->owner_->protocol_.Name())
          .Str("peer", self->peer_);
      asio::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void OnHeader(const asio::error_code& error) {
    if (error) return Dropped(error);
    Protocol& protocol = owner_->protocol_;
    size_t header = protocol.HeaderSize();
    length_ = protocol.RequestLength(buffer_.data());
    if (length_ < header || length_ > buffer_.size()) {
      int32_t announced = 0;
      std::memcpy(&announced, buffer_.data(), sizeof(announced));
      LogLine(owner_->log_, LogLevel::Warn, "rejected")
          .Str("service", protocol.Name())
          .Str("peer", peer_)
          .Int("length", announced);
      return Finish();
    }
    if (length_ == header) return OnBody({});
    asio::async_read(socket_, asio::buffer(buffer_.data() + header, length_ - header),
                     [self = shared_from_this()](const asio::error_code& e, size_t) { self->OnBody(e); });
  }

  void OnBody(const asio::error_code& error) {
    if (error) return Dropped(error);
    timer_.cancel();
    // Password hashing and the database run on the worker pool, never on the
    // threads that serve the sockets.
    asio::post(owner_->workers_, [self = shared_from_this()]() {
      Message reply = self->owner_->protocol_.Handle(self->buffer_.data(), self->length_, self->peer_);
      asio::post(self->socket_.get_executor(), [self, reply = std::move(reply)]() mutable {
        self->Write(std::move(reply));
      });
    });
  }

  void Write(Message reply) {
    if (reply.empty()) return Finish();
    reply_ = std::move(reply);
    ArmDeadline();
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                        if (error) return self->Dropped(error);
                        self->Finish();
                      });
  }

  // The peer went away, or the deadline closed the socket (and said so).
  void Dropped(const asio::error_code& error) {
    if (error != asio::error::operation_aborted) {
      LogLine(owner_->log_, LogLevel::Debug, "dropped")
          .Str("service", owner_->protocol_.Name())
          .Str("peer", peer_)
          .Str("why", error.message());
    }
    Finish();
  }

  void Finish() {
    timer_.cancel();
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<Listener> owner_;
  std::array<uint8_t, kMaxRequest> buffer_{};
  size_t length_ = 0;
  Message reply_;
  std::string peer_ = "?";
};

Listener::Listener(asio::io_context& io, asio::thread_pool& workers, Protocol& protocol, Logger& log,
                   const ListenerLimits& limits)
    : io_(io),
      workers_(workers),
      protocol_(protocol),
      log_(log),
      limits_(limits),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      retry_(strand_) {}

void Listener::Open(const asio::ip::address& address, uint16_t port) {
  asio::ip::tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

void Listener::Start() {
  asio::post(strand_, [self = shared_from_this()] { self->Accept(); });
}

void Listener::Close() {
  closed_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    asio::error_code ignored;
    self->acceptor_.close(ignored);
    self->retry_.cancel();
  });
}

void Listener::Accept() {
  if (closed_ || accepting_) return;
  accepting_ = true;
  acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](const asio::error_code& error,
                                                                             asio::ip::tcp::socket socket) {
    self->accepting_ = false;
    if (self->closed_) return;
    if (error) {
      // Out of descriptors and the like: wait a little instead of spinning.
      LogLine(self->log_, LogLevel::Warn, "accept_failed")
          .Str("service", self->protocol_.Name())
          .Str("why", error.message());
      self->retry_.expires_after(std::chrono::milliseconds(100));
      self->retry_.async_wait([self](const asio::error_code& e) {
        if (!e) self->Accept();
      });
      return;
    }
    ++self->active_;
    std::make_shared<Connection>(std::move(socket), self)->Start();
    // At the cap, further clients wait in the listen queue until a
    // connection ends.
    if (self->active_ < self->limits_.maxConnections) self->Accept();
  });
}

void Listener::ConnectionDone() {
  --active_;
  if (closed_) return;
  asio::post(strand_, [self = shared_from_this()] {
    if (self->active_ < self->limits_.maxConnections) self->Accept();
  });
}

}  // namespace vsrv
