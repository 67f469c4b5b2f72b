#pragma once
// Run-time class information: each class that declares itself dynamic has a
// static CRuntimeClass naming its base, so code can ask whether an object is
// of a given class or derived from it (IsKindOf).
#include <windows.h>

struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;

  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

class CObject {
public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* pClass) const;

  static const CRuntimeClass classCObject;
  static const CRuntimeClass* GetThisClass();

protected:
  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)             \
public:                                         \
  static const CRuntimeClass class##class_name; \
  static const CRuntimeClass* GetThisClass();   \
  const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                         \
  const CRuntimeClass class_name::class##class_name = {#class_name, &base_class_name::class##base_class_name}; \
  const CRuntimeClass* class_name::GetThisClass() { return &class_name::class##class_name; }                   \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }
