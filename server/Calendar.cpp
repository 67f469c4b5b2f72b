/*
 * Converts between Unix seconds and proleptic Gregorian dates by whole-day arithmetic in 400-year
 * eras, with no table of years. DaysFromCivil and CivilFromUnix invert each other over days.
 * AddMonths goes through both, and ToWireDateTime shifts by a caller's UTC offset before splitting
 * an instant.
 */
#include "server/Calendar.h"

#include <ctime>

namespace vsrv {

namespace {
// Rounds toward negative infinity, unlike /. FloorDiv(-1, 400) is 0 - 1 = -1, so dates before the
// epoch fall into the previous era.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}
}  // namespace

// Day count from 1970-01-01, counting in 400-year eras that start on March 1st
// so that the leap day falls at the end of each year.
int64_t DaysFromCivil(int year, int month, int day) {
  // Traced for 1970-01-01: y is 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = FloorDiv(y, 400);
  int64_t yearOfEra = y - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime CivilFromUnix(int64_t seconds) {
  // Floor division keeps rest in 0..86399 for negative seconds: -1 gives day -1 and rest 86399,
  // that is 1969-12-31 23:59:59.
  int64_t days = FloorDiv(seconds, 86400);
  int64_t rest = seconds - days * 86400;
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t dayOfEra = z - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilTime t{};
  t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

int64_t UnixFromCivil(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Works on a month index, so carries cross years either way. 2024-01-31 plus one month gives index
// 24289, year 2024, month 2, and the day clamped to 29; minus one from January 2024 gives index
// 24287, December 2023. The time of day is kept.
int64_t AddMonths(int64_t seconds, int months) {
  CivilTime t = CivilFromUnix(seconds);
  int64_t index = static_cast<int64_t>(t.year) * 12 + (t.month - 1) + months;
  t.year = static_cast<int>(FloorDiv(index, 12));
  t.month = static_cast<int>(index - static_cast<int64_t>(t.year) * 12) + 1;
  int last = DaysInMonth(t.year, t.month);
  if (t.day > last) t.day = last;
  return UnixFromCivil(t);
}

wire::MpfDateTime ToWireDateTime(int64_t seconds, int64_t utcOffsetSeconds) {
  CivilTime t = CivilFromUnix(seconds + utcOffsetSeconds);
  wire::MpfDateTime out{};
  // Years the 16-bit field cannot hold give an all-zero date-time.
  if (t.year < 0 || t.year > 0xFFFF) return out;
  out.year = static_cast<uint16_t>(t.year);
  out.month = static_cast<uint8_t>(t.month);
  out.day = static_cast<uint8_t>(t.day);
  out.hour = static_cast<uint8_t>(t.hour);
  out.minute = static_cast<uint8_t>(t.minute);
  out.second = static_cast<uint8_t>(t.second);
  return out;
}

int64_t LocalUtcOffset(int64_t seconds) {
  time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&when, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace vsrv
