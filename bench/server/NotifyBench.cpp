// Payment notifications per second through the notify endpoint's whole path
// (signature, window, match, pay once) on SQLite and on PostgreSQL, in
// process: each notification pays a different order, as a busy provider's
// would. A throw-away PostgreSQL cluster (scripts/pg-cluster, fsync on)
// serves the PostgreSQL run.
//
//   server_notify_bench [--orders N] [--threads 1,8] [--backends sqlite,postgres]

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/AccountService.h"
#include "server/Log.h"
#include "server/Secrets.h"
#include "server/Store.h"
#include "server/web/NotifyEndpoint.h"

namespace {

// One secret both registers the sandbox provider and signs every notice below, so a notice fails
// only if the endpoint itself rejects it.
const char kSecret[] = "benchmark-sandbox-secret";

struct PgCluster {
  // Starts a cluster in `state` through the script, reads the admin connection string from
  // `state`/conninfo and creates a database in it. The URI keeps everything up to and including
  // the last '/' and appends the database name, so "host/admin" becomes "host/notify_bench"; with
  // no '/', rfind gives npos, npos + 1 wraps to 0, and the URI is just "notify_bench".
  explicit PgCluster(const std::string& state) : m_state(state) {
    ::setenv("VOMSA_PG_FSYNC", "on", 1);
    std::string start = "bash '" VOMSA_PG_CLUSTER_SCRIPT "' start '" + m_state + "' >&2";
    if (std::system(start.c_str()) != 0) throw std::runtime_error("cannot start a PostgreSQL cluster");
    std::ifstream in(m_state + "/conninfo");
    std::string admin;
    in >> admin;
    PGconn* c = PQconnectdb(admin.c_str());
    // The result is cleared and the connection finished before the status decides whether to
    // throw, so neither is left open on failure.
    PGresult* r = PQexec(c, "CREATE DATABASE notify_bench");
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error("cannot create the benchmark database");
    uri = admin.substr(0, admin.rfind('/') + 1) + "notify_bench";
  }
  // In main the object lives only for the PostgreSQL run, so the cluster is stopped before the
  // temporary directory is removed.
  ~PgCluster() { std::system(("bash '" VOMSA_PG_CLUSTER_SCRIPT "' stop '" + m_state + "'").c_str()); }
  std::string uri;

private:
  std::string m_state;
};

// Splits on commas; std::stoi throws on an item that is not a number, and an empty text gives an
// empty list, for which Run measures nothing.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

// Orders are made afresh for each thread count before the clock starts, so each notification pays
// an order still unpaid and creation time is not measured.
void Run(const char* name, const std::string& db, int orders, const std::vector<int>& threadCounts) {
  vsrv::StoreSettings settings;
  settings.db = db;
  settings.poolSize = 16;
  vsrv::Store store(settings);
  std::ostringstream sink;
  vsrv::Logger log(sink, vsrv::LogLevel::Warn);
  vsrv::web::NotifyEndpoint endpoint(store, log, "CNY");
  endpoint.Add(vsrv::web::MakeSandboxProvider(kSecret, "/sandbox/checkout"));
  // Every notice carries the monthly price, so the amount matches the offer.
  int32_t price = store.GetPrices().monthly;
  // Static, so it keeps counting across both backends and every thread count: notice ids such as
  // "b1-0" and "b3-0" never repeat within the process.
  static int round = 0;
  for (int threads : threadCounts) {
    ++round;
    std::vector<std::string> numbers;
    for (int i = 0; i < orders; ++i) {
      int64_t user = store.CreateNamelessUser();
      vsrv::Offer offer = store.OfferFor(user);
      char hex[24];
      // The offer value in upper-case hex, for example 255 becomes "FF"; 24 bytes hold the 16
      // digits of any 64-bit value plus the terminator.
      std::snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(offer.value));
      numbers.push_back(vsrv::AccountService::OrderPrefix("VM", offer.serial) + "M" + hex);
    }
    std::atomic<int> next{0}, failed{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // Each `next++` hands out one index atomically, so each order is notified exactly once,
        // whichever thread takes it.
        for (int i = next++; i < orders; i = next++) {
          std::string id = "b" + std::to_string(round) + "-" + std::to_string(i);
          std::string body = vsrv::web::NoticeBody({id, numbers[static_cast<size_t>(i)], price, "CNY", "t" + id});
          // The timestamp is taken just before signing, so it falls inside the endpoint's window.
          std::string ts = std::to_string(store.Now());
          vsrv::web::NoticeRequest request{
              {{"x-vomsa-timestamp", ts}, {"x-vomsa-signature", vsrv::web::SignNotice(kSecret, ts, body)}}, body};
          // Any reason other than "paid" counts as a failure.
          if (endpoint.Take("sandbox", request, "bench").reason != "paid") ++failed;
        }
      });
    }
    for (auto& w : workers) w.join();
    // The time runs from before the threads start to after the last one joins.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate divides all notifications, failed ones included, by the elapsed time.
    std::printf("%-9s threads %3d  %6d notifications  %9.1f /s  failed %d\n", name, threads, orders, orders / seconds,
                failed.load());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int orders = 2000;
  std::vector<int> threads = {1, 8};
  bool sqlite = true, postgres = true;
  // Options come in name-value pairs; a final name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--orders") {
      orders = std::stoi(value);
    } else if (name == "--threads") {
      threads = Numbers(value);
    } else if (name == "--backends") {
      // Substring tests: "sqlite" alone turns PostgreSQL off, and a value naming neither turns
      // both off.
      sqlite = value.find("sqlite") != std::string::npos;
      postgres = value.find("postgres") != std::string::npos;
    } else {
      std::cerr << "usage: server_notify_bench [--orders N] [--threads 1,8] [--backends sqlite,postgres]\n";
      return 2;
    }
  }
  if (!vsrv::InitSecrets()) return 1;
  // The process id keeps concurrent runs in separate directories.
  std::string dir = std::filesystem::temp_directory_path() / ("notify-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int status = 0;
  try {
    if (sqlite) Run("sqlite", dir + "/bench.db", orders, threads);
    if (postgres) {
      PgCluster pg(dir + "/pg");
      Run("postgres", pg.uri, orders, threads);
    }
  } catch (const std::exception& e) {
    std::cerr << "server_notify_bench: " << e.what() << "\n";
    status = 1;
  }
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
