#include "server/Listener.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "server/Deadline.h"
#include "server/ProxyHeader.h"

namespace vsrv {

namespace {
// The largest request of either service is far below this.
constexpr size_t kMaxRequest = 128;
}  // namespace

class Connection : public AdmittedConnection, public std::enable_shared_from_this<Connection> {
public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<Listener> owner)
      : AdmittedConnection(owner->m_admission), m_socket(std::move(socket)), m_timer(m_socket.get_executor()),
        m_owner(std::move(owner)) {}

  // Picked to make room: closed if it still waits for its request.
  void Evict() override {
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
      if (!self->Waiting()) return;
      ++self->context().stats.connectionsShed;
      if (self->context().repeats.Admit(LogLevel::Info, "shed", self->m_peer.address)) {
        LogLine(self->context().log, LogLevel::Info, "shed")
            .Str("service", self->protocol().Name())
            .Str("peer", self->m_peer.text)
            .Int("received", static_cast<int64_t>(self->m_have));
      }
      self->Finish();
    });
  }

  void Start() {
    asio::error_code ec;
    auto remote = m_socket.remote_endpoint(ec);
    if (ec) return Finish();  // gone before we looked
    m_peer = PeerOf(remote.address(), remote.port());
    if (m_owner->m_context.proxies.Contains(remote.address())) {
      // A proxy carries many clients: its connections count once the
      // header has said whose they are.
      m_stage = Stage::Proxy;
    } else if (!CountAgainstAddress()) {
      return;
    } else {
      m_stage = Stage::Header;
    }
    auto deadline = std::min(m_owner->m_limits.firstBytes, m_owner->m_limits.timeout);
    m_timer.expires_at(Started() + deadline);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) { self->OnDeadline(error); });
    Advance();
  }

  // At shutdown: a connection that has not delivered a whole request is
  // closed (nothing of it was read, nothing is lost); a refusal held back
  // by the throttle delay goes out now.
  void CloseIfWaiting() {
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
      if (self->Waiting()) return self->Finish();
      if (self->m_delayed) self->m_timer.cancel();
    });
  }

