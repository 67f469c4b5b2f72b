// vomsa-server: the reference account and version servers, and the
// operator's command line on their database.

#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <thread>

#include "server/Admin.h"
#include "server/Config.h"
#include "server/DescriptorLimit.h"
#include "server/Log.h"
#include "server/Secrets.h"
#include "server/Server.h"
#include "server/Store.h"

namespace {

int Fail(const std::string& message, int status) {
  std::cerr << "vomsa-server: error: " << message << "\n";
  return status;
}

// "ACCOUNT VERSION", " WEB" when the web front is on, and " CONSOLE" when the
// console is (after a WEB of -1 when the web front is off).
bool WritePortFile(const std::string& path, uint16_t account, uint16_t version, int web, int console) {
  // Written beside and renamed, so a reader never sees half a file.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << account << ' ' << version;
    if (web >= 0 || console >= 0) out << ' ' << web;
    if (console >= 0) out << ' ' << console;
    if (!(out << '\n')) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  vsrv::CommandLine line;
  std::string error;
  if (!vsrv::ParseCommandLine(argc, argv, &line, &error)) return Fail(error, 2);
  if (line.help) {
    std::cout << (line.admin ? vsrv::AdminHelp() : vsrv::HelpText());
    return 0;
  }
  auto problems = vsrv::ValidateConfig(line.config);
  if (!problems.empty()) {
    for (const auto& p : problems) std::cerr << "vomsa-server: error: " << p << "\n";
    return 2;
  }
  if (!vsrv::InitSecrets()) return Fail("libsodium cannot start", 1);
  if (line.admin) return vsrv::RunAdmin(line.config, line.adminArgs, std::cout, std::cerr);

  if (!vsrv::FitDescriptorLimit(line.config, &error)) return Fail(error, 1);

  // A peer that closes early must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  vsrv::Logger log(std::cerr, line.config.logLevel);
  try {
    vsrv::Store store(vsrv::StoreSettingsFor(line.config));
    vsrv::Server server(line.config, store, log);
    if (!server.Open(&error)) return Fail(error, 1);
    if (!line.config.portFile.empty() &&
        !WritePortFile(line.config.portFile, server.AccountPort(), server.VersionPort(),
                       line.config.webPort >= 0 ? server.WebPort() : -1,
                       line.config.consolePort >= 0 ? server.ConsolePort() : -1)) {
      return Fail("cannot write port file '" + line.config.portFile + "'", 1);
    }
    // Signals are taken by a separate context so that the server's own
    // context stopping does not race with their delivery.
    asio::io_context signalContext;
    asio::signal_set signals(signalContext, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code& e, int number) {
      if (e) return;
      vsrv::LogLine(log, vsrv::LogLevel::Info, "signal").Int("signal", number);
      server.Stop();
    });
    std::thread signalThread([&] { signalContext.run(); });
    server.Run();
    signals.cancel();
    signalContext.stop();
    signalThread.join();
  } catch (const std::exception& e) {
    return Fail(e.what(), 1);
  }
  return 0;
}
