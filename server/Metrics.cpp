/*
 * Keeps the Prometheus registry and its metric families inside a private Impl. Each Request,
 * Throttled and Notice call becomes an increment on a labelled series. Series are found through
 * per-family caches keyed by the joined label values; each cache is filled under one mutex, and
 * Increment and Observe run after that lock is released. Gauges are not pushed: Render calls the
 * function given to SetSampler, copies its numbers into the gauges and serialises the whole
 * registry.
 */
#include "server/Metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <mutex>
#include <unordered_map>

namespace vsrv {

// Matches the text format version that Render's output is written in.
const char* Metrics::kContentType = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// From a cheap answer (a millisecond) to a sign-in that waited for the hash
// queue and its floor (seconds).
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                                  0.25,  0.5,    1,     2.5,  5,     10};

// Each part is followed by a NUL, so ("ab", "c") gives "ab\0c\0" and ("a", "bc") gives "a\0bc\0",
// and the two keys differ.
std::string Key(std::initializer_list<const std::string*> parts) {
  std::string key;
  for (const std::string* p : parts) {
    key += *p;
    key += '\0';
  }
  return key;
}

}  // namespace

// Members are built in declaration order, so registry must come first: each family below registers
// into it while Impl is being built.
struct Metrics::Impl {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("vomsa_requests_total")
          .Help("Requests answered, by service, kind and result (no_reply: closed without an answer)")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& durations =
      prometheus::BuildHistogram()
          .Name("vomsa_request_duration_seconds")
          .Help(
              "Time from a whole request read to its answer handed to the socket, throttle delays and "
              "sign-in floors included")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& throttled = prometheus::BuildCounter()
                                                           .Name("vomsa_throttled_total")
                                                           .Help("Requests refused by a limit, by request and reason")
                                                           .Register(registry);
  prometheus::Family<prometheus::Counter>& notices =
      prometheus::BuildCounter()
          .Name("vomsa_payment_notifications_total")
          .Help("Payment notifications taken in, by provider and outcome")
          .Register(registry);
  prometheus::Family<prometheus::Gauge>& hashQueue = prometheus::BuildGauge()
                                                         .Name("vomsa_hash_queue_depth")
                                                         .Help("Password hashes admitted and not yet done")
                                                         .Register(registry);
  prometheus::Family<prometheus::Gauge>& connections =
      prometheus::BuildGauge().Name("vomsa_open_connections").Help("Connections open now, by port").Register(registry);
  prometheus::Family<prometheus::Gauge>& poolSize = prometheus::BuildGauge()
                                                        .Name("vomsa_db_pool_size")
                                                        .Help("Database connections the pool may open")
                                                        .Register(registry);
  prometheus::Family<prometheus::Gauge>& poolOpen = prometheus::BuildGauge()
                                                        .Name("vomsa_db_pool_open_connections")
                                                        .Help("Database connections open now, in use or idle")
                                                        .Register(registry);
  prometheus::Family<prometheus::Gauge>& poolInUse = prometheus::BuildGauge()
                                                         .Name("vomsa_db_pool_in_use_connections")
                                                         .Help("Database connections lent to a request now")
                                                         .Register(registry);

  // The gauges themselves are not under this mutex; Render sets them without it.
  std::mutex mutex;  // guards the caches and the sampler
  // Family::Add looks a label set up each time and builds a throw-away
  // histogram for it; the series once made are kept here by their labels.
  std::unordered_map<std::string, prometheus::Counter*> requestSeries;
  // Keyed by service and kind only, so one histogram covers every result of a kind while the
  // counter splits by result.
  std::unordered_map<std::string, prometheus::Histogram*> durationSeries;
  std::unordered_map<std::string, prometheus::Counter*> throttledSeries;
  std::unordered_map<std::string, prometheus::Counter*> noticeSeries;
  // Empty until SetSampler; Render then leaves the gauges as they are.
  std::function<GaugeSample()> sampler;
};

