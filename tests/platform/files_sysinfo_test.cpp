/*
 * Checks the system-information services against fixed expected values: time zone offset, country
 * and language codes, temp files, date texts, requester button sets, environment variables and
 * console text conversion. Most cases are small tables run through one loop, with the input
 * streamed into the failure message. The services read process-wide state, so ScopedEnv changes an
 * environment variable for one block, while the temp folder and the text mode are set back by
 * explicit calls in the cases that change them.
 */
#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace qz {
namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may not survive setenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    // A null value removes the variable, which is how a case tests the unset state.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    // The C library caches the zone, so tzset makes it read TZ again after the change.
    tzset();
  }
  // had_ separates a variable that was unset from one that was set but empty, so each returns to
  // its former state.
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
    tzset();
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// POSIX TZ strings count hours west of Greenwich, so the sign flips: "EST5" gives -300 and
// "ABC-5:45" gives 5 * 60 + 45 = 345. None of the zones names a summer time, hence dst 0.
TEST(SysInfo, UtcOffsetFollowsTheTimeZone) {
  struct Case {
    const char* tz;
    int minutes;
  } cases[] = {{"XYZ-1:30", 90}, {"EST5", -300}, {"UTC0", 0}, {"ABC-5:45", 345}, {"NST3:30", -210}};
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    // Starting at -1 shows that the call really writes the flag.
    int dst = -1;
    EXPECT_EQ(GetUTCOffset(&dst), c.minutes) << c.tz;
    EXPECT_EQ(dst, 0) << c.tz;
  }
}

// Country 38 and language 18 mean no match, and the lookups below return null for them. The two
// parts are resolved separately: "fr" has no territory, so it yields language 4 with country 38.
TEST(SysInfo, CountryAndLanguageComeFromLang) {
  struct Case {
    const char* lang;
    int country;
    int language;
  } cases[] = {
      {nullptr, 38, 18}, {"de_DE.UTF-8", 2, 1}, {"en_GB.UTF-8", 0, 0}, {"C", 38, 18},
      {"fr", 38, 4},     {"ru_RU", 21, 17},     {"xx_ZZ", 38, 18},
  };
  for (const Case& c : cases) {
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(CountryFromEnv(), c.country) << (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(LanguageFromEnv(), c.language) << (c.lang ? c.lang : "(unset)");
  }
  // Asserted, not just expected, because the next lines dereference the result.
  ASSERT_NE(LookupLanguage(1), nullptr);
  EXPECT_STREQ(LookupLanguage(1)->englishName, "german");
  EXPECT_STREQ(LookupLanguage(1)->nativeName, "deutsch");
  EXPECT_STREQ(LookupLanguage(5)->nativeName, "espa\xC3\xB1ol");
  // A valid entry can lack a native name, so a non-null entry does not promise a non-null
  // nativeName.
  EXPECT_EQ(LookupLanguage(17)->nativeName, nullptr);
  EXPECT_EQ(LookupLanguage(18), nullptr);
  EXPECT_STREQ(CountryAlpha2(0), "GB");
  EXPECT_STREQ(LookupCountry(0)->alpha3, "GBR");
  EXPECT_EQ(LookupCountry(38), nullptr);
  // Every id is unique in both tables.
  for (int i = 0; i < kCountryCount; ++i)
    for (int j = i + 1; j < kCountryCount; ++j) ASSERT_NE(kCountryTable[i].id, kCountryTable[j].id);
  for (int i = 0; i < kLanguageCount; ++i)
    for (int j = i + 1; j < kLanguageCount; ++j) ASSERT_NE(kLanguageTable[i].id, kLanguageTable[j].id);
}

TEST(SysInfo, TempFilesAreMadeUniqueAndPrivateInTheTempFolder) {
  testsupport::TempDir dir;
  SetTempFolder(dir.path().c_str());
  char a[1024], b[1024];
  ASSERT_TRUE(MakeTempFile(a, sizeof a));
  ASSERT_TRUE(MakeTempFile(b, sizeof b));
  // The override is dropped before the checks; a and b already hold complete paths.
  SetTempFolder(nullptr);
  EXPECT_STRNE(a, b);
  std::string prefix = dir / "quazelite.";
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(a).rfind(prefix, 0), 0u) << a;
  // Six characters that make the name unique follow the prefix.
  EXPECT_EQ(std::strlen(a), prefix.size() + 6);
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // Eight bytes cannot hold even the "quazelite." part of the name, so the call must report
  // failure.
  char small[8];
  EXPECT_FALSE(MakeTempFile(small, sizeof small));
  SetTempFolder((dir / "missing").c_str());
  EXPECT_FALSE(MakeTempFile(a, sizeof a));
  SetTempFolder(nullptr);
}

