#pragma once
// Who tells the user what the library learns outside any dialog (today: the
// server no longer accepts the remembered login). By default the library's
// own message box does; a host without a user interface of its own for
// modal boxes (a console program that pumps with VomsaPump) takes the news
// as an event instead, and no box opens.

namespace account {

void SetNoticesToHost(bool toHost);
bool NoticesToHost();

}  // namespace account
