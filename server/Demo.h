#pragma once
// Demo mode: confirms QR-login listens (each as a new user without a name;
// unless a phone is to, on the web front) and pays open orders with the
// configured plan (unless a payment provider is to), once they are old
// enough.

#include "server/Config.h"
#include "server/Log.h"
#include "server/Store.h"

namespace vsrv {

void RunDemoStep(Store& store, Logger& log, const ServerConfig& config);

}  // namespace vsrv
