/*
 * Replaces the global operator new and delete with malloc and free. While armed, each allocation
 * outside an exempt thread uses up one unit of a shared allowance. Arm resets the refusal count,
 * then sets the allowance, and only then raises the armed flag, so an allocation never sees the
 * flag with the old allowance.
 */
#include "tests/support/FailingNew.h"

#include <windows.h>

#include <cstdlib>
#include <new>

namespace {

volatile LONG g_armed = 0;
volatile LONG g_left = 0;
volatile LONG g_refused = 0;
thread_local bool t_exempt = false;

}  // namespace

namespace failing_new {

void Arm(long allowed) {
  InterlockedExchange(&g_refused, 0);
  InterlockedExchange(&g_left, allowed);
  InterlockedExchange(&g_armed, 1);
}

void Disarm() { InterlockedExchange(&g_armed, 0); }

long Refused() { return InterlockedCompareExchange(&g_refused, 0, 0); }

void ExemptThisThread() { t_exempt = true; }

}  // namespace failing_new

void* operator new(size_t size) {
  // With an allowance of 2, the first two allocations bring g_left to 1 and 0 and pass, and the
  // third takes it to -1 and is refused; exempt threads never touch the counter.
  if (g_armed && !t_exempt && InterlockedDecrement(&g_left) < 0) {
    InterlockedIncrement(&g_refused);
    throw std::bad_alloc();
  }
  // A zero-size request gets one byte, so it still returns a distinct non-null pointer.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
