/*
 * Works out how many descriptors the configured connection caps and database pool need, and raises
 * the soft RLIMIT_NOFILE toward the hard limit before checking it against that count.
 */
#include "server/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace vsrv {

namespace {
int64_t PortsOf(const ServerConfig& config) {
  // Two binary ports always, plus web and console when their port is non-negative.
  return 2 + (config.webPort >= 0 ? 1 : 0) + (config.consolePort >= 0 ? 1 : 0);
}
}  // namespace

int64_t DescriptorsNeeded(const ServerConfig& config) {
  int64_t ports = PortsOf(config);
  // Example: 256 connections, both extra ports on, pool of 8: 256 x 4 + 3 x 8 + 2 x 4 + 64 = 1120.
  return config.maxConnections * ports + kDescriptorsPerDbConnection * config.dbPoolSize +
         kDescriptorsPerListener * ports + kDescriptorMargin;
}

bool FitDescriptorLimit(const ServerConfig& config, std::string* error) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *error = "cannot read the descriptor limit (RLIMIT_NOFILE)";
    return false;
  }
  int64_t needed = DescriptorsNeeded(config);
  // Soft already at hard: nothing to raise.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    // An unlimited hard limit cannot be the soft one (the kernel caps it at
    // nr_open): take what is needed instead, if that is more.
    raised.rlim_cur = limit.rlim_max != RLIM_INFINITY ? limit.rlim_max
                                                      : std::max<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(needed));
    // If raising fails, the old limit is checked as is.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited soft limit always fits.
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<int64_t>(limit.rlim_cur) < needed) {
    int64_t ports = PortsOf(config);
    *error = "the descriptor limit (ulimit -n) is " + std::to_string(limit.rlim_cur) + ", below the " +
             std::to_string(needed) + " the connection caps need (--max-connections " +
             std::to_string(config.maxConnections) + " x " + std::to_string(ports) + " ports + 3 x --db-pool-size " +
             std::to_string(config.dbPoolSize) + " + 2 x " + std::to_string(ports) + " listeners + " +
             std::to_string(kDescriptorMargin) + "); raise the hard limit or lower --max-connections";
    return false;
  }
  return true;
}

}  // namespace vsrv
