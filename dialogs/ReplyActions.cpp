#include "dialogs/ReplyActions.h"

#include "channel/WireFormat.h"
#include "dialogs/DlgBusy.h"
#include "vomsa/Account.h"
#include "vomsa/Services.h"

ReplyActions ActionsFor(int kind, int code, int result) {
  ReplyActions actions{0, 0, false};
  actions.message = AppSvc::QueryRsc(kind, code, result, &actions.flags);
  if (actions.flags == 0) {
    DlgBusy::ShowBusy(nullptr, FALSE);
    return actions;
  }
  // The membership handler has signed the user out when the server refused
  // the login token (and said so itself): there is no membership to show.
  actions.signedOut = kind == wire::VipReply::kKind && AppUser::GetInst()->GetState() != AppUser::kMembershipKnown;
  return actions;
}