// Add with an empty label set makes a family's single unlabelled series.
Metrics::Metrics() : m_impl(std::make_unique<Impl>()) {
  // Present from the start, so that a dashboard sees 0 rather than nothing.
  m_impl->hashQueue.Add({});
  // The same three port labels that Render sets from the sample.
  for (const char* port : {"account", "version", "web"}) m_impl->connections.Add({{"port", port}});
  m_impl->poolSize.Add({});
  m_impl->poolOpen.Add({});
  m_impl->poolInUse.Add({});
}

Metrics::~Metrics() = default;

void Metrics::Request(const char* service, const std::string& kind, const std::string& result, double seconds) {
  std::string s(service);
  // For service "account", kind "login", result "ok": the counter key is "account\0login\0ok\0"
  // and the histogram key is "account\0login\0".
  std::string counterKey = Key({&s, &kind, &result});
  std::string histogramKey = Key({&s, &kind});
  prometheus::Counter* counter;
  prometheus::Histogram* histogram;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // operator[] inserts a null pointer for a key seen for the first time; the next line replaces
    // it with the series from Add, and later calls reuse it without going to the family.
    auto& c = m_impl->requestSeries[counterKey];
    if (!c) c = &m_impl->requests.Add({{"service", s}, {"kind", kind}, {"result", result}});
    counter = c;
    auto& h = m_impl->durationSeries[histogramKey];
    if (!h) h = &m_impl->durations.Add({{"service", s}, {"kind", kind}}, kDurationBuckets);
    histogram = h;
  }
  counter->Increment();
  // A negative duration is recorded as 0, so -0.002 falls into the lowest bucket.
  histogram->Observe(seconds < 0 ? 0 : seconds);
}

void Metrics::Throttled(const char* request, const char* reason) {
  // Copied into strings because Key takes pointers to std::string.
  std::string r(request), why(reason);
  std::string key = Key({&r, &why});
  prometheus::Counter* counter;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& c = m_impl->throttledSeries[key];
    if (!c) c = &m_impl->throttled.Add({{"request", r}, {"reason", why}});
    counter = c;
  }
  counter->Increment();
}

void Metrics::Notice(const std::string& provider, const std::string& outcome) {
  // The labels are already strings, so the key is built straight from them.
  std::string key = Key({&provider, &outcome});
  prometheus::Counter* counter;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& c = m_impl->noticeSeries[key];
    if (!c) c = &m_impl->notices.Add({{"provider", provider}, {"outcome", outcome}});
    counter = c;
  }
  counter->Increment();
}

void Metrics::SetSampler(std::function<GaugeSample()> sampler) {
  // Taken under the mutex because Render copies the function under the same lock.
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->sampler = std::move(sampler);
}

std::string Metrics::Render() {
  // Copied under the lock and called outside it, so the sampler's own work does not hold up
  // requests waiting on the mutex.
  std::function<GaugeSample()> sampler;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    sampler = m_impl->sampler;
  }
  if (sampler) {
    GaugeSample s = sampler();
    // Add with a label set made in the constructor returns that same series, so Set updates it.
    m_impl->hashQueue.Add({}).Set(static_cast<double>(s.hashQueue));
    m_impl->connections.Add({{"port", "account"}}).Set(static_cast<double>(s.accountConnections));
    m_impl->connections.Add({{"port", "version"}}).Set(static_cast<double>(s.versionConnections));
    m_impl->connections.Add({{"port", "web"}}).Set(static_cast<double>(s.webConnections));
    m_impl->poolSize.Add({}).Set(static_cast<double>(s.dbPoolSize));
    m_impl->poolOpen.Add({}).Set(static_cast<double>(s.dbPoolOpen));
    m_impl->poolInUse.Add({}).Set(static_cast<double>(s.dbPoolInUse));
  }
  // Collect gathers every family, with the gauges as just set, and the serialiser writes them in
  // the text format.
  return prometheus::TextSerializer().Serialize(m_impl->registry.Collect());
}

}  // namespace vsrv
