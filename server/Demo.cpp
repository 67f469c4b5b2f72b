/*
 * Runs one demo pass: confirms waiting listens older than the delay, then pays open orders of that
 * age, logging only those that succeed.
 */
#include "server/Demo.h"

namespace vsrv {

void RunDemoStep(Store& store, Logger& log, const ServerConfig& config) {
  // With confirmation off the loop walks an empty vector, so payment still runs.
  for (int64_t listenId :
       config.demoConfirm ? store.WaitingListensOlderThan(config.demoDelaySeconds) : std::vector<int64_t>()) {
    int64_t userId = 0;
    // ConfirmListen fills userId for the log line.
    if (store.ConfirmListen(listenId, std::nullopt, &userId) == ConfirmResult::Confirmed) {
      LogLine(log, LogLevel::Info, "demo_confirm").Int("listen_id", listenId).Int("user_id", userId);
    }
  }
  if (!config.demoPay) return;
  for (int64_t serial : store.OpenOrdersOlderThan(config.demoDelaySeconds)) {
    // Recorded like any payment, so the console's audit log tells demo payments apart.
    if (store.PayOrderAs(serial, static_cast<int>(config.demoPlan), std::nullopt, Actor{"demo", ""}) ==
        PayResult::Paid) {
      LogLine(log, LogLevel::Info, "demo_pay").Int("serial", serial).Int("plan", config.demoPlan);
    }
  }
}

}  // namespace vsrv
