// Requests per second and latency of sign-in (name and password),
// membership (sign-in with the remembered token) and payment-state queries
// against the reference server on SQLite and on PostgreSQL, with one
// instance and with two instances over the same database, next to a
// baseline server that answers every framed request with a fixed reply.
// Loopback only; each run is bounded in time and in requests.
//
//   server_bench [--seconds S] [--max-requests N] [--clients 1,8,64]
//                [--backends sqlite,postgres] [--pg URI]
//                [--pwhash-ops N] [--pwhash-mem-kib N] [--workers N]
//                [--db-pool-size N] [--db-sync full|normal]
//
// Without --pg a throw-away PostgreSQL cluster (scripts/pg-cluster, with
// fsync on) serves the PostgreSQL runs.

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BaselineServer.h"
#include "BenchClient.h"
#include "channel/WireFormat.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/Secrets.h"
#include "server/Server.h"
#include "server/Store.h"

namespace {

using bench::Bytes;
using bench::Clock;

Bytes Register(int client) { return bench::Register("bench" + std::to_string(client), bench::DigestFor(client)); }
Bytes Login(int client) { return bench::Login("bench" + std::to_string(client), bench::DigestFor(client)); }

// One exchange whose reply is wanted.
Bytes Ask(uint16_t port, const Bytes& request) {
  Bytes reply;
  bench::Exchange(port, request, "", &reply);
  return reply;
}

struct RunResult {
  double perSecond = 0;
  double p50Ms = 0, p99Ms = 0;
  long ok = 0, failed = 0;
};

// `clients` threads send their own request over and over, spread over the
// ports (instances), until the time or the request budget is used up.
RunResult Run(const std::vector<uint16_t>& ports, const std::vector<Bytes>& requests, int clients, int expectSize,
              double seconds, long maxRequests) {
  std::atomic<long> budget{maxRequests};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<long> failed{0};
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const Bytes& request = requests[static_cast<size_t>(c) % requests.size()];
      uint16_t port = ports[static_cast<size_t>(c) % ports.size()];
      while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
        auto t0 = Clock::now();
        int size = bench::Exchange(port, request);
        auto t1 = Clock::now();
        if (size == expectSize) {
          latencies[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  bench::Latency latency = bench::Summarise(std::move(all));
  RunResult r;
  r.ok = latency.count;
  r.failed = failed;
  r.perSecond = elapsed > 0 ? r.ok / elapsed : 0;
  r.p50Ms = latency.p50Ms;
  r.p99Ms = latency.p99Ms;
  return r;
}

struct Options {
  double seconds = 2;
  long maxRequests = 20000;
  std::vector<int> clients = {1, 8, 64};
  bool sqlite = true, postgres = true;
  std::string pg;  // an existing database instead of a throw-away cluster
  vsrv::ServerConfig config;
};

bool ParseList(const std::string& text, std::vector<int>* out) {
  out->clear();
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    int n = std::atoi(item.c_str());
    if (n < 1 || n > 256) return false;
    out->push_back(n);
  }
  return !out->empty();
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return false;
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    std::string error;
    if (a == "--seconds") {
      o->seconds = std::max(0.1, std::min(60.0, std::atof(v.c_str())));
    } else if (a == "--max-requests") {
      o->maxRequests = std::max(1L, std::min(1000000L, std::atol(v.c_str())));
    } else if (a == "--clients") {
      if (!ParseList(v, &o->clients)) return false;
    } else if (a == "--backends") {
      o->sqlite = v.find("sqlite") != std::string::npos;
      o->postgres = v.find("postgres") != std::string::npos;
      if (!o->sqlite && !o->postgres) return false;
    } else if (a == "--pg") {
      o->pg = v;
    } else if (!bench::ApplyServerOption(&o->config, a, v, &error)) {
      std::cerr << error << "\n";
      return false;
    }
  }
  return true;
}

// Instances of the server, in this process, over one database: each with a
// store (and connection pool) of its own, as separate processes would have.
class Deployment {
public:
  Deployment(const vsrv::ServerConfig& config, int instances) {
    for (int i = 0; i < instances; ++i) {
      auto node = std::make_unique<Node>();
      node->store = std::make_unique<vsrv::Store>(vsrv::StoreSettingsFor(config));
      node->server = std::make_unique<vsrv::Server>(config, *node->store, m_log);
      std::string error;
      if (!node->server->Open(&error)) throw std::runtime_error(error);
      vsrv::Server* server = node->server.get();
      node->thread = std::thread([server] { server->Run(); });
      m_ports.push_back(server->AccountPort());
      m_nodes.push_back(std::move(node));
    }
  }
  ~Deployment() {
    for (auto& n : m_nodes) {
      n->server->Stop();
      n->thread.join();
    }
  }
  // The first `count` instances' account ports.
  std::vector<uint16_t> Ports(size_t count) const {
    return std::vector<uint16_t>(m_ports.begin(), m_ports.begin() + std::min(count, m_ports.size()));
  }

private:
  struct Node {
    std::unique_ptr<vsrv::Store> store;
    std::unique_ptr<vsrv::Server> server;
    std::thread thread;
  };
  std::ostringstream m_quiet;
  vsrv::Logger m_log{m_quiet, vsrv::LogLevel::Off};
  std::vector<std::unique_ptr<Node>> m_nodes;
  std::vector<uint16_t> m_ports;
};

struct Scenario {
  const char* name;
  std::vector<Bytes> requests;
  int replySize;
};

// Users, their tokens and an open order each, made through the first port.
std::vector<Scenario> Prepare(uint16_t port, int users) {
  Scenario signIn{"sign-in", {}, static_cast<int>(sizeof(wire::LoginUPOkReply))};
  Scenario membership{"membership", {}, static_cast<int>(sizeof(wire::VipReply))};
  Scenario orderState{"order-state", {}, static_cast<int>(sizeof(wire::QRIpnQryReply))};
  for (int c = 0; c < users; ++c) {
    bench::Exchange(port, Register(c));
    signIn.requests.push_back(Login(c));
    Bytes reply = Ask(port, signIn.requests.back());
    wire::LoginUPOkReply ok{};
    if (reply.size() == sizeof(ok)) std::memcpy(&ok, reply.data(), sizeof(ok));
    membership.requests.push_back(bench::Membership(ok.userId, ok.token));
    Bytes offer = Ask(port, bench::IntQuery(wire::kCodeReqQROCfg, ok.userId));
    wire::QROCfgReply order{};
    if (offer.size() == sizeof(order)) std::memcpy(&order, offer.data(), sizeof(order));
    std::string prefix(order.orderPrefix, wire::FieldLength(order.orderPrefix, sizeof(order.orderPrefix)));
    int32_t serial = prefix.size() >= 8 ? std::atoi(prefix.substr(prefix.size() - 8).c_str()) : 0;
    orderState.requests.push_back(bench::IntQuery(wire::kCodeReqQRIpnQry, serial));
  }
  return {signIn, membership, orderState};
}

// A database for the PostgreSQL runs: the given one, or a new one in a
// throw-away cluster that lives as long as this object.
class PgDatabase {
public:
  PgDatabase(const std::string& given, const std::string& dir) : m_state(dir + "/pg") {
    if (!given.empty()) {
      m_uri = given;
      return;
    }
    ::setenv("VOMSA_PG_FSYNC", "on", 1);  // commits reach the disk, as with SQLite's full sync
    std::string start = "bash '" VOMSA_PG_CLUSTER_SCRIPT "' start '" + m_state + "' >&2";
    if (std::system(start.c_str()) != 0) throw std::runtime_error("cannot start a PostgreSQL cluster");
    m_started = true;
    std::ifstream in(m_state + "/conninfo");
    std::string admin;
    in >> admin;
    PGconn* c = PQconnectdb(admin.c_str());
    PGresult* r = PQexec(c, "CREATE DATABASE bench");
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error("cannot create the benchmark database");
    m_uri = admin.substr(0, admin.rfind('/') + 1) + "bench";
  }
  ~PgDatabase() {
    if (m_started) std::system(("bash '" VOMSA_PG_CLUSTER_SCRIPT "' stop '" + m_state + "'").c_str());
  }
  const std::string& uri() const { return m_uri; }

private:
  std::string m_state, m_uri;
  bool m_started = false;
};

void PrintRow(const char* backend, const char* instances, const char* request, int clients, const RunResult& r) {
  std::printf("%-9s %9s %-12s %7d %10.0f %9.2f %9.2f %7ld\n", backend, instances, request, clients, r.perSecond,
              r.p50Ms, r.p99Ms, r.failed);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Every client here comes from one address: the limits on clients would
  // measure themselves (server_flood_bench measures them).
  opt.config.maxConnectionsPerAddress = 0;
  opt.config.hashesPerMinute = 0;
  opt.config.failureBackoffMaxSeconds = 0;
  opt.config.registrationsPerHour = 0;
  opt.config.ordersPerHour = 0;
  opt.config.hashQueue = 100000;
  opt.config.addressHashQueue = 0;
  opt.config.maxConnectionsPerPrefix = 0;
  opt.config.cheapPerMinute = 0;
  opt.config.cheapPrefixPerMinute = 0;
  // The floor hides whether a password was checked; here it would only
  // measure itself.
  opt.config.signInFloorMs = 0;
  opt.config.signInJitterMs = 0;
  if (!Parse(argc, argv, &opt)) {
    std::cerr << "usage: server_bench [--seconds S] [--max-requests N] [--clients 1,8,64]\n"
                 "                    [--backends sqlite,postgres] [--pg URI]\n"
                 "                    [--pwhash-ops N] [--pwhash-mem-kib N] [--workers N]\n"
                 "                    [--db-pool-size N] [--db-sync full|normal]\n"
                 "Defaults: 2 s and at most 20000 requests per run, both backends (PostgreSQL in a\n"
                 "throw-away cluster unless --pg names a database), the server's production settings.\n";
    return 2;
  }
  if (!vsrv::InitSecrets()) return 1;
  std::string dir = (std::filesystem::temp_directory_path() / "vomsa-server-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  opt.config.accountPort = 0;
  opt.config.versionPort = 0;
  opt.config.requestTimeoutMs = 30000;
  opt.config.maxConnections = 1024;
  int maxClients = *std::max_element(opt.clients.begin(), opt.clients.end());

  std::printf(
      "argon2id ops=%lld mem=%lld KiB, workers=%lld, db-pool-size=%lld, sqlite db-sync=%s, "
      "postgres fsync=on; %.1f s or %ld requests per run\n\n",
      static_cast<long long>(opt.config.pwhashOps), static_cast<long long>(opt.config.pwhashMemKib),
      static_cast<long long>(opt.config.workers), static_cast<long long>(opt.config.dbPoolSize),
      opt.config.fullSync ? "full" : "normal", opt.seconds, opt.maxRequests);
  std::printf("%-9s %9s %-12s %7s %10s %9s %9s %7s\n", "backend", "instances", "request", "clients", "req/s", "p50 ms",
              "p99 ms", "errors");
  int status = 0;
  try {
    {
      // The yardstick: framing and a fixed reply, nothing else.
      BaselineServer baseline;
      Bytes any = Login(0);
      for (int clients : opt.clients) {
        RunResult r = Run({baseline.port()}, {any}, clients, static_cast<int>(sizeof(wire::LoginUPOkReply)),
                          opt.seconds, opt.maxRequests);
        PrintRow("baseline", "-", "any", clients, r);
      }
    }
    std::unique_ptr<PgDatabase> pg;
    if (opt.postgres) pg = std::make_unique<PgDatabase>(opt.pg, dir);
    struct Backend {
      const char* name;
      bool wanted;
      std::string db;
    } backends[] = {{"sqlite", opt.sqlite, dir + "/bench.db"}, {"postgres", opt.postgres, pg ? pg->uri() : ""}};
    for (const auto& b : backends) {
      if (!b.wanted) continue;
      vsrv::ServerConfig config = opt.config;
      config.db = b.db;
      Deployment deployment(config, 2);
      std::vector<Scenario> scenarios = Prepare(deployment.Ports(1)[0], maxClients);
      for (const auto& s : scenarios) {
        for (size_t instances : {1u, 2u}) {
          for (int clients : opt.clients) {
            RunResult r =
                Run(deployment.Ports(instances), s.requests, clients, s.replySize, opt.seconds, opt.maxRequests);
            PrintRow(b.name, instances == 1 ? "1" : "2", s.name, clients, r);
            if (r.failed > 0) status = 1;
          }
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "server_bench: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
