/*
 * Message maps are arrays of entries ended by one with a null pfn. Each map links to its base
 * class's map through pfnGetBaseMap. Lookups walk the class's own map first and then its bases, so
 * a derived entry shadows a base entry with the same key. Keys are messages normalised by
 * AfxMessageKey; reflected ones are offset by AFX_WM_REFLECT_BASE.
 */
#include "framework/AfxMsgMap.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

UINT AfxMessageKey(UINT message) {
  // All WM_CTLCOLOR* messages, from the message-box variant to the static variant, fold into one
  // key, so one entry serves every control type.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) return AFX_WM_CTLCOLOR;
  return message;
}

// Only command and notify keys, direct or reflected, compare notification code and ID range; other
// entries match on the key alone.
static bool IsCodedKey(UINT nKey) {
  return nKey == WM_COMMAND || nKey == WM_NOTIFY || nKey == AFX_WM_REFLECT_BASE + WM_COMMAND ||
         nKey == AFX_WM_REFLECT_BASE + WM_NOTIFY;
}

static const AFX_MSGMAP* BaseMap(const AFX_MSGMAP* pMap) {
  return pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr;
}

static bool Matches(const AFX_MSGMAP_ENTRY* e, UINT nKey, UINT nCode, UINT nID) {
  if (e->nMessage != nKey) return false;
  // For example, an entry for WM_COMMAND with code BN_CLICKED and IDs 100–105 matches a click from
  // control 103 but not from 106. Reflected dispatch passes ID 0, so a reflected entry matches
  // only if its range includes 0.
  return !IsCodedKey(nKey) || (e->nCode == nCode && nID >= e->nID && nID <= e->nLastID);
}

// Returns the first matching entry, in the same search order as DispatchToMap, without calling it.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* pMap, UINT nKey, UINT nCode, UINT nID) {
  for (; pMap; pMap = BaseMap(pMap)) {
    for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e && e->pfn; ++e) {
      if (Matches(e, nKey, nCode, nID)) return e;
    }
  }
  return nullptr;
}

// The root map has only the terminator and no base map, so every walk stops here.
static const AFX_MSGMAP_ENTRY g_cmdTargetEntries[] = {{0, 0, 0, 0, nullptr}};
static const AFX_MSGMAP g_cmdTargetMap = {nullptr, &g_cmdTargetEntries[0]};

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() { return &g_cmdTargetMap; }

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return &g_cmdTargetMap; }

bool CCmdTarget::DispatchToMap(UINT nKey, UINT nCode, UINT nID, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* pResult) {
  // An entry may decline (a reflected colour handler returning no brush);
  // the search then goes on to later entries and the base classes' maps.
  for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap; pMap = BaseMap(pMap)) {
    for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e && e->pfn; ++e) {
      // A handler returns whether it handled the message; true ends the search with *pResult as
      // the handler left it.
      if (Matches(e, nKey, nCode, nID) && e->pfn(this, message, wParam, lParam, pResult)) return true;
    }
  }
  return false;
}