TEST(SysInfo, DateTextsAndTheProcessLocale) {
  // With local time equal to UTC, the weekday can be compared with the result of gmtime_r below.
  ScopedEnv tz("TZ", "UTC0");
  // A null locale only queries. The answer is copied because a later setlocale call may overwrite
  // the returned text.
  std::string before = std::setlocale(LC_ALL, nullptr);
  char date[64] = "x", clock[64] = "x";
  FormatDateTime(1, date, sizeof date, clock, sizeof clock);
  ASSERT_EQ(std::strlen(date), 10u) << date;
  EXPECT_EQ(date[2], '-');
  EXPECT_EQ(date[5], '-');
  ASSERT_EQ(std::strlen(clock), 8u) << clock;
  EXPECT_EQ(clock[2], ':');
  char weekday[64] = {};
  {
    // LC_ALL outranks the other locale variables, so the weekday comes out in English whatever the
    // machine uses.
    ScopedEnv lang("LC_ALL", "C");
    FormatDateTime(3, weekday, sizeof weekday, nullptr, 0);
  }
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  EXPECT_STREQ(weekday, days[t.tm_wday]);
  char localDate[64] = {};
  FormatDateTime(0, localDate, sizeof localDate, nullptr, 0);
  EXPECT_GT(std::strlen(localDate), 0u);
  char untouched[8] = "keep";
  // An unknown format number leaves the caller's buffer as it was.
  FormatDateTime(9, untouched, sizeof untouched, nullptr, 0);
  EXPECT_STREQ(untouched, "keep");
  // The process-wide locale is never switched, not even for a moment.
  EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}

// Known button sets match in any letter case, set the type and empty the text. An unknown set
// leaves both alone, so "Retry|Abort" keeps the starting type 7.
TEST(SysInfo, RequesterButtonSetsAndSmallServices) {
  struct Case {
    const char* text;
    int type;
    const char* left;
  } cases[] = {{"OK", 3, ""},
               {"ok|cancel", 0, ""},
               {"Yes|No", 1, ""},
               {"YES|NO|CANCEL", 2, ""},
               {"Retry|Abort", 7, "Retry|Abort"}};
  for (const Case& c : cases) {
    char text[32];
    // The mapping edits the text in place, so it needs a writable copy, not the literal.
    std::strcpy(text, c.text);
    int type = 7;
    MapRequesterButtons(text, &type);
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_STREQ(text, c.left) << c.text;
  }
  unsigned char random[64] = {};
  EXPECT_EQ(ReadRandomBytes(random, sizeof random), 1);
  EXPECT_EQ(SetEnvVar("QZ_FILES_TEST", "v1"), 0);
  char* v = GetEnvDup("QZ_FILES_TEST");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "v1");
  // GetEnvDup hands the caller a block of its own, to be released with MemFree.
  MemFree(v);
  EXPECT_EQ(UnsetEnvVar("QZ_FILES_TEST"), 0);
  EXPECT_EQ(GetEnvDup("QZ_FILES_TEST"), nullptr);
  // A name may not contain '=', since that sign separates name and value in the environment.
  EXPECT_EQ(SetEnvVar("BAD=NAME", "x"), ERR_SETENV);
  EXPECT_EQ(UnsetEnvVar(""), ERR_UNSETENV);
}

}  // namespace
}  // namespace qz

// Console text in ISO-8859-1 text mode reaches the terminal as UTF-8, zero
// bytes and all; in UTF-8 mode it passes unchanged.
TEST(SysInfo, ConsoleTextIsWrittenAsUtf8) {
  struct Case {
    int mode;
    // Lengths are passed explicitly so that an embedded zero byte does not cut the string short.
    // In the first case five of the nine bytes are 0x80 or above and double in size, giving 9 + 5
    // = 14.
    std::string in, out;
  } cases[] = {
      {qz::kTextLatin1, std::string("caf\xe9 \x80\xbf\xc0\xff", 9),
       std::string("caf\xc3\xa9 \xc2\x80\xc2\xbf\xc3\x80\xc3\xbf", 14)},
      {qz::kTextLatin1, std::string("a\0b", 3), std::string("a\0b", 3)},
      {qz::kTextUtf8, std::string("caf\xc3\xa9\xe9", 6), std::string("caf\xc3\xa9\xe9", 6)},
  };
  const int saved = qz::TextMode.load();
  for (const Case& c : cases) {
    qz::TextMode.store(c.mode);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    qz::WriteTextTo(f, c.in.data(), c.in.size());
    qz::PrintTo(f, "<%s>", "\xe9");
    // Going from writing to reading on one stream needs a reposition or flush in between.
    std::rewind(f);
    char buffer[64];
    std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    // PrintTo follows the same rule as WriteTextTo: the byte E9 becomes C3 A9 in Latin-1 mode and
    // stays single in UTF-8 mode.
    std::string expected = c.out + (c.mode == qz::kTextLatin1 ? "<\xc3\xa9>" : "<\xe9>");
    EXPECT_EQ(std::string(buffer, n), expected) << c.in;
  }
  qz::TextMode.store(saved);
}
