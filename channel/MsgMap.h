#pragma once
// Look-ups over a message map: the first row with the kind and code, stopping
// at the row whose way is 0. Each service's imx operations are these over
// its own table.

#include "channel/WireFormat.h"
#include "vomsa/Services.h"

namespace channel {

inline const _stImxMsgItem* FindMsgItem(const _stImxMsgItem* map, int kind, int code) {
  for (const _stImxMsgItem* row = map; row->nWay != wire::kWayEnd; ++row) {
    if (row->nKind == kind && row->nCode == code) return row;
  }
  return nullptr;
}

inline int MsgItemSize(const _stImxMsgItem* map, int kind, int code) {
  const _stImxMsgItem* row = FindMsgItem(map, kind, code);
  return row ? row->nSize : 0;
}

inline int MsgItemWay(const _stImxMsgItem* map, int kind, int code) {
  const _stImxMsgItem* row = FindMsgItem(map, kind, code);
  return row ? row->nWay : 0;
}

inline IMX_HANDLER MsgItemHandler(const _stImxMsgItem* map, int kind, int code) {
  const _stImxMsgItem* row = FindMsgItem(map, kind, code);
  return row ? row->pfnHandler : nullptr;
}

}  // namespace channel
