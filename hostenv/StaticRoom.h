#pragma once
// Room for a process-wide object, reserved with the module. Making the
// object there (placement new in its GetInst, the destructor called in its
// Destroy) never fails for want of memory, so GetInst always has an object
// to return and its many callers need no failure path.
#include <new>

template <typename T>
class StaticRoom {
public:
  void* Place() { return m_bytes; }

private:
  alignas(T) unsigned char m_bytes[sizeof(T)];
};
