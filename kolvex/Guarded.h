#pragma once
// No exception leaves kolvex.dll: its exported operations and the slots of
// its components are called by code built apart from it, which an
// exception unwinding into would end. Each runs its body through Guarded,
// which turns an exception (in practice: out of memory) into a failure
// status.
#include <windows.h>

#include <new>

namespace kolvex {

template <typename Body>
long Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace kolvex
