/*
 * Dates and times start from one reading of WallClockNow, split into local or UTC fields and then
 * stored or formatted. Country and language come from matching LANG against the two tables.
 * Formatted printing runs from PrintOut or PrintTo through VPrintTo to WriteTextTo, the one place
 * that converts and flushes. The state kept between calls is the temporary folder, guarded by a
 * mutex, and an atomic flush flag.
 */
#include "platform/linux/sysinfo.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/systime.h"
#include "platform/linux/text_encoding.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace qz {

namespace {

// The wall clock's second, through the clock that tests may replace.
time_t WallClockNow() {
  SysTime now;
  GetSysTime(&now);
  return static_cast<time_t>(now.seconds);
}

std::mutex g_tempLock;
std::string g_tempFolder;
std::atomic<bool> g_forceFlush{false};

// Cuts to size - 1 bytes and terminates: "Monday" into 4 bytes becomes "Mon". A null buffer or
// size 0 is skipped, so FormatDateTime's callers can leave out an output.
void CopyText(char* buffer, std::size_t size, const char* text) {
  if (!buffer || size == 0) return;
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

// The environment's locale for one call, without touching the process-wide
// locale that other threads format numbers with.
class EnvLocale {
 public:
  // newlocale fails when the environment names a locale that is not installed; "C" then stands in,
  // so dates still get a text.
  EnvLocale() {
    loc_ = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!loc_) loc_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
  ~EnvLocale() {
    if (loc_) freelocale(loc_);
  }
  locale_t get() const { return loc_; }

 private:
  locale_t loc_;
};

}  // namespace

const CountryEntry* LookupCountry(int id) {
  for (int i = 0; i < kCountryCount; ++i)
    if (kCountryTable[i].id == id) return &kCountryTable[i];
  return nullptr;
}

const LanguageEntry* LookupLanguage(int id) {
  for (int i = 0; i < kLanguageCount; ++i)
    if (kLanguageTable[i].id == id) return &kLanguageTable[i];
  return nullptr;
}

const char* CountryAlpha2(int id) {
  const CountryEntry* e = LookupCountry(id);
  return e ? e->alpha2 : nullptr;
}

const char* LanguageCode(int id) {
  const LanguageEntry* e = LookupLanguage(id);
  return e ? e->code : nullptr;
}

// For "de_AT.UTF-8" only "AT" is compared, in any case. A LANG without an underscore, such as "C",
// gives COUNTRY_UNKNOWN.
int CountryFromEnv() {
  const char* lang = std::getenv("LANG");
  if (!lang) return COUNTRY_UNKNOWN;
  const char* underscore = std::strchr(lang, '_');
  if (!underscore || std::strlen(underscore + 1) < 2) return COUNTRY_UNKNOWN;
  for (int i = 0; i < kCountryCount; ++i)
    if (strncasecmp(kCountryTable[i].alpha2, underscore + 1, 2) == 0) return kCountryTable[i].id;
  return COUNTRY_UNKNOWN;
}

int LanguageFromEnv() {
  const char* lang = std::getenv("LANG");
  if (!lang || std::strlen(lang) < 2) return LANGUAGE_UNKNOWN;
  for (int i = 0; i < kLanguageCount; ++i)
    if (strncasecmp(kLanguageTable[i].code, lang, 2) == 0) return kLanguageTable[i].id;
  return LANGUAGE_UNKNOWN;
}

void FormatDateTime(int kind, char* buffer, std::size_t size, char* buffer2, std::size_t size2) {
  // Read once, so the date and the time of kinds 1 and 4 belong to the same second, even around
  // midnight.
  time_t now = WallClockNow();
  struct tm t;
  if (kind == 4)
    gmtime_r(&now, &t);
  else
    localtime_r(&now, &t);
  char text[256];
  switch (kind) {
    case 0: {
      // Must live until the text is made: the format string from nl_langinfo_l belongs to this
      // locale, and freelocale may invalidate it.
      EnvLocale loc;
      if (!loc.get()) return;
      const char* format = nl_langinfo_l(D_FMT, loc.get());
      // A return of 0 means the text did not fit and the array is unspecified, so it is emptied
      // before CopyText measures it.
      if (strftime_l(text, sizeof text, format ? format : "%x", &t, loc.get()) == 0) text[0] = 0;
      CopyText(buffer, size, text);
      break;
    }
    case 1:
    case 4:
      // struct tm counts months from 0 and years from 1900: tm_mon 2, tm_mday 5, tm_year 124 print
      // as "03-05-2024".
      std::snprintf(text, sizeof text, "%.2d-%.2d-%d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
      CopyText(buffer, size, text);
      std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
      CopyText(buffer2, size2, text);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
      CopyText(buffer, size, text);
      break;
    case 3: {
      EnvLocale loc;
      if (!loc.get()) return;
      if (strftime_l(text, sizeof text, "%A", &t, loc.get()) == 0) text[0] = 0;
      CopyText(buffer, size, text);
      break;
    }
    default: break;
  }
}

int GetUTCOffset(int* dst) {
  // localtime_r need not reread TZ, so tzset does it first.
  tzset();
  time_t now = WallClockNow();
  struct tm t;
  localtime_r(&now, &t);
  if (dst) *dst = t.tm_isdst > 0 ? 1 : 0;
  char text[16];
  if (strftime(text, sizeof text, "%z", &t) == 0) return 0;
  int hours = 0, minutes = 0;
  // The sign is set aside so that it covers hours and minutes alike: "-0330" gives 3 * 60 + 30 =
  // 210, returned as -210.
  const char* digits = (text[0] == '+' || text[0] == '-') ? text + 1 : text;
  if (std::sscanf(digits, "%2d%2d", &hours, &minutes) < 1) return 0;
  int offset = hours * 60 + minutes;
  return text[0] == '-' ? -offset : offset;
}

void CurrentDateFields(DateFields* fields) {
  time_t now = WallClockNow();
  struct tm t;
  localtime_r(&now, &t);
  fields->seconds = t.tm_sec;
  fields->minutes = t.tm_min;
  fields->hours = t.tm_hour;
  fields->day = t.tm_mday;
  // Stays 0 for January, unlike the month FormatDateTime prints.
  fields->month = t.tm_mon;
  fields->year = t.tm_year + 1900;
}

void SetTempFolder(const char* folder) {
  std::lock_guard<std::mutex> guard(g_tempLock);
  g_tempFolder = folder ? folder : "";
}

bool MakeTempFile(char* buffer, std::size_t size, const char* suffix, const char* stem) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(g_tempLock);
    // Copied so that the lock is not held while the file is created. The fallback also keeps the
    // path non-empty, which path.back() needs.
    path = g_tempFolder.empty() ? std::string("/tmp") : g_tempFolder;
  }
  if (path.back() != '/') path += '/';
  path += stem;
  path += "XXXXXX";
  const std::size_t suffixLength = suffix ? std::strlen(suffix) : 0;
  if (suffixLength) path += suffix;
  // "/tmp/quazelite.XXXXXX" is 21 characters and needs a size of 22. A shorter buffer is refused,
  // as a cut template would lose the X's.
  if (path.size() + 1 > size) {
    if (size) buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  // mkstemps wants the six X's right before the suffix, whose length tells it where they are, and
  // writes the chosen name over them.
  int fd = mkstemps(buffer, static_cast<int>(suffixLength));
  if (fd < 0) {
    buffer[0] = 0;
    return false;
  }
  close(fd);
  return true;
}

void MapRequesterButtons(char* text, int* type) {
  static const struct {
    const char* text;
    int type;
  } sets[] = {{"OK", 3}, {"OK|Cancel", 0}, {"Yes|No", 1}, {"Yes|No|Cancel", 2}};
  for (const auto& s : sets) {
    if (strcasecmp(text, s.text) == 0) {
      *type = s.type;
      text[0] = 0;
      return;
    }
  }
}

int ReadRandomBytes(void* buffer, std::size_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t got = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  // read may deliver less than asked, so the loop goes on at p + got. After an error the result is
  // 0, though the buffer may be partly filled.
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  return got == n ? 1 : 0;
}

// Copies the value because a later SetEnvVar or UnsetEnvVar can invalidate the pointer getenv
// returned.
char* GetEnvDup(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return nullptr;
  std::size_t n = std::strlen(value) + 1;
  auto* copy = static_cast<char*>(MemAlloc(n, 0));
  if (copy) std::memcpy(copy, value, n);
  return copy;
}

int SetEnvVar(const char* name, const char* value) { return setenv(name, value, 1) == 0 ? 0 : ERR_SETENV; }

int UnsetEnvVar(const char* name) { return unsetenv(name) == 0 ? 0 : ERR_UNSETENV; }

void EmptyPlatformHook() {}
void EmptyDisplayHook() {}
void EmptyHook() {}

void SetForceFlush(bool on) { g_forceFlush.store(on); }

void WriteTextTo(std::FILE* out, const char* text, std::size_t length) {
  if (TextMode.load(std::memory_order_relaxed) == kTextLatin1) {
    // Each byte from 0x80 up is one character: 0xC2 or 0xC3 and its low
    // six bits.
    std::string utf8;
    utf8.reserve(length + length / 4);
    for (std::size_t i = 0; i < length; ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        utf8.push_back(static_cast<char>(b));
      } else {
        // For 0xE9 the bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
    std::fwrite(utf8.data(), 1, utf8.size(), out);
  } else {
    std::fwrite(text, 1, length, out);
  }
  if (g_forceFlush.load()) std::fflush(out);
}

void WriteOut(const char* text, std::size_t length) { WriteTextTo(stdout, text, length); }

namespace {

void VPrintTo(std::FILE* out, const char* format, va_list args) {
  char small[1024];
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminator: 1023 characters still fit, while 1024 are formatted again into a
  // string of n + 1 bytes.
  if (static_cast<std::size_t>(n) < sizeof small) {
    WriteTextTo(out, small, static_cast<std::size_t>(n));
  } else {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    WriteTextTo(out, text.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

}  // namespace

void PrintOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintTo(stdout, format, args);
  va_end(args);
}

void PrintTo(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintTo(out, format, args);
  va_end(args);
}

}  // namespace qz
