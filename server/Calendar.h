#pragma once
// Calendar arithmetic on Unix seconds (proleptic Gregorian, UTC) and the
// 8-byte date-time of the wire.

#include <cstdint>

#include "channel/WireFormat.h"

namespace vsrv {

struct CivilTime {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  int hour, minute, second;
};

int64_t DaysFromCivil(int year, int month, int day);
CivilTime CivilFromUnix(int64_t seconds);
int64_t UnixFromCivil(const CivilTime& t);

// Adds whole calendar months; a day that the target month lacks becomes the
// month's last day (Jan 31 + 1 month = Feb 28/29).
int64_t AddMonths(int64_t seconds, int months);

// utcOffsetSeconds shifts the instant into the zone the client shows.
wire::MpfDateTime ToWireDateTime(int64_t seconds, int64_t utcOffsetSeconds);

// Offset of the server's local zone from UTC at the given instant.
int64_t LocalUtcOffset(int64_t seconds);

}  // namespace vsrv
