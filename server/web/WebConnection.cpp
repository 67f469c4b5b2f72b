/*
 * Drives one web connection through its stages, with every handler on the timer's executor. Begin
 * checks the per-address count and starts TLS when the port has it. Ready arms the header deadline
 * and parses; Read feeds received bytes to the parser; Dispatch hands a complete request to the
 * port's handler together with a WebSend that posts back to this executor; Write sends the answer
 * and returns to Ready for the next request. m_stage is the state every callback checks first, so
 * a completion that arrives after Finish, or after the stage moved on, does nothing. A single
 * timer carries each deadline, and each Arm replaces the last one.
 */
#include "server/web/WebConnection.h"

#include <algorithm>

namespace vsrv {
namespace web {

namespace {
// Interim answer sent when the parser reports that the client waits for leave to send its body;
// sizeof minus one leaves out the terminating NUL.
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
}  // namespace

WebConnection::WebConnection(asio::ip::tcp::socket socket, std::shared_ptr<const WebPort> port)
    : AdmittedConnection(port->admission), m_port(std::move(port)), m_socket(std::move(socket)),
      m_timer(m_socket.get_executor()), m_parser(m_port->limits) {}

void WebConnection::Start() {
  // Posting puts Begin on the same executor as every later handler, and the captured shared_ptr
  // keeps the connection alive until Begin runs.
  asio::post(m_timer.get_executor(), [self = shared_from_this()] { self->Begin(); });
}

void WebConnection::Begin() {
  asio::error_code ec;
  // remote_endpoint fails when the peer has already disconnected, and then the connection just
  // finishes.
  m_remote = m_socket.remote_endpoint(ec);
  if (ec) return Finish();  // gone before we looked
  // The peer key is what CountUnder counts against; connections from listed proxies skip that
  // count because one proxy connection carries many clients.
  m_peer = PeerOf(m_remote.address(), m_remote.port());
  // A proxy carries many clients; the requests it forwards name them.
  if (!m_port->proxies.Contains(m_remote.address()) && !CountUnder(m_peer.key)) {
    // The refusal is logged at most as often as LogRepeats admits per address, but the connection
    // is closed every time.
    if (m_port->repeats.Admit(LogLevel::Warn, "too_many_connections", m_peer.address)) {
      LogLine(m_port->log, LogLevel::Warn, "too_many_connections")
          .Str("service", m_port->service)
          .Str("peer", m_peer.text)
          .Int("limit", m_port->admission->Limits().maxPerAddress);
    }
    return Finish();
  }
  if (!m_port->tls) return Ready();
  // The TLS stream takes ownership of m_socket, so from here Socket() reaches the TCP socket
  // through next_layer().
  m_tls.emplace(std::move(m_socket), *m_port->tls);
  m_stage = Stage::Handshake;
  // The handshake deadline counts from Started() rather than from now.
  Arm(Started() + m_port->deadlines.handshake);
  m_tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const asio::error_code& error) {
    // A deadline or a shutdown that already ran Finish left the stage at Done, so a late handshake
    // completion is ignored.
    if (self->m_stage != Stage::Handshake) return;
    if (error) {
      LogLine(self->m_port->log, LogLevel::Debug, "dropped")
          .Str("service", self->m_port->service)
          .Str("peer", self->m_peer.text)
          .Str("why", error.message());
      return self->Finish();
    }
    self->Ready();
  });
}

void WebConnection::CloseIfWaiting() {
  asio::post(m_timer.get_executor(), [self = shared_from_this()] {
    // Waiting covers the handshake, header and body stages, where nothing is owed to the client,
    // so it closes now; otherwise m_closeAfter makes Write close after the current answer.
    if (self->Waiting()) return self->Finish();
    self->m_closeAfter = true;
  });
}

void WebConnection::Evict() {
  asio::post(m_timer.get_executor(), [self = shared_from_this()] {
    // Only a connection still waiting on its client is shed; one whose request is being worked on
    // or written keeps its place.
    if (!self->Waiting()) return;
    self->Note(LogLevel::Info, "shed", nullptr);
    self->Finish();
  });
}

void WebConnection::Arm(std::chrono::steady_clock::time_point when) {
  // Setting a new expiry cancels the pending wait, whose handler then gets an error that
  // OnDeadline ignores.
  m_timer.expires_at(when);
  m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) { self->OnDeadline(error); });
}

void WebConnection::OnDeadline(const asio::error_code& error) {
  // Cancelled, or a wait that expired just as its step finished.
  if (error || m_stage == Stage::Done || m_timer.expiry() > std::chrono::steady_clock::now()) return;
  // Indexed by Stage in declaration order, so Working reports "answer" and Writing "reply taken";
  // Done never gets here because of the early return above.
  static const char* const kWhat[] = {"handshake", "header", "body", "answer", "reply taken", ""};
  Note(LogLevel::Info, "timeout", kWhat[static_cast<int>(m_stage)]);
  Finish();
}

void WebConnection::Note(LogLevel level, const char* event, const char* why) {
  // Lines beyond what LogRepeats admits for this event and address are dropped without a trace.
  if (!m_port->repeats.Admit(level, event, m_peer.address)) return;
  LogLine line(m_port->log, level, event);
  line.Str("service", m_port->service).Str("peer", m_peer.text);
  if (why) line.Str(event == std::string("timeout") ? "waiting_for" : "why", why);
}

// Ready for a request: its header must come within the header deadline
// from now, all of it within the request time-out.
void WebConnection::Ready() {
  if (m_closeAfter) return Finish();
  m_stage = Stage::Header;
  // From here the connection counts as waiting on its client until its request is complete, which
  // is what Evict and CloseIfWaiting look at.
  SetWaiting(true);
  m_requestStart = std::chrono::steady_clock::now();
  // With the defaults (header 2000 ms, request 5000 ms) the first deadline falls 2000 ms after the
  // connection becomes ready.
  Arm(m_requestStart + std::min(m_port->deadlines.header, m_port->deadlines.request));
  Parse();
}

