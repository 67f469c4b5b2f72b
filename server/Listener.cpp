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

class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<Listener> owner)
      : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_owner(std::move(owner)),
        m_started(std::chrono::steady_clock::now()) {}

  ~Connection() {
    if (m_shed) --m_owner->m_shedding;
    ReleaseAddressSlot();
    m_owner->ConnectionDone(this);
  }

  // Whether the listener may close it to make room, and how far it got.
  bool Sheddable() const { return m_waiting.load() && !m_shed.load(); }
  size_t Progress() const { return m_progress.load(); }
  std::chrono::steady_clock::time_point Started() const { return m_started; }

  // Picked to make room: closed if it still waits for its request.
  void ShedNow() {
    if (m_shed.exchange(true)) return;
    ++m_owner->m_shedding;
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
    m_owner->Register(shared_from_this());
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
    m_timer.expires_at(m_started + deadline);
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
    if (m_owner->TakeAddressSlot(m_peer.key)) {
      m_counted = true;
      return true;
    }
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
                               self->m_progress += n;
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
          std::min(m_started + m_owner->m_limits.timeout, std::chrono::steady_clock::now() + m_owner->m_limits.body);
      m_timer.expires_at(deadline);
      m_timer.async_wait([self = shared_from_this()](const asio::error_code& e) { self->OnDeadline(e); });
    }
    if (m_have < m_length) return Read(m_length - m_have);
    m_stage = Stage::Working;
    m_waiting = false;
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

  // Before the socket closes: a client that opens its next connection as
  // soon as it sees this one end must find the place free.
  void ReleaseAddressSlot() {
    if (!m_counted) return;
    m_counted = false;
    m_owner->GiveAddressSlot(m_peer.key);
  }

  void Finish() {
    m_stage = Stage::Done;
    m_waiting = false;
    ReleaseAddressSlot();
    m_timer.cancel();
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }

  asio::ip::tcp::socket m_socket;
  asio::steady_timer m_timer;
  std::shared_ptr<Listener> m_owner;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_read;  // the whole request was in
  Stage m_stage = Stage::Header;
  Peer m_peer;
  bool m_counted = false;  // holds a place under its address's cap
  bool m_delayed = false;  // a throttled answer waits on m_timer
  // A proxy header, then the request; what follows the request is ignored.
  std::array<uint8_t, kMaxProxyHeader + kMaxRequest> m_buffer{};
  size_t m_have = 0;
  size_t m_length = 0;
  Message m_reply;
  std::atomic<bool> m_waiting{true};  // still reading its request
  std::atomic<bool> m_shed{false};    // picked to make room
  std::atomic<size_t> m_progress{0};  // bytes received
};

Listener::Listener(const ListenerContext& context, Protocol& protocol, const ListenerLimits& limits)
    : m_context(context), m_protocol(protocol), m_limits(limits), m_strand(asio::make_strand(context.io)),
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
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_connections) {
      if (auto connection = entry.second.lock()) live.push_back(std::move(connection));
    }
  }
  for (auto& connection : live) connection->CloseIfWaiting();
}

void Listener::Accept() {
  if (m_closed || m_accepting) return;
  m_accepting = true;
  m_acceptor.async_accept(asio::make_strand(m_context.io),
                          [self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
                            self->m_accepting = false;
                            if (self->m_closed) return;
                            if (error) {
                              // Out of descriptors and the like: wait a little instead of spinning.
                              LogLine(self->m_context.log, LogLevel::Warn, "accept_failed")
                                  .Str("service", self->m_protocol.Name())
                                  .Str("why", error.message());
                              self->m_retry.expires_after(std::chrono::milliseconds(100));
                              self->m_retry.async_wait([self](const asio::error_code& e) {
                                if (!e) self->Accept();
                              });
                              return;
                            }
                            ++self->m_active;
                            auto connection = std::make_shared<Connection>(std::move(socket), self);
                            connection->Start();
                            // Pausing accept at the cap would let slow senders shut everybody
                            // else out; making room keeps the port open to newcomers.
                            // Those already picked still count until they are gone: not one more
                            // is closed than there are newcomers.
                            if (self->m_active - self->m_shedding > self->m_limits.maxConnections) {
                              self->Shed(connection);
                            }
                            self->Accept();
                          });
}

double SendingRate(size_t bytesReceived, double msConnected) {
  return (static_cast<double>(bytesReceived) + 1.0) / (std::max(0.0, msConnected) + 1.0);
}

void Listener::Shed(const std::shared_ptr<Connection>& fresh) {
  // Looked at outside the lock: a connection whose last owner is this list
  // ends here, and its end takes the lock.
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    live.reserve(m_connections.size());
    for (auto& entry : m_connections) {
      if (auto c = entry.second.lock()) live.push_back(std::move(c));
    }
  }
  std::shared_ptr<Connection> victim;
  auto now = std::chrono::steady_clock::now();
  double lowest = 0;
  for (const auto& c : live) {
    if (c == fresh || !c->Sheddable()) continue;
    double ms = std::chrono::duration<double, std::milli>(now - c->Started()).count();
    double rate = SendingRate(c->Progress(), ms);
    if (!victim || rate < lowest || (rate == lowest && c->Started() < victim->Started())) {
      victim = c;
      lowest = rate;
    }
  }
  if (!victim && fresh->Sheddable()) victim = fresh;
  if (victim) victim->ShedNow();
}

bool Listener::TakeAddressSlot(const ClientKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_perAddress.find(key);
  if (m_limits.maxPerAddress > 0 && it != m_perAddress.end() && it->second >= m_limits.maxPerAddress) return false;
  std::vector<PrefixKey> prefixes = PrefixesOf(key);
  if (m_limits.maxPerPrefix > 0) {
    for (const PrefixKey& p : prefixes) {
      auto found = m_perPrefix.find(p);
      if (found != m_perPrefix.end() && found->second >= m_limits.maxPerPrefix) return false;
    }
  }
  ++m_perAddress[key];
  for (const PrefixKey& p : prefixes) ++m_perPrefix[p];
  return true;
}

void Listener::Register(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.emplace(connection.get(), connection);
}

void Listener::GiveAddressSlot(const ClientKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_perAddress.find(key);
  if (it != m_perAddress.end() && --it->second <= 0) m_perAddress.erase(it);
  for (const PrefixKey& p : PrefixesOf(key)) {
    auto found = m_perPrefix.find(p);
    if (found != m_perPrefix.end() && --found->second <= 0) m_perPrefix.erase(found);
  }
}

void Listener::ConnectionDone(Connection* connection) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(connection);
  }
  --m_active;
  if (m_closed) return;
  asio::post(m_strand, [self = shared_from_this()] {
    if (self->m_active < self->m_limits.maxConnections) self->Accept();
  });
}

}  // namespace vsrv
