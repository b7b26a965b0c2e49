// The system library's dates and stopwatch timers: the calendar against
// Python's datetime over years 1..3000, the commands' checks, conversions
// in three time zones, and timers on a clock the test moves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>

#include "base/date_text.h"
#include "base/error_codes.h"
#include "libs/python_oracle.h"
#include "libs/script_fixture.h"
#include "libs/system/system.h"
#include "platform/linux/systime.h"

namespace qz {
namespace {

// Sets TZ for the test's duration.
class ZoneScope {
 public:
  // The old value is copied into a string before setenv runs, because setenv may invalidate the
  // pointer getenv returned. hadOld_ keeps an unset TZ apart from an empty one. tzset makes the C
  // library take up the new zone at once.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // Needed after the restore as well, or the C library could go on converting in the test's
    // zone.
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// The time TestClock reports. It stands still unless a test changes it, so elapsed times can be
// compared exactly instead of within a tolerance.
SysTime g_clock{1000, 0};
void TestClock(SysTime* time) { *time = g_clock; }

class SystemDatesTest : public test::ScriptTest {
 protected:
  void SetUp() override { OpenLibraries({&kSystemLibrary}); }

  // The fields of ParseDate's table as "mday mon year hour min sec wday yday".
  std::string Parsed(const std::string& date) {
    // A failed call yields its code as text, so one string comparison covers both outcomes. On
    // success the table sits at stack index 1, and each round of the loop pops the value it
    // fetched so that it stays there.
    if (int code = Call("ParseDate", {date})) return "E" + std::to_string(code);
    std::string out;
    for (const char* key : {"mday", "mon", "year", "hour", "min", "sec", "wday", "yday"}) {
      VmPushString(vm, key);
      VmGetTable(vm, 1);
      out += (out.empty() ? "" : " ") + std::string(VmToString(vm, -1));
      VmSetTop(vm, -2);
    }
    return out;
  }
};

TEST_F(SystemDatesTest, ParseDateGivesWeekdayAndDayOfYear) {
  EXPECT_EQ(Parsed("01-Jan-2024 00:00:00"), "1 1 2024 0 0 0 1 0");
  // The month name is matched without regard to case. Days of the year count from 0, so 1 March of
  // a leap year is 31 + 29 = 60, and weekday 5 is a Friday with Sunday as 0.
  EXPECT_EQ(Parsed("01-mar-2024 13:14:15"), "1 3 2024 13 14 15 5 60");
  // 2100 divides by 100 but not by 400, so it has no 29 February and 1 March is day 31 + 28 = 59.
  EXPECT_EQ(Parsed("01-Mar-2100 00:00:00"), "1 3 2100 0 0 0 1 59");
  EXPECT_EQ(Parsed("31-Dec-0001 00:00:00"), "31 12 1 0 0 0 1 364");
  // Seconds need two digits; a single 0 is refused just like an unknown month name.
  EXPECT_EQ(Parsed("01-Jan-2024 00:00:0"), "E1285");
  EXPECT_EQ(Parsed("01-Foo-2024 00:00:00"), "E1285");
  EXPECT_EQ(Text("ValidateDate", {std::string("29-Feb-2100 00:00:00")}), "0");
  EXPECT_EQ(Text("ValidateDate", {std::string("29-Feb-2000 00:00:00")}), "1");
  EXPECT_EQ(Text("ValidateDate", {std::string("01-Jan-1800 24:00:00")}), "0");
}

TEST_F(SystemDatesTest, RandomDatesAgreeWithPython) {
  // A fixed seed gives the same dates on each run, so a failure can be repeated.
  std::mt19937 random(20240301);
  std::vector<std::string> input;
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < 2000; ++i) {
    CalendarDate d;
    d.year = static_cast<int>(random() % 3000) + 1;
    d.month = static_cast<int>(random() % 12) + 1;
    // The day is drawn from the length of that very month, so 29 February comes up in leap years
    // only and each date sent to Python exists.
    d.day = static_cast<int>(random() % DaysInMonth(d.year, d.month)) + 1;
    input.push_back("days " + std::to_string(d.year) + " " + std::to_string(d.month) + " " +
                    std::to_string(d.day));
    got.emplace_back(DateWeekday(d), DateYearDay(d));
  }
  std::vector<std::string> answers = test::RunPythonOracle("date_model.py", input);
  // This must stop the test on a mismatch, since the loop below uses one index for answers, got
  // and input.
  ASSERT_EQ(answers.size(), input.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::ostringstream mine;
    mine << got[i].first << " " << got[i].second;
    EXPECT_EQ(mine.str(), answers[i]) << input[i];
  }
}

TEST_F(SystemDatesTest, MakeAndCompareDates) {
  VmNewTable(vm);
  for (auto [key, value] : {std::pair{"mday", 5}, {"mon", 3}, {"year", 2024}, {"hour", 14}, {"min", 7}}) {
    VmPushString(vm, key);
    VmPushNumber(vm, value);
    VmSetTable(vm, -3);
  }
  SetGlobal("fields");
  EXPECT_EQ(Text("MakeDate", {test::Global{"fields"}}), "E1055");  // no "sec"
  // The table is fetched again from the globals and changed in place, so the script global gains
  // the field. Clearing the stack afterwards drops the leftover reference before the next call.
  VmPushString(vm, "fields");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushString(vm, "sec");
  VmPushNumber(vm, 9);
  VmSetTable(vm, -3);
  VmSetTop(vm, 0);
  EXPECT_EQ(Text("MakeDate", {test::Global{"fields"}}), "'05-Mar-2024 14:07:09'");
  // A year before 1000 keeps four digits, so that the date reads back.
  VmPushString(vm, "fields");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushString(vm, "year");
  VmPushNumber(vm, 976);
  VmSetTable(vm, -3);
  VmSetTop(vm, 0);
  EXPECT_EQ(Text("MakeDate", {test::Global{"fields"}}), "'05-Mar-0976 14:07:09'");
  // 976 is a leap year, so 5 March is day 31 + 29 + 4 = 64.
  EXPECT_EQ(Parsed("05-Mar-0976 14:07:09"), "5 3 976 14 7 9 2 64");
  VmPushString(vm, "fields");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushString(vm, "mon");
  // A field that is present but out of range gives E1285, while the missing field above gave
  // E1055.
  VmPushNumber(vm, 13);
  VmSetTable(vm, -3);
  VmSetTop(vm, 0);
  EXPECT_EQ(Text("MakeDate", {test::Global{"fields"}}), "E1285");

  struct Case {
    const char *a, *b;
    double dateOnly;
    std::string want;
  };
  // 0 means equal, 1 that the first date is later, 2 that the second is. The January 2025 row has
  // the smaller day and month but the later year, so comparing the text or the day first would get
  // it wrong. With dateOnly set, a time in the text is an error.
  const Case cases[] = {
      {"05-Mar-2024 14:07:09", "05-Mar-2024 14:07:09", 0, "0"},
      {"05-Mar-2024 14:07:09", "05-Mar-2024 14:07:10", 0, "2"},
      {"06-Jan-2025 00:00:00", "31-Dec-2024 23:59:59", 0, "1"},
      {"05-Mar-2024", "05-Mar-2024", 1, "0"},
      {"05-Mar-2024", "04-Apr-2024", 1, "2"},
      {"05-Mar-2024 14:07:09", "05-Mar-2024 14:07:10", 1, "E1285"},
      {"05-Mar-2024 14:07:0", "05-Mar-2024 14:07:10", 0, "E1285"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text("CompareDates", {std::string(c.a), std::string(c.b), c.dateOnly}), c.want)
        << c.a << " " << c.b;
}

TEST_F(SystemDatesTest, ConversionsFollowTheTimeZone) {
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(Text("DateToTimestamp", {std::string("01-Jan-1970 00:00:00")}), "0");
    // One second before the epoch is refused rather than returned as -1.
    EXPECT_EQ(Text("DateToTimestamp", {std::string("31-Dec-1969 23:59:59")}), "E1285");
    EXPECT_EQ(Text("TimestampToDate", {86400.0, 1.0}), "'02-Jan-1970 00:00:00'");
    // The number is far beyond any integer type, so it has to be rejected before it is converted
    // to one.
    EXPECT_EQ(Text("TimestampToDate", {1e300, 1.0}), "E1066");
    EXPECT_EQ(Text("GetTimeZone", {}), "0 0");
  }
  {
    ZoneScope zone("Europe/Berlin");
    EXPECT_EQ(Text("DateToUTC", {std::string("01-Jul-2024 12:00:00")}), "'01-Jul-2024 10:00:00'");
    EXPECT_EQ(Text("UTCToDate", {std::string("01-Jul-2024 10:00:00")}), "'01-Jul-2024 12:00:00'");
    // Berlin is one hour ahead in winter, so half past midnight on New Year's Day falls in the
    // previous year in UTC.
    EXPECT_EQ(Text("DateToUTC", {std::string("01-Jan-2024 00:30:00")}), "'31-Dec-2023 23:30:00'");
    EXPECT_EQ(Text("UTCToDate", {std::string("01-Jan-1969 10:00:00")}), "E1285");
    // The offset of now: set the wall clock to January, then July.
    SetWallClock([](SysTime* t) { *t = {1704110400, 0}; });  // 01-Jan-2024 12:00 UTC
    // The first result is the minutes to add to local time to reach UTC, hence negative east of
    // Greenwich. The second is 1 while summer time is in force, as the July case shows.
    EXPECT_EQ(Text("GetTimeZone", {}), "-60 0");
    EXPECT_EQ(Text("GetDate", {1.0}), "'01-Jan-2024 13:00:00'");
    EXPECT_EQ(Text("GetDate", {2.0}), "'01-Jan-2024 12:00:00'");
    EXPECT_EQ(Text("GetDate", {3.0}), "E1055");
    EXPECT_EQ(Text("GetTime", {}), "'13:00'");
    EXPECT_EQ(Text("GetTime", {1.0}), "'13:00:00'");
    // Selector 3 packs the local time 13:00:00 into the number 130000. An unknown selector gives 0
    // here, whereas GetDate refuses one.
    EXPECT_EQ(Text("GetDateNum", {3.0}), "130000");
    EXPECT_EQ(Text("GetDateNum", {0.0}), "2024");
    EXPECT_EQ(Text("GetDateNum", {9.0}), "0");
    SetWallClock([](SysTime* t) { *t = {1719835200, 0}; });  // 01-Jul-2024 12:00 UTC
    EXPECT_EQ(Text("GetTimeZone", {}), "-120 1");
    EXPECT_EQ(Text("GetTimestamp", {1.0}), "1719835200");
    SetWallClock(nullptr);
  }
  {
    ZoneScope zone("America/New_York");
    SetWallClock([](SysTime* t) { *t = {1704110400, 0}; });
    EXPECT_EQ(Text("GetTimeZone", {}), "300 0");
    SetWallClock(nullptr);
  }
}

TEST_F(SystemDatesTest, LocalTimesAgreeWithPythonInThreeZones) {
  std::mt19937 random(7);
  std::vector<std::string> input;
  std::vector<std::string> got;
  for (const char* name : {"UTC", "Europe/Berlin", "America/New_York"}) {
    ZoneScope zone(name);
    for (int i = 0; i < 100; ++i) {
      CalendarDate d;
      d.year = 1970 + static_cast<int>(random() % 100);
      d.month = static_cast<int>(random() % 12) + 1;
      d.day = static_cast<int>(random() % DaysInMonth(d.year, d.month)) + 1;
      d.hour = 12;  // never inside a change of the clocks
      d.minute = static_cast<int>(random() % 60);
      if (d.year == 1970 && d.month == 1 && d.day == 1) d.day = 2;
      std::int64_t seconds = 0;
      ASSERT_EQ(DateTextToTimestamp(FormatDateString(d), -1, &seconds), 0);
      std::ostringstream line;
      line << "local " << name << " " << d.year << " " << d.month << " " << d.day << " " << d.hour << " "
           << d.minute << " 0";
      input.push_back(line.str());
      got.push_back(std::to_string(seconds));
      std::string back;
      // The round trip goes from the timestamp to UTC text and back to local text, and must end at
      // the date it started from.
      ASSERT_EQ(TimestampToDateText(static_cast<double>(seconds), true, &back), 0);
      std::string local;
      ASSERT_EQ(UTCToDateText(back, &local), 0);
      EXPECT_EQ(local, FormatDateString(d)) << name;
    }
  }
  // The oracle runs once, after the last ZoneScope has restored TZ; each input line names its own
  // zone.
  std::vector<std::string> answers = test::RunPythonOracle("date_model.py", input);
  ASSERT_EQ(answers.size(), input.size());
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(got[i], answers[i]) << input[i];
}

class SystemTimersTest : public SystemDatesTest {
 protected:
  void SetUp() override {
    g_clock = {1000, 0};
    // The clock goes in before the library is opened, because GetTimestamp counts from the
    // library's start and would otherwise mix two clocks.
    SetMonotonicClock(TestClock);
    SystemDatesTest::SetUp();
  }
  void TearDown() override {
    SystemDatesTest::TearDown();
    SetMonotonicClock(nullptr);
  }
  static void Advance(std::uint32_t ms) {
    // SysTime holds seconds and microseconds, so 1500 ms becomes 1 s and 500000 us.
    SysTime step{ms / 1000, ms % 1000 * 1000};
    AddTime(&g_clock, &step);
  }
};

TEST_F(SystemTimersTest, RunPauseResumeAndReset) {
  ASSERT_EQ(Call("StartTimer", {1.0}), 0);
  Advance(250);
  EXPECT_EQ(Text("GetTimer", {1.0}), "250");
  ASSERT_EQ(Call("PauseTimer", {1.0}), 0);
  Advance(1000);
  EXPECT_EQ(Text("GetTimer", {1.0}), "250");
  ASSERT_EQ(Call("PauseTimer", {1.0}), 0);  // paused already: nothing
  ASSERT_EQ(Call("ResumeTimer", {1.0}), 0);
  // The second spent paused is not counted: 250 + 5 = 255.
  Advance(5);
  EXPECT_EQ(Text("GetTimer", {1.0}), "255");
  ASSERT_EQ(Call("ResetTimer", {1.0, 5000.0}), 0);
  Advance(1);
  EXPECT_EQ(Text("GetTimer", {1.0}), "5001");
  ASSERT_EQ(Call("StartTimer", {1.0}), 0);  // restarts in place
  EXPECT_EQ(Text("GetTimer", {1.0}), "0");

  // With nil for an id the library makes one itself and returns it as light userdata, which cannot
  // clash with a script's numbers.
  ASSERT_EQ(Call("StartTimer", {test::Nil{}}), 0);
  ASSERT_EQ(VmType(vm, 1), VM_TLIGHTUSERDATA);
  void* automatic = VmToUserdata(vm, 1);
  Advance(7);
  EXPECT_EQ(Text("GetTimer", {automatic}), "7");
  ASSERT_EQ(Call("StopTimer", {automatic}), 0);
  EXPECT_EQ(Text("GetTimer", {automatic}), "E1041");

  ASSERT_EQ(Call("PauseTimer", {1.0}), 0);
  // A paused timer's reading stands still, so waiting for it to reach a value is refused.
  EXPECT_EQ(Text("WaitTimer", {1.0, 10.0}), "E1055");
  EXPECT_EQ(Text("GetTimer", {9.0}), "E1181");
  EXPECT_EQ(Text("Wait", {0.0}), "");  // below 1: at once
  EXPECT_EQ(Text("Wait", {1.0, 7.0}), "E1055");
}

TEST_F(SystemTimersTest, TimestampsCountFromTheLibrarysStart) {
  Advance(1500);
  EXPECT_EQ(Text("GetTimestamp", {}), "1.5");
  // A step of the wall clock does not move the stopwatch.
  ASSERT_EQ(Call("StartTimer", {2.0}), 0);
  // The wall clock is thrown back to one second after the epoch while timer 2 runs.
  SetWallClock([](SysTime* t) { *t = {1, 0}; });
  Advance(3);
  EXPECT_EQ(Text("GetTimer", {2.0}), "3");
  SetWallClock(nullptr);
}

}  // namespace
}  // namespace qz
