// The 20-character date text that scripts exchange with the player, such
// as "05-Mar-2024 14:07:09": two-digit day, English month abbreviation,
// year, and two-digit hour, minute and second. File times, the date
// commands and the network code all read and write it through here.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace qz {

struct CalendarDate {
  int day = 1;
  int month = 1;  // 1..12
  int year = 1970;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "Jan" .. "Dec".
extern const char* const kMonthAbbreviations[12];

// Year 1..3000, month 1..12, day within the month (leap years by the
// Gregorian rule), hour 0..23, minute and second 0..59.
bool IsValidDate(const CalendarDate& date);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Writes the date as "%.2d-%s-%d %.2d:%.2d:%.2d".
std::string FormatDateString(const CalendarDate& date);

// Reads a date text: exactly 20 characters, the month abbreviation compared
// case-insensitively, digits and separators in their places, and a valid
// date. 0 with `date` filled, or ERR_INVALIDDATE.
int ParseDateString(std::string_view text, CalendarDate* date);

// The calendar fields of a time in local time or UTC; false when the
// system cannot convert it.
bool DateFromTime(std::time_t time, bool utc, CalendarDate* date);

// The date text of a time, or of now; empty when the system cannot
// convert the time.
std::string DateStringFromTime(std::time_t time, bool utc);
std::string CurrentDateString(bool utc);

}  // namespace qz
