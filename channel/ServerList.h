#pragma once
// The server list of a service, as a multi-text of the resource package:
// item 0 the port shared by every server, then pairs (address kind, host).

#include "vomsa/Services.h"

namespace channel {

// Where the items come from: the resource package in the library, a table in
// the tests.
class MTextSource {
public:
  virtual int Count() = 0;
  // Copies item index, terminated, into a zeroed buffer of bytes bytes.
  virtual void Item(int index, wchar_t* buffer, int bytes) = 0;

protected:
  ~MTextSource() = default;
};

// Fills at most maxItems entries and returns their number. A port of 0 (or an
// empty first item) gives no server; pairs beyond maxItems are ignored, and a
// last pair without its host item is not a server.
int ParseServerList(MTextSource& source, stSvrItem* table, int maxItems);

// The same over multi-text id of the resource package.
int LoadServerList(long id, stSvrItem* table, int maxItems);

}  // namespace channel
