/*
 * Converts between system times, calendar fields and the fixed-width date text. A time passes
 * through DateFromTime and FormatDateString to become text, and ParseDateString leads from text
 * back to fields. Formatting does not check its input, while parsing ends in IsValidDate, so not
 * every text written here can be read back. Both directions take the month names from one table.
 */
#include "base/date_text.h"

#include <cstdio>

#include "base/error_codes.h"

namespace qz {

const char* const kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) {
    return 0;
  }
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(const CalendarDate& date) {
  // The order matters little for safety, since DaysInMonth gives 0 for a month outside 1..12 and
  // no day from 1 up can pass that.
  return date.year >= 1 && date.year <= 3000 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= DaysInMonth(date.year, date.month) && date.hour >= 0 && date.hour <= 23 &&
         date.minute >= 0 && date.minute <= 59 && date.second >= 0 && date.second <= 59;
}

std::string FormatDateString(const CalendarDate& date) {
  const char* month = date.month >= 1 && date.month <= 12 ? kMonthAbbreviations[date.month - 1] : "???";
  // Five numbers of at most 11 characters, the month's three, five separators and the NUL make 64,
  // so even extreme field values fit.
  char text[64];
  // The year has four digits, as the reader wants them: years before 1000
  // would otherwise give texts that cannot be read back.
  std::snprintf(text, sizeof text, "%.2d-%s-%.4d %.2d:%.2d:%.2d", date.day, month, date.year, date.hour,
                date.minute, date.second);
  return text;
}

namespace {

// The decimal number of `count` digits at `at`, or -1 when one is no digit.
int ReadDigits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int ParseDateString(std::string_view text, CalendarDate* date) {
  // The length is tested first, which keeps the fixed indexes here and in the ReadDigits calls
  // below inside the text.
  if (text.size() != 20 || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':') {
    return ERR_INVALIDDATE;
  }
  // Stays 0 when no abbreviation matches. Like the -1 that ReadDigits returns for a non-digit,
  // this is caught by the single IsValidDate check below, so the caller's date changes only on
  // success.
  int month = 0;
  for (int m = 0; m < 12 && month == 0; ++m) {
    const char* name = kMonthAbbreviations[m];
    if (Lower(text[3]) == Lower(name[0]) && Lower(text[4]) == Lower(name[1]) &&
        Lower(text[5]) == Lower(name[2])) {
      month = m + 1;
    }
  }
  CalendarDate fields;
  fields.day = ReadDigits(text, 0, 2);
  fields.month = month;
  fields.year = ReadDigits(text, 7, 4);
  fields.hour = ReadDigits(text, 12, 2);
  fields.minute = ReadDigits(text, 15, 2);
  fields.second = ReadDigits(text, 18, 2);
  if (!IsValidDate(fields)) {
    return ERR_INVALIDDATE;
  }
  *date = fields;
  return 0;
}

bool DateFromTime(std::time_t time, bool utc, CalendarDate* date) {
  std::tm parts{};
  if ((utc ? gmtime_r(&time, &parts) : localtime_r(&time, &parts)) == nullptr) {
    return false;
  }
  date->day = parts.tm_mday;
  // tm_mon counts from 0 and tm_year from 1900, so March 2024 arrives as 2 and 124.
  date->month = parts.tm_mon + 1;
  date->year = parts.tm_year + 1900;
  date->hour = parts.tm_hour;
  date->minute = parts.tm_min;
  // A leap second reads as the last second of its minute.
  date->second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  return true;
}

std::string DateStringFromTime(std::time_t time, bool utc) {
  CalendarDate date;
  return DateFromTime(time, utc, &date) ? FormatDateString(date) : std::string();
}

std::string CurrentDateString(bool utc) { return DateStringFromTime(std::time(nullptr), utc); }

}  // namespace qz
