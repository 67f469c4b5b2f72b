/*
 * Accepts TCP connections for one service on a strand, hands each socket to the Accepted callback,
 * and starts the next accept straight away. The socket is bound to a new strand of its own. An
 * accept error waits on a timer before retrying, and a success resets the pause. Every handler
 * captures shared_from_this, so the loop must be owned by a shared_ptr and stays alive while an
 * accept or wait is pending. Open must come before Start. Close sets m_closed and closes the
 * acceptor and timer on the strand; pending handlers then return without re-arming.
 */
#include "server/AcceptLoop.h"

#include <algorithm>

namespace vsrv {

namespace {
constexpr std::chrono::milliseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{1000};
}  // namespace

AcceptLoop::AcceptLoop(asio::io_context& io, Logger& log, LogRepeats& repeats, std::string service, Accepted accepted)
    : m_io(io), m_log(log), m_repeats(repeats), m_service(std::move(service)), m_accepted(std::move(accepted)),
      m_strand(asio::make_strand(io)), m_acceptor(m_strand), m_retry(m_strand) {}

void AcceptLoop::Open(const asio::ip::address& address, uint16_t port) {
  asio::ip::tcp::endpoint endpoint(address, port);
  // The throwing overloads are used, so a failure to open, bind or listen throws instead of
  // returning.
  m_acceptor.open(endpoint.protocol());
  m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  m_acceptor.bind(endpoint);
  m_acceptor.listen(asio::socket_base::max_listen_connections);
  // With port 0 the system picks a port; m_port records the one actually bound.
  m_port = m_acceptor.local_endpoint().port();
}

void AcceptLoop::Start() {
  asio::post(m_strand, [self = shared_from_this()] { self->Accept(); });
}

void AcceptLoop::Close() {
  m_closed = true;
  asio::post(m_strand, [self = shared_from_this()] {
    asio::error_code ignored;
    self->m_acceptor.close(ignored);
    self->m_retry.cancel();
  });
}

void AcceptLoop::Accept() {
  if (m_closed) return;
  m_acceptor.async_accept(asio::make_strand(m_io),
                          [self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
                            // Checked first, because closing the acceptor completes the pending
                            // accept with an error that must not be logged or retried.
                            if (self->m_closed) return;
                            if (error) return self->Failed(error);
                            self->m_pause = std::chrono::milliseconds(0);
                            self->m_accepted(std::move(socket));
                            self->Accept();
                          });
}

void AcceptLoop::Failed(const asio::error_code& error) {
  ++m_failures;
  // The pause doubles, clamped to 50..1000 ms: starting from 0, it goes 50, 100, 200, 400, 800,
  // then stays at 1000.
  m_pause = std::clamp(m_pause * 2, kFirstPause, kLongestPause);
  // The key is the port: an accept has no peer yet.
  if (m_repeats.Admit(LogLevel::Warn, "accept_failed", m_service)) {
    LogLine(m_log, LogLevel::Warn, "accept_failed")
        .Str("service", m_service)
        .Str("why", error.message())
        .Int("retry_ms", static_cast<int64_t>(m_pause.count()));
  }
  m_retry.expires_after(m_pause);
  m_retry.async_wait([self = shared_from_this()](const asio::error_code& e) {
    // A cancelled wait, as Close causes, returns without accepting again.
    if (!e) self->Accept();
  });
}

}  // namespace vsrv
