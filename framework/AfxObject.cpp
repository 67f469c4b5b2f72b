/*
 * Each dynamic class's static record points at its base's record, and the chain ends at CObject,
 * whose base is null.
 */
#include "framework/AfxObject.h"

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

// Compares record addresses, and a class counts as derived from itself.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass) {
    if (p == pBaseClass) return TRUE;
  }
  return FALSE;
}

const CRuntimeClass* CObject::GetThisClass() { return &classCObject; }

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

// A null class gives FALSE.
BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return pClass && GetRuntimeClass()->IsDerivedFrom(pClass); }
