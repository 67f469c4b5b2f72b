// A host of the class interface, as a MinGW developer writes one: it
// compiles against vomsa/vomsa.h and links vomsa::classes (built, not run).
#include <winsock2.h>
#include <windows.h>

#include "vomsa/vomsa.h"

int main() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  const int state = AppUser::GetInst()->GetState();
  VomsaCm::Destroy();
  WSACleanup();
  return state == AppUser::kSignedOut ? 0 : 2;
}