private:
  enum class Stage { Proxy, Header, Body, Working, Writing, Done };

  bool Waiting() const { return m_stage == Stage::Proxy || m_stage == Stage::Header || m_stage == Stage::Body; }
  Protocol& protocol() { return m_owner->m_protocol; }
  const ListenerContext& context() { return m_owner->m_context; }

  bool CountAgainstAddress() {
    if (CountUnder(m_peer.key)) return true;
    ++context().stats.connectionsRefused;
    if (context().repeats.Admit(LogLevel::Warn, "too_many_connections", m_peer.address)) {
      LogLine(context().log, LogLevel::Warn, "too_many_connections")
          .Str("service", protocol().Name())
          .Str("peer", m_peer.text)
          .Int("limit", m_owner->m_limits.maxPerAddress);
    }
    Finish();
    return false;
  }

  void OnDeadline(const asio::error_code& error) {
    // Cancelled, or a wait that expired just as its step finished.
    if (error || m_stage == Stage::Working || m_stage == Stage::Done) return;
    if (context().repeats.Admit(LogLevel::Info, "timeout", m_peer.address)) {
      LogLine(context().log, LogLevel::Info, "timeout")
          .Str("service", protocol().Name())
          .Str("peer", m_peer.text)
          .Str("waiting_for", m_stage == Stage::Writing ? "reply taken" : "request");
    }
    asio::error_code ignored;
    m_socket.close(ignored);
  }

  // Reads at most `want` more bytes, then looks at what is there.
  void Read(size_t want) {
    want = std::min(want, m_buffer.size() - m_have);
    m_socket.async_read_some(asio::buffer(m_buffer.data() + m_have, want),
                             [self = shared_from_this()](const asio::error_code& error, size_t n) {
                               if (error) return self->Dropped(error);
                               self->m_have += n;
                               self->Received(n);
                               self->Advance();
                             });
  }

  void Advance() {
    if (m_stage == Stage::Proxy) {
      ProxyHeader header;
      switch (ParseProxyHeader(m_buffer.data(), m_have, &header)) {
        case ProxyParse::NeedMore:
          return Read(m_buffer.size() - m_have);
        case ProxyParse::Invalid:
          return Reject("bad_proxy_header", nullptr);
        case ProxyParse::Done:
          break;
      }
      std::memmove(m_buffer.data(), m_buffer.data() + header.length, m_have - header.length);
      m_have -= header.length;
      // Without a client address (LOCAL, UNKNOWN, other families) the
      // connection counts under the proxy's own: otherwise it would count
      // under nobody and escape every cap.
      if (header.hasAddress) m_peer = PeerOf(header.address, header.port);
      if (!CountAgainstAddress()) return;
      m_stage = Stage::Header;
    }
    size_t headerSize = protocol().HeaderSize();
    if (m_have < headerSize) return Read(headerSize - m_have);
    if (m_stage == Stage::Header) {
      m_length = protocol().RequestLength(m_buffer.data());
      if (m_length < headerSize || m_length > kMaxRequest) {
        int32_t announced = 0;
        std::memcpy(&announced, m_buffer.data(), sizeof(announced));
        return Reject("rejected", &announced);
      }
      m_stage = Stage::Body;
      // The largest request is under a hundred bytes: once its header is in,
      // the rest comes at once or not at all.
      auto deadline =
          std::min(Started() + m_owner->m_limits.timeout, std::chrono::steady_clock::now() + m_owner->m_limits.body);
      m_timer.expires_at(deadline);
      m_timer.async_wait([self = shared_from_this()](const asio::error_code& e) { self->OnDeadline(e); });
    }
    if (m_have < m_length) return Read(m_length - m_have);
    m_stage = Stage::Working;
    SetWaiting(false);
    m_timer.cancel();
    Dispatch();
  }

  void Reject(const char* event, const int32_t* announced) {
    if (context().repeats.Admit(LogLevel::Warn, event, m_peer.address)) {
      LogLine line(context().log, LogLevel::Warn, event);
      line.Str("service", protocol().Name()).Str("peer", m_peer.text);
      if (announced) line.Int("length", *announced);
    }
    Finish();
  }

  void Dispatch() {
    ++context().stats.requestsRead;
    // Hashing and the database run on the worker pools, never on the
    // threads that serve the sockets.
    auto read = std::chrono::steady_clock::now();
    m_read = read;
    WorkPools& target = context().pools;
    asio::thread_pool& pool = protocol().Light(m_buffer.data()) ? target.Light() : target.Cheap();
    asio::post(pool, [self = shared_from_this(), read]() {
      WorkPools& pools = self->context().pools;
      if (pools.Abandoned()) return self->Abandon();
      auto budget = self->m_owner->m_limits.deadline;
      // Out of time before it began: nothing of it was done, so the answer
      // "unavailable" is true, and the worker goes on to requests that can
      // still be answered in time.
      if (budget.count() > 0 && std::chrono::steady_clock::now() >= read + budget) return self->Expired(read);
      Answer answer;
      {
        WorkDeadline deadline(read, budget);
        answer = self->protocol().Handle(self->m_buffer.data(), self->m_length, self->m_peer);
      }
      auto floorEnd = read + answer.floor;
      if (!answer.slow) return self->PostReply(std::move(answer.reply), std::max(answer.delay, Left(floorEnd)));
      pools.PostHash(answer.client, answer.priority, [self, floorEnd, budget, slow = std::move(answer.slow)]() {
        if (self->context().pools.Abandoned()) return self->Abandon();
        WorkPools::YieldToCheapWork();
        // The wait for a hashing thread follows the hash queue's own rules;
        // the work from here on has a deadline of its own.
        WorkDeadline deadline(std::chrono::steady_clock::now(), budget);
        Message reply = slow();
        self->PostReply(std::move(reply), Left(floorEnd));
      });
    });
  }

  void Expired(std::chrono::steady_clock::time_point read) {
    ++context().stats.expired;
    if (context().repeats.Admit(LogLevel::Warn, "deadline_passed", m_peer.address)) {
      LogLine(context().log, LogLevel::Warn, "deadline_passed")
          .Str("service", protocol().Name())
          .Str("peer", m_peer.text)
          .Str("where", "queue");
    }
    Answer answer = protocol().Unavailable(m_buffer.data(), m_length);
    PostReply(std::move(answer.reply), std::max(answer.delay, Left(read + answer.floor)));
  }

  static std::chrono::milliseconds Left(std::chrono::steady_clock::time_point until) {
    auto left = until - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
  }

  void Abandon() {
    ++context().stats.abandoned;
    PostReply({});
  }

  void PostReply(Message reply, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    asio::post(m_socket.get_executor(), [self = shared_from_this(), reply = std::move(reply), delay]() mutable {
      // No holding back once the server is stopping.
      if (delay.count() <= 0 || self->m_owner->m_closed) return self->Write(std::move(reply));
      // Waits on the timer, not on a thread.
      self->m_delayed = true;
      self->m_timer.expires_after(delay);
      self->m_timer.async_wait([self, reply = std::move(reply)](const asio::error_code&) mutable {
        self->m_delayed = false;
        if (self->m_stage == Stage::Working) self->Write(std::move(reply));
      });
    });
  }

  void Write(Message reply) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_read).count();
    context().stats.metrics.Request(protocol().Name(), protocol().KindOf(m_buffer.data()),
                                    protocol().ResultOf(m_buffer.data(), reply), seconds);
    if (reply.empty()) return Finish();
    m_reply = std::move(reply);
    m_stage = Stage::Writing;
    m_timer.expires_after(m_owner->m_limits.timeout);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) { self->OnDeadline(error); });
    asio::async_write(m_socket, asio::buffer(m_reply),
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                        if (error) return self->Dropped(error);
                        self->Finish();
                      });
  }

  // The peer went away, or the deadline closed the socket (and said so).
  void Dropped(const asio::error_code& error) {
    if (error != asio::error::operation_aborted && m_stage != Stage::Done) {
      LogLine(context().log, LogLevel::Debug, "dropped")
          .Str("service", protocol().Name())
          .Str("peer", m_peer.text)
          .Str("why", error.message());
    }
    Finish();
  }

  void Finish() {
    m_stage = Stage::Done;
    SetWaiting(false);
    // Before the socket closes: a client that opens its next connection as
    // soon as it sees this one end must find the place free.
    ReleaseCount();
    m_timer.cancel();
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }

  asio::ip::tcp::socket m_socket;
  asio::steady_timer m_timer;
  std::shared_ptr<Listener> m_owner;
  std::chrono::steady_clock::time_point m_read;  // the whole request was in
  Stage m_stage = Stage::Header;
  Peer m_peer;
  bool m_delayed = false;  // a throttled answer waits on m_timer
  // A proxy header, then the request; what follows the request is ignored.
  std::array<uint8_t, kMaxProxyHeader + kMaxRequest> m_buffer{};
  size_t m_have = 0;
  size_t m_length = 0;
  Message m_reply;
};

