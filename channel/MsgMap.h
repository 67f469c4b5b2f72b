#pragma once
// Look-ups over a message map: the first row with the kind and code, stopping
// at the row whose way is 0.

#include "vomsa/Services.h"

namespace channel {

inline const _stImxMsgItem* FindMsgItem(const _stImxMsgItem* map, int kind, int code) {
  for (const _stImxMsgItem* row = map; row->nWay != 0; ++row) {
    if (row->nKind == kind && row->nCode == code) return row;
  }
  return nullptr;
}

}  // namespace channel
