#pragma once
// The one lock guard of vomsa.dll: holds a critical section or a slim
// reader/writer lock (exclusively) for its scope, so that an exception (an
// allocation that fails while the lock is held) can never leave it held.
// Pure Win32, no window code: the channel includes it too.

#include <windows.h>

namespace sync {

class ScopedLock {
public:
  explicit ScopedLock(CRITICAL_SECTION& cs) : m_cs(&cs), m_srw(nullptr) { EnterCriticalSection(m_cs); }
  explicit ScopedLock(SRWLOCK& srw) : m_cs(nullptr), m_srw(&srw) { AcquireSRWLockExclusive(m_srw); }
  ~ScopedLock() {
    if (m_cs) {
      LeaveCriticalSection(m_cs);
    } else {
      ReleaseSRWLockExclusive(m_srw);
    }
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

private:
  CRITICAL_SECTION* m_cs;
  SRWLOCK* m_srw;
};

}  // namespace sync