ConnectionLimits ConnectionLimitsOf(const ListenerLimits& limits) {
  return ConnectionLimits{limits.maxConnections, limits.maxPerAddress, limits.maxPerPrefix};
}

Listener::Listener(const ListenerContext& context, Protocol& protocol, const ListenerLimits& limits)
    : m_context(context), m_protocol(protocol), m_limits(limits),
      m_admission(std::make_shared<ConnectionAdmission>(ConnectionLimitsOf(limits))) {}

void Listener::Open(const asio::ip::address& address, uint16_t port) {
  std::weak_ptr<Listener> weak = weak_from_this();
  m_loop = std::make_shared<AcceptLoop>(m_context.io, m_context.log, m_context.repeats, m_protocol.Name(),
                                        [weak](asio::ip::tcp::socket socket) {
                                          if (auto self = weak.lock()) self->Accepted(std::move(socket));
                                        });
  m_loop->Open(address, port);
  m_port = m_loop->Port();
}

void Listener::Start() {
  if (m_loop) m_loop->Start();
}

void Listener::Close() {
  m_closed = true;
  if (m_loop) m_loop->Close();
  for (auto& connection : m_admission->Live()) static_cast<Connection&>(*connection).CloseIfWaiting();
}

void Listener::Accepted(asio::ip::tcp::socket socket) {
  if (m_closed) return;
  auto connection = std::make_shared<Connection>(std::move(socket), shared_from_this());
  m_admission->Accepted(connection);
  connection->Start();
  // Pausing accept at the cap would let slow senders shut everybody else
  // out; making room keeps the port open to newcomers.
  m_admission->MakeRoom(connection);
}

}  // namespace vsrv
