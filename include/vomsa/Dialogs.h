#pragma once
// The account dialog a host opens. Renewal goes through ASEasy::Renew, which
// picks this dialog or the renewal dialog by the user's membership.

#include <windows.h>

#include "vomsa/Export.h"

#if defined(VOMSA_BUILD)
#include "dialogs/DlgUser.h"
#else
class DlgUser {
public:
  // Runs the modal account dialog (sign-in, registration, QR sign-in, user
  // information) over hParent; returns when the user closes it or has
  // signed in. The result is IDCANCEL either way (-1 if the dialog could not
  // be made): read the outcome from AppUser::GetInst()->GetState().
  static VOMSA_API int DoModalS(HWND hParent);

  DlgUser() = delete;
};
#endif
