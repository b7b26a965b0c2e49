#include "base/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/error_codes.h"

namespace qz {
namespace {

TEST(DateText, FormatsTwentyCharacters) {
  EXPECT_EQ(FormatDateString({5, 3, 2024, 14, 7, 9}), "05-Mar-2024 14:07:09");
  EXPECT_EQ(FormatDateString({31, 12, 1999, 23, 59, 59}), "31-Dec-1999 23:59:59");
  // Early years keep four digits, so the text reads back.
  EXPECT_EQ(FormatDateString({5, 3, 424, 17, 7, 9}), "05-Mar-0424 17:07:09");
  CalendarDate date;
  ASSERT_EQ(ParseDateString(FormatDateString({1, 1, 1, 0, 0, 0}), &date), 0);
  EXPECT_EQ(date.year, 1);
}

TEST(DateText, ParsesValidTextsAndRefusesTheRest) {
  CalendarDate date;
  ASSERT_EQ(ParseDateString("05-mAR-2024 14:07:09", &date), 0);  // month case does not matter
  EXPECT_EQ(date.day, 5);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.hour, 14);
  EXPECT_EQ(date.minute, 7);
  EXPECT_EQ(date.second, 9);
  ASSERT_EQ(ParseDateString("29-Feb-2000 00:00:00", &date), 0);

  const char* bad[] = {
      "32-Jan-2020 00:00:00",   // day past the month
      "29-Feb-2100 00:00:00",   // not a leap year
      "31-Apr-2021 00:00:00",   // April has 30 days
      "01-Foo-2020 00:00:00",   // no such month
      "01-Jan-2020 24:00:00",   // hour
      "01-Jan-2020 00:60:00",   // minute
      "01-Jan-2020 00:00:60",   // second
      "01-Jan-3001 00:00:00",   // year past 3000
      "01-Jan-0000 00:00:00",   // year 0
      "01-Jan-2020 00:00:0",    // 19 characters
      "01-Jan-2020 00:00:000",  // 21 characters
      "1 -Jan-2020 00:00:00",   // blank in a number
      "+1-Jan-2020 00:00:00",   // sign
      "01/Jan/2020 00:00:00",   // separators
      "",
  };
  for (const char* text : bad) {
    CalendarDate untouched{9, 9, 1999, 9, 9, 9};
    EXPECT_EQ(ParseDateString(text, &untouched), ERR_INVALIDDATE) << '"' << text << '"';
    EXPECT_EQ(untouched.day, 9) << "a refused text leaves the fields alone";
  }
}

TEST(DateText, RoundTripsThroughTheClock) {
  // 1 March 2024 12:34:56 UTC.
  const std::time_t t = 1709296496;
  EXPECT_EQ(DateStringFromTime(t, true), "01-Mar-2024 12:34:56");
  CalendarDate date;
  ASSERT_EQ(ParseDateString(CurrentDateString(false), &date), 0);
  EXPECT_GE(date.year, 2024);
}

}  // namespace
}  // namespace qz
