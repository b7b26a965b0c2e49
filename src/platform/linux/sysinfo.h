// Small system services: the date and time as text, the UTC offset,
// temporary files, the country and language of the environment, random seed
// bytes, environment variables and console output.
#pragma once

#include <cstdio>

#include "platform/linux/files.h"

#include <cstddef>
#include <cstdint>

namespace qz {

struct CountryEntry {
  const char* alpha2;
  const char* alpha3;
  int id;
};
struct LanguageEntry {
  const char* code;        // ISO 639-1
  const char* nativeName;  // UTF-8, may be none
  const char* englishName;
  int id;
};
extern const CountryEntry kCountryTable[];
extern const int kCountryCount;
extern const LanguageEntry kLanguageTable[];
extern const int kLanguageCount;

constexpr int COUNTRY_UNKNOWN = 38;
constexpr int LANGUAGE_UNKNOWN = 18;

int CountryFromEnv();
int LanguageFromEnv();
// The table row of an id, or none.
const CountryEntry* LookupCountry(int id);
const LanguageEntry* LookupLanguage(int id);
const char* CountryAlpha2(int id);  // none when the id has no row
const char* LanguageCode(int id);   // ISO 639-1, none when the id has no row

// kind 0: the local date in the locale's date format; 1: the local date
// "MM-DD-YYYY" into `buffer` and the time "HH:MM:SS" into `buffer2`; 2: the
// local time; 3: the weekday name in the environment's locale; 4: as 1 in UTC.
void FormatDateTime(int kind, char* buffer, std::size_t size, char* buffer2, std::size_t size2);
// Minutes east of UTC; `dst` (may be none) is 1 while daylight saving is in force.
int GetUTCOffset(int* dst);
void CurrentDateFields(DateFields* fields);

// The folder of temporary files: "/tmp" unless the TEMPDIR option named another.
void SetTempFolder(const char* folder);
// Creates `stem`, six random characters and `suffix` ("quazelite.XXXXXX"
// by default; mode 0600, O_EXCL) in the temporary folder, closes it and
// leaves its name in the buffer. Returns false when it cannot be made.
bool MakeTempFile(char* buffer, std::size_t size, const char* suffix = "", const char* stem = "quazelite.");

// "OK", "OK|Cancel", "Yes|No", "Yes|No|Cancel" (any case) become requester
// types 3, 0, 1, 2 and the text is cleared; other texts stay as they are.
void MapRequesterButtons(char* text, int* type);

// 1 when exactly n bytes were read from "/dev/urandom".
int ReadRandomBytes(void* buffer, std::size_t n);

char* GetEnvDup(const char* name);                   // MemFree, or none
int SetEnvVar(const char* name, const char* value);  // 0 or ERR_SETENV
int UnsetEnvVar(const char* name);                   // 0 or ERR_UNSETENV

void EmptyPlatformHook();
void EmptyDisplayHook();
void EmptyHook();

// Console output: every text the player writes for the user goes through
// these. In ISO-8859-1 text mode the text is converted to UTF-8 first;
// standard output is flushed after every write when FORCEFLUSH is on.
void SetForceFlush(bool on);
// `length` bytes of `text` (zero bytes included) to `out`.
void WriteTextTo(std::FILE* out, const char* text, std::size_t length);
// WriteTextTo standard output.
void WriteOut(const char* text, std::size_t length);
void PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintTo(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qz
