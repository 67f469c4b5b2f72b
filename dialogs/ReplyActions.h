#pragma once
// The first step of every dialog that is a sink of the account service: what
// the result table says about a reply.

// The result table's row for a reply (AppSvc::QueryRsc).
struct ReplyActions {
  int message;     // item of the package's result messages to show
  int flags;       // RSC_* actions; 0 when the table has no row
  bool signedOut;  // a membership reply with which the server signed the user out
};

// Looks the reply up. A reply without a row (a failure the table has no
// message for) would leave the busy dialog its request showed on the screen,
// so it is taken away here; the caller then has nothing more to do.
ReplyActions ActionsFor(int kind, int code, int result);
