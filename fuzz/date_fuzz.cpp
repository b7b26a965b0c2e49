// Date texts and calendar fields: any text read as a date (alone, in pairs,
// date-only, as local time or UTC) and any six numbers made into a date give
// a date or ERR_INVALIDDATE, and a date made is read back as itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/date_text.h"
#include "base/error_codes.h"
#include "libs/system/system.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool DateCode(int code) { return code == 0 || code == qz::ERR_INVALIDDATE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qz::CalendarDate date;
  if (qz::ParseDateString(text, &date) == 0) {
    Check(qz::IsValidDate(date));
    Check(qz::FormatDateString(date).size() == 20);
    int weekday = qz::DateWeekday(date);
    int yearDay = qz::DateYearDay(date);
    Check(weekday >= 0 && weekday < 7 && yearDay >= 0 && yearDay < 366);
  }
  std::int64_t seconds = 0;
  std::string out;
  Check(DateCode(qz::DateTextToTimestamp(text, -1, &seconds)));
  Check(DateCode(qz::DateTextToUTC(text, 0, &out)));
  Check(DateCode(qz::UTCToDateText(text, &out)));
  std::size_t split = text.find('\n');
  std::string_view a = text.substr(0, split);
  std::string_view b = split == std::string_view::npos ? a : text.substr(split + 1);
  int result = -1;
  for (bool dateOnly : {false, true}) {
    int code = qz::CompareDateTexts(a, b, dateOnly, &result);
    Check(DateCode(code) && (code != 0 || (result >= 0 && result <= 2)));
  }

  // Six numbers as MakeDate's fields, and a timestamp.
  if (size >= 32) {
    std::int32_t f[6];
    std::memcpy(f, data, sizeof(f));
    qz::CalendarDate made{f[0], f[1], f[2], f[3], f[4], f[5]};
    if (qz::IsValidDate(made)) {
      qz::CalendarDate back;
      Check(qz::ParseDateString(qz::FormatDateString(made), &back) == 0);
      Check(back.day == made.day && back.month == made.month && back.year == made.year &&
            back.hour == made.hour && back.minute == made.minute && back.second == made.second);
    }
    double t;
    std::memcpy(&t, data + 24, sizeof(t));
    for (bool absolute : {false, true}) {
      int code = qz::TimestampToDateText(t, absolute, &out);
      Check(code == 0 || code == qz::ERR_INTERNAL);
      Check(code != 0 || out.size() == 20);
    }
  }
  return 0;
}
