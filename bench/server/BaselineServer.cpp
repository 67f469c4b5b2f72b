#include "BaselineServer.h"

#include <array>
#include <cstring>
#include <memory>

#include "channel/WireFormat.h"

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  void Start() {
    asio::async_read(socket_, asio::buffer(buffer_.data(), sizeof(wire::AccountRequestHeader)),
                     [self = shared_from_this()](const asio::error_code& e, size_t) { self->OnHeader(e); });
  }

 private:
  void OnHeader(const asio::error_code& error) {
    if (error) return;
    int32_t length = 0;
    std::memcpy(&length, buffer_.data(), sizeof(length));
    size_t header = sizeof(wire::AccountRequestHeader);
    if (length < static_cast<int32_t>(header) || length > static_cast<int32_t>(buffer_.size())) return;
    asio::async_read(socket_, asio::buffer(buffer_.data() + header, static_cast<size_t>(length) - header),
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
    asio::async_write(socket_, asio::buffer(&kReply, sizeof(kReply)),
                      [self = shared_from_this()](const asio::error_code&, size_t) {
                        asio::error_code ignored;
                        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                      });
  }

  asio::ip::tcp::socket socket_;
  std::array<uint8_t, 128> buffer_{};
};

}  // namespace

BaselineServer::BaselineServer() : acceptor_(io_) {
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
  Accept();
  thread_ = std::thread([this] { io_.run(); });
}

BaselineServer::~BaselineServer() {
  io_.stop();
  thread_.join();
}

void BaselineServer::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (!error) std::make_shared<Session>(std::move(socket))->Start();
    Accept();
  });
}
