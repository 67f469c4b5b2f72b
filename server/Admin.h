#pragma once
// The operator's command line: `vomsa-server [OPTIONS] admin COMMAND ...`,
// working on the same database as a running server.

#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/Config.h"

namespace vsrv {

// Exit status: 0 done, 1 the operation was refused (no such listen, order
// already paid, ...), 2 bad usage or no database.
// `in` gives add-operator its password.
int RunAdmin(const ServerConfig& config, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::istream& in = std::cin);
std::string AdminHelp();

// "19.90" -> 1990 (hundredths); nothing for anything else.
std::optional<int32_t> ParseAmount(const std::string& text);
// An application id: 0 to 2^31-1.
std::optional<int32_t> ParseAppId(const std::string& text);
// 1 to 32 of A-Z a-z 0-9 . _ -
bool ValidOperatorName(const std::string& name);
// 10 to 256 bytes, no control characters.
bool ValidOperatorPassword(const std::string& password);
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
