// CWnd::FromHandle when memory runs out while it holds its lock: the
// allocation fails with an exception, and the lock must be free afterwards
// (a later call, from any thread, gets its wrapper instead of waiting for
// ever).
#include <gtest/gtest.h>

#include <new>

#include "framework/Afx.h"
#include "tests/support/FailingNew.h"

namespace {

struct Window {
  HWND h = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ~Window() { DestroyWindow(h); }
};

DWORD WINAPI LookUp(LPVOID param) { return CWnd::FromHandle(static_cast<HWND>(param)) != nullptr ? 1 : 0; }

TEST(FromHandleAlloc, AFailedAllocationLeavesTheLockFree) {
  // Allocation n fails, for each of those the call makes (the map, the
  // wrapper, the map's node).
  for (long n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    Window w;
    ASSERT_NE(w.h, nullptr);
    failing_new::Arm(n);
    try {
      CWnd::FromHandle(w.h);
    } catch (const std::bad_alloc&) {
    }
    failing_new::Disarm();
    // From another thread, so that a lock left held shows as a wait rather
    // than as a hang of the test program; the bound only ends the test.
    HANDLE thread = CreateThread(nullptr, 0, LookUp, w.h, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const DWORD waited = WaitForSingleObject(thread, 30000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the lock was left held";
    if (waited != WAIT_OBJECT_0) return;  // the thread is stuck for good
    DWORD found = 0;
    GetExitCodeThread(thread, &found);
    CloseHandle(thread);
    EXPECT_EQ(found, 1u);
  }
}

}  // namespace