void WebConnection::Parse() {
  while (true) {
    size_t used = 0;
    // Feed may consume only a prefix; what it leaves in m_pending can be the start of a pipelined
    // next request.
    HttpParse result = m_parser.Feed(m_pending.data(), m_pending.size(), &used);
    m_pending.erase(0, used);
    switch (result) {
      case HttpParse::NeedMore:
        // With nothing left, read more; with bytes left and some consumed, feed the rest; with
        // bytes left and none consumed the parser cannot progress, which is treated as malformed.
        if (m_pending.empty()) return Read();
        if (used > 0) continue;
        Note(LogLevel::Info, "web_rejected", "malformed");  // the parser took nothing of it
        return Finish();
      case HttpParse::HeaderDone: {
        m_stage = Stage::Body;
        auto now = std::chrono::steady_clock::now();
        // Example: request 5000 ms started at t=0, header done at t=1500, body 1000 ms gives
        // min(5000, 2500), a deadline at t=2500.
        Arm(std::min(m_requestStart + m_port->deadlines.request, now + m_port->deadlines.body));
        break;
      }
      case HttpParse::Done:
        // Bytes after this request stay in m_pending and are parsed only after the answer has been
        // written.
        return Dispatch(m_parser.Take());
      case HttpParse::Invalid:
        Note(LogLevel::Info, "web_rejected", "malformed");
        return Finish();
      case HttpParse::TooLarge:
        Note(LogLevel::Info, "web_rejected", "too_large");
        return Finish();
    }
    // The header asked to hear that the body is welcome before sending it.
    if (m_stage == Stage::Body && m_pending.empty() && m_parser.ExpectsContinue()) return Continue();
  }
}

void WebConnection::Continue() {
  auto write = [self = shared_from_this()](const asio::error_code& error, size_t) {
    // A deadline that fired while the interim answer was being written has moved the stage, so the
    // connection ends instead of reading.
    if (error || self->m_stage != Stage::Body) return self->Finish();
    self->Read();
  };
  if (m_tls) {
    asio::async_write(*m_tls, asio::buffer(kContinue, sizeof(kContinue) - 1), write);
  } else {
    asio::async_write(m_socket, asio::buffer(kContinue, sizeof(kContinue) - 1), write);
  }
}

void WebConnection::Read() {
  auto done = [self = shared_from_this()](const asio::error_code& error, size_t n) {
    // Checked before the error so that a read completing after Finish does not run Finish again or
    // append to a closed connection.
    if (self->m_stage == Stage::Done) return;
    if (error) return self->Finish();  // gone, or closed by a deadline
    self->Received(n);
    self->m_pending.append(self->m_readBuffer.data(), n);
    self->Parse();
  };
  if (m_tls) {
    m_tls->async_read_some(asio::buffer(m_readBuffer), done);
  } else {
    m_socket.async_read_some(asio::buffer(m_readBuffer), done);
  }
}

void WebConnection::Dispatch(HttpMessage message) {
  // Working is not a waiting stage, so the connection cannot be shed while its request is being
  // handled; the handle deadline (60 s by default) bounds that work.
  m_stage = Stage::Working;
  SetWaiting(false);
  Arm(std::chrono::steady_clock::now() + m_port->deadlines.handle);
  auto self = shared_from_this();
  // The handler may call send from any thread; posting brings the write back to this executor, and
  // the Working check drops an answer that arrives after a deadline ended the connection.
  WebSend send = [self](std::string bytes, bool close) {
    asio::post(self->m_timer.get_executor(), [self, bytes = std::move(bytes), close]() mutable {
      if (self->m_stage == Stage::Working) self->Write(std::move(bytes), close);
    });
  };
  try {
    // A throwing handler ends the connection; a send it already handed out finds the stage Done
    // and writes nothing.
    m_port->handle(std::move(message), m_remote, std::move(send));
  } catch (const std::exception& e) {
    LogLine(m_port->log, LogLevel::Error, "web_failed").Str("peer", m_peer.text).Str("what", e.what());
    Finish();
  }
}

void WebConnection::Write(std::string bytes, bool close) {
  m_stage = Stage::Writing;
  m_out = std::move(bytes);
  // A shutdown requested during the work forces this answer to be the last.
  if (m_closeAfter) close = true;
  // The request deadline is reused to bound how long the client takes to read the answer.
  Arm(std::chrono::steady_clock::now() + m_port->deadlines.request);
  auto written = [self = shared_from_this(), close](const asio::error_code& error, size_t) {
    // An error, a requested close, or a stage moved by a deadline ends the connection; otherwise
    // it waits for the next request.
    if (error || close || self->m_stage != Stage::Writing) return self->Finish();
    self->Ready();
  };
  if (m_tls) {
    asio::async_write(*m_tls, asio::buffer(m_out), written);
  } else {
    asio::async_write(m_socket, asio::buffer(m_out), written);
  }
}

void WebConnection::Finish() {
  // A second Finish returns at once only when the socket is already closed.
  if (m_stage == Stage::Done && !Socket().is_open()) return;
  m_stage = Stage::Done;
  SetWaiting(false);
  // Before the socket closes: a client that reconnects as soon as it sees
  // the close must find its place free.
  ReleaseCount();
  // Cancelling makes the pending wait complete with an error, which OnDeadline ignores.
  m_timer.cancel();
  asio::error_code ignored;
  // Errors are ignored because the peer may already have gone.
  Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  Socket().close(ignored);
}

}  // namespace web
}  // namespace vsrv
