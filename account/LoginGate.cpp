/*
 * One flag per login way lives in file-level globals. LoginSent raises it and LoginReplyValid
 * reads and lowers it; LoginEnded and LoginsCancelled lower it without a reply.
 */
#include "account/LoginGate.h"

namespace account {

namespace {

bool g_passwordOpen = false;
bool g_qrOpen = false;

bool& Mark(LoginWay way) { return way == LoginWay::kPassword ? g_passwordOpen : g_qrOpen; }

}  // namespace

void LoginSent(LoginWay way) { Mark(way) = true; }

bool LoginReplyValid(LoginWay way) {
  bool& mark = Mark(way);
  // The flag is read before it is cleared, so a second reply to the same request gets false.
  const bool valid = mark;
  mark = false;
  return valid;
}

void LoginEnded(LoginWay way) { Mark(way) = false; }

void LoginsCancelled() {
  g_passwordOpen = false;
  g_qrOpen = false;
}

}  // namespace account
