#pragma once
// The time calendar data is written with (sessions, orders, memberships,
// payments): the system's wall clock, held to the monotonic clock. While
// the wall clock keeps pace with the time the machine has been up, it is
// followed, slewed and slightly stepped as it may be. A step of more than
// kClockJumpSeconds either way (an operator's mistake, a broken time
// source) is not followed: the calendar goes on from the last reading that
// agreed, by the monotonic clock, and Jump() tells how far the wall clock
// stands off, so that housekeeping deletes nothing by it. The wall clock
// is trusted again once it is back in step, or at the next start.

#include <cstdint>
#include <functional>
#include <mutex>

namespace vsrv {

// "A few minutes": more than NTP steps a clock that ran on its own for a
// while, far less than any lifetime the server counts in.
constexpr int64_t kClockJumpSeconds = 180;

class CalendarClock {
public:
  using ReadMs = std::function<int64_t()>;
  // `wallMs`: milliseconds since 1970; `upMs`: a monotonic clock that
  // counts suspended time too.
  CalendarClock(ReadMs wallMs, ReadMs upMs);

  // Unix seconds.
  int64_t Now();
  // Seconds the wall clock stands ahead (negative: behind) of the
  // calendar's time; 0 while within kClockJumpSeconds.
  int64_t Jump();

private:
  // The calendar's time and the wall clock's, in milliseconds.
  void Read(int64_t* calendarMs, int64_t* wallMs);

  ReadMs m_wallMs, m_upMs;
  std::mutex m_mutex;
  int64_t m_anchorWallMs, m_anchorUpMs;
};

// The process's calendar clock, on the system's clocks.
CalendarClock& SystemCalendar();

}  // namespace vsrv
