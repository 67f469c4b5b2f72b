/*
 * One file-level flag, false until SetNoticesToHost changes it, holds the choice that
 * NoticesToHost reports.
 */
#include "account/Notices.h"

namespace account {

namespace {

bool g_toHost = false;

}  // namespace

void SetNoticesToHost(bool toHost) { g_toHost = toHost; }

bool NoticesToHost() { return g_toHost; }

}  // namespace account
