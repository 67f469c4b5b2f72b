#pragma once
// Look-ups over a message map: the first row with the kind and code, stopping
// at the row whose way is 0. Each service's imx operations are these over
// its own table.

#include "channel/WireFormat.h"
#include "vomsa/Services.h"

namespace channel {

// The row of a message map for a record: its identity and its size.
template <typename Record>
constexpr _stImxMsgItem MsgRow(int way, IMX_HANDLER handler = nullptr) {
  return {Record::kKind, Record::kCode, static_cast<int>(sizeof(Record)), way, handler};
}

// A row of a result table for a reply record and a value of its result.
template <typename Reply>
constexpr stErrRsc RscRow(int result, int message, int flags) {
  return {Reply::kKind, Reply::kCode, result, message, flags};
}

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
