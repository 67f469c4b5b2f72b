#pragma once
// At start the server checks that its connection caps fit the process's
// descriptor limit (RLIMIT_NOFILE): once they do not, accepting fails under
// load instead of the caps closing connections in their fair order. The
// soft limit is raised to the hard one first.

#include <cstdint>
#include <string>

#include "server/Config.h"

namespace vsrv {

// Descriptors besides connections and the pool: standard streams, the log,
// the event loop, timers, TLS and configuration files, backups, the port
// file.
constexpr int64_t kDescriptorMargin = 64;
// Per database connection: SQLite keeps the file, its WAL and its shared
// memory open; PostgreSQL one socket (counted the same).
constexpr int64_t kDescriptorsPerDbConnection = 3;
// Per listening port: an IPv4 and an IPv6 socket at most.
constexpr int64_t kDescriptorsPerListener = 2;

// max-connections x ports + 3 x db-pool-size + 2 x ports + margin, where
// ports counts the two binary ports and the web and console ports when on.
int64_t DescriptorsNeeded(const ServerConfig& config);
// Raises the soft limit to the hard one, then checks DescriptorsNeeded
// against it; false with one line in `error` when the caps cannot fit.
bool FitDescriptorLimit(const ServerConfig& config, std::string* error);

}  // namespace vsrv
