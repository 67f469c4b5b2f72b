#pragma once
// A global operator new that runs out of memory on demand, for the tests
// that hold the library to its rule that no exception leaves it. Linked
// into a test program, it replaces the runtime's operator new for that
// program and everything linked into it statically.

namespace failing_new {

// From now on `allowed` more allocations succeed (on any thread); every one
// after them throws std::bad_alloc (and nothrow new returns null) until
// Disarm.
void Arm(long allowed);
void Disarm();
// Allocations refused since the last Arm.
long Refused();
// The calling thread (a test's own server, say) never sees a failure.
void ExemptThisThread();

// Runs body with allocation n failing (and every one after it), for n = 0,
// 1, 2, ... (then in growing steps) until a run needs no refusal. Before
// each run prepare() sets the scene unarmed; after it check(n) looks at the
// outcome unarmed, and tidy() clears up. Returns the number of runs; an
// exception that reached this function is a failure reported through
// escaped(n).
template <typename Prepare, typename Body, typename Check, typename Tidy, typename Escaped>
int Sweep(Prepare prepare, Body body, Check check, Tidy tidy, Escaped escaped) {
  int runs = 0;
  for (long n = 0;; n = n < 32 ? n + 1 : n + n / 4) {
    prepare();
    Arm(n);
    bool threw = false;
    try {
      body();
    } catch (...) {
      threw = true;
    }
    Disarm();
    ++runs;
    if (threw) escaped(n);
    check(n);
    tidy();
    if (Refused() == 0) return runs;
  }
}

}  // namespace failing_new
