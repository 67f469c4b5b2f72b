#include "server/CalendarClock.h"

#include <time.h>

#include <chrono>
#include <cstdlib>

namespace vsrv {

namespace {

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// CLOCK_BOOTTIME goes on while the machine sleeps, as the wall clock does;
// CLOCK_MONOTONIC would make every resume from suspend look like a jump.
int64_t UpMs() {
  timespec t{};
  if (clock_gettime(CLOCK_BOOTTIME, &t) != 0) clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

CalendarClock::CalendarClock(ReadMs wallMs, ReadMs upMs) : m_wallMs(std::move(wallMs)), m_upMs(std::move(upMs)) {
  m_anchorWallMs = m_wallMs();
  m_anchorUpMs = m_upMs();
}

void CalendarClock::Read(int64_t* calendarMs, int64_t* wallMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t wall = m_wallMs(), up = m_upMs();
  int64_t expected = m_anchorWallMs + (up - m_anchorUpMs);
  *wallMs = wall;
  if (std::llabs(wall - expected) <= kClockJumpSeconds * 1000) {
    // In step: follow the wall clock, and measure the next step from here.
    m_anchorWallMs = wall;
    m_anchorUpMs = up;
    *calendarMs = wall;
  } else {
    *calendarMs = expected;
  }
}

int64_t CalendarClock::Now() {
  int64_t calendar = 0, wall = 0;
  Read(&calendar, &wall);
  return calendar / 1000;
}

int64_t CalendarClock::Jump() {
  int64_t calendar = 0, wall = 0;
  Read(&calendar, &wall);
  return (wall - calendar) / 1000;
}

CalendarClock& SystemCalendar() {
  static CalendarClock clock(WallMs, UpMs);
  return clock;
}

}  // namespace vsrv
