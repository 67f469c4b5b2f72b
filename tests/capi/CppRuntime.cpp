// The C++ part of the test hosts' runtime: what a program built without any
// C++ runtime needs for new, delete and classes with pure virtual functions.
#include "HostRuntime.h"

extern "C" {
HOST_IMPORT void* HOST_CALL GetProcessHeap(void);
HOST_IMPORT void* HOST_CALL HeapAlloc(void* heap, unsigned long flags, size_t bytes);
HOST_IMPORT int HOST_CALL HeapFree(void* heap, unsigned long flags, void* memory);

// Called through a pure virtual slot: a fault in the host.
int __cdecl _purecall(void) {
  HostWrite("error reason=pure virtual call\n");
  ExitProcess(3);
  return 0;
}
}

void* operator new(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }

void operator delete(void* memory) noexcept {
  if (memory) HeapFree(GetProcessHeap(), 0, memory);
}

void operator delete(void* memory, size_t) noexcept { ::operator delete(memory); }
