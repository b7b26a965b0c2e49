// Dates: weekday and day of the year from a day count, comparison, and the
// conversions between date texts, local time, UTC and timestamps.
#include <cmath>
#include <ctime>

#include "base/error_codes.h"
#include "libs/system/system.h"
#include "libs/system/system_state.h"
#include "platform/linux/systime.h"

namespace qz {

namespace {

// Days from 1 January of year 1 to 1 January of year y + 1 (proleptic
// Gregorian calendar).
std::int64_t DaysBeforeYearAfter(std::int64_t y) { return 365 * y + y / 4 - y / 100 + y / 400; }

int Parse(std::string_view text, CalendarDate* date) { return ParseDateString(text, date); }

// The tm structure counts months from 0 and years from 1900, so March 2024 becomes tm_mon 2 and
// tm_year 124. A negative isdst leaves the daylight saving question to mktime.
std::tm ToTm(const CalendarDate& d, int isdst) {
  std::tm t{};
  t.tm_mday = d.day;
  t.tm_mon = d.month - 1;
  t.tm_year = d.year - 1900;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  t.tm_isdst = isdst;
  return t;
}

// A valid date of 1970 or later.
int ParseFrom1970(std::string_view text, CalendarDate* date) {
  if (Parse(text, date) != 0 || date->year < 1970) return ERR_INVALIDDATE;
  return 0;
}

// Writes *out only on success, so a time that cannot be turned into a valid date leaves the
// caller's text as it was.
int Format(std::time_t time, bool utc, std::string* out) {
  CalendarDate date;
  if (!DateFromTime(time, utc, &date) || !IsValidDate(date)) return ERR_INTERNAL;
  *out = FormatDateString(date);
  return 0;
}

}  // namespace

// Must run before ProgramSeconds and before relative timestamps are converted. Both clocks are
// read together so that the two starting points mean the same moment.
void MarkProgramStart() {
  GetMonotonicTime(&SystemLib().start.monotonic);
  SystemLib().start.wall = WallClockSeconds();
}

double WallClockSeconds() {
  SysTime now;
  GetSysTime(&now);
  return static_cast<double>(now.seconds) + static_cast<double>(now.micros) / 1e6;
}

// Uses the monotonic clock, so setting the system time does not make the result jump. SubTime
// works in place on the local copy, and the stored start stays unchanged.
double ProgramSeconds() {
  SysTime now;
  GetMonotonicTime(&now);
  SubTime(&now, &SystemLib().start.monotonic);
  return static_cast<double>(now.seconds) + static_cast<double>(now.micros) / 1e6;
}

int DateYearDay(const CalendarDate& date) {
  // Days before each month in a common year. From March on a leap year adds one: 1 March 2024
  // gives 59 + 1 + 1 - 1 = 60. The month must be 1 to 12, as it indexes the table.
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[date.month - 1] + (date.month > 2 && IsLeapYear(date.year) ? 1 : 0) + date.day - 1;
}

int DateWeekday(const CalendarDate& date) {
  // 1 January of year 1 was a Monday.
  std::int64_t days = DaysBeforeYearAfter(date.year - 1) + DateYearDay(date);
  // Day 0 was a Monday, so adding 1 makes Sunday 0. For 1 January 2024 the count is 738885, a
  // multiple of 7, which gives 1, Monday.
  return static_cast<int>((days + 1) % 7);
}

int CompareDateTexts(std::string_view a, std::string_view b, bool dateOnly, int* result) {
  CalendarDate x, y;
  // Declared outside the block because a and b are pointed at these strings and are still read
  // after it ends.
  std::string fullA, fullB;
  if (dateOnly) {
    if (a.size() != 11 || b.size() != 11) return ERR_INVALIDDATE;
    fullA = std::string(a) + " 00:00:00";
    fullB = std::string(b) + " 00:00:00";
    a = fullA;
    b = fullB;
  }
  if (Parse(a, &x) != 0 || Parse(b, &y) != 0) return ERR_INVALIDDATE;
  // Most significant field first, so the first difference decides and the loop can stop there.
  const int left[] = {x.year, x.month, x.day, x.hour, x.minute, x.second};
  const int right[] = {y.year, y.month, y.day, y.hour, y.minute, y.second};
  *result = 0;
  for (int i = 0; i < 6; ++i) {
    if (left[i] != right[i]) {
      *result = left[i] > right[i] ? 1 : 2;
      break;
    }
  }
  return 0;
}

int DateTextToTimestamp(std::string_view text, int isdst, std::int64_t* seconds) {
  CalendarDate date;
  if (ParseFrom1970(text, &date) != 0) return ERR_INVALIDDATE;
  tzset();
  std::tm t = ToTm(date, isdst);
  t.tm_wday = -1;  // mktime fills it in on success (-1 is also a valid time)
  // Reads the fields as local time. East of Greenwich, local midnight of 1 January 1970 gives a
  // negative number, so the sign says nothing about failure.
  std::time_t time = std::mktime(&t);
  if (t.tm_wday < 0) return ERR_INVALIDDATE;
  *seconds = time;
  return 0;
}

int TimestampToDateText(double seconds, bool absolute, std::string* text) {
  double at = absolute ? seconds : SystemLib().start.wall + seconds;
  // Checked before the cast, because converting a NaN or a double out of range to an integer is
  // undefined.
  if (!std::isfinite(at) || std::fabs(at) > 1e15) return ERR_INTERNAL;
  tzset();
  // The flag also chooses the zone of the text: absolute seconds are written as UTC, relative ones
  // as local time.
  return Format(static_cast<std::time_t>(std::trunc(at)), absolute, text);
}

int DateTextToUTC(std::string_view text, int isdst, std::string* out) {
  std::int64_t seconds = 0;
  if (int code = DateTextToTimestamp(text, isdst, &seconds)) return code;
  return Format(static_cast<std::time_t>(seconds), true, out);
}

int UTCToDateText(std::string_view text, std::string* out) {
  CalendarDate date;
  if (ParseFrom1970(text, &date) != 0) return ERR_INVALIDDATE;
  tzset();
  std::tm t = ToTm(date, 0);
  // timegm reads the fields as UTC, where mktime would take them as local time. Format then writes
  // the same moment in local time.
  return Format(timegm(&t), false, out);
}

}  // namespace qz
