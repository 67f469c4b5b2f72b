#pragma once
// No exception leaves vomsa.dll. The host may be built with another runtime
// (and another exception model), so an exception unwinding into it, or into
// the system code that calls the library's window procedures and threads,
// ends the process. Every entry point that can fail that way (in practice:
// out of memory) runs its body through NoThrow, which turns the exception
// into the entry point's failure value; a request that fails so is dropped,
// like one whose server cannot be reached.

namespace boundary {

template <typename Result, typename Body>
Result NoThrow(Result onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

template <typename Body>
void NoThrow(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace boundary
