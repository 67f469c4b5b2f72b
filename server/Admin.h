#pragma once
// The operator's command line: `vomsa-server [OPTIONS] admin COMMAND ...`,
// working on the same database as a running server.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/Config.h"

namespace vsrv {

// Exit status: 0 done, 1 the operation was refused (no such listen, order
// already paid, ...), 2 bad usage or no database.
int RunAdmin(const ServerConfig& config, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string AdminHelp();

// "19.90" -> 1990 (hundredths); nothing for anything else.
std::optional<int32_t> ParseAmount(const std::string& text);
// "2.5" -> 2 << 16 | 5.
std::optional<int32_t> ParseVersion(const std::string& text);
std::string FormatVersion(int32_t version);

struct OrderNumber {
  int64_t serial = 0;
  std::optional<int> plan;       // from the letter M (0) or Y (1)
  std::optional<int64_t> value;  // from the hexadecimal tail
};
// A serial ("42") or a whole order number as the payment page receives it
// ("VM00000042Y1F").
std::optional<OrderNumber> ParseOrderNumber(const std::string& text);

}  // namespace vsrv
