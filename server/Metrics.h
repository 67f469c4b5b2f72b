#pragma once
// What the server exposes to the operator's monitoring: counters and
// histograms that the services add to as they answer, and gauges taken at
// the moment of a scrape. Rendered in the Prometheus text format. Labels
// take values from small fixed sets (kinds, results, reasons, providers,
// ports); nothing that names a user or an address is ever a label.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vsrv {

// Values read when a scrape asks for them.
struct GaugeSample {
  int64_t hashQueue = 0;           // password hashes admitted and not yet done
  int64_t accountConnections = 0;  // open connections per port
  int64_t versionConnections = 0;
  int64_t webConnections = 0;
  int64_t dbPoolSize = 0;   // connections the pool may open
  int64_t dbPoolOpen = 0;   // open now, lent out or idle
  int64_t dbPoolInUse = 0;  // lent out now
};

class Metrics {
public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One request answered (or closed without an answer) by `service`.
  void Request(const char* service, const std::string& kind, const std::string& result, double seconds);
  // An answer a limit refused; `request` names what was asked.
  void Throttled(const char* request, const char* reason);
  // A payment notification taken in: paid, duplicate, already_paid, or why it was refused.
  void Notice(const std::string& provider, const std::string& outcome);

  // Where the gauges come from; the server sets it once before it serves.
  void SetSampler(std::function<GaugeSample()> sampler);
  // Every metric in the text exposition format 0.0.4.
  std::string Render();

  static const char* kContentType;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vsrv
