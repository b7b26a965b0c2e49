// Command handlers of the date, time and stopwatch commands.
#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "libs/system/system.h"
#include "libs/system/system_handlers.h"
#include "platform/linux/sysinfo.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The numbers are the script's argument to CmdGetDate, which compares the raw integer with them,
// so changing a value changes what existing scripts get.
enum DateKind : int { DATELOCALNATIVE = 0, DATELOCAL = 1, DATEUTC = 2 };
enum DateNumKind : int { DATEYEAR = 0, DATEMONTH = 1, DATEDAY = 2, DATETIME = 3 };

// The view keeps the VM's pointer and length and copies nothing, so it must not outlive the
// argument on the stack. The explicit length keeps a text with zero bytes whole.
std::string_view StringArg(VmState* state, int index) {
  std::size_t length = 0;
  const char* text = VmCheckString(state, index, &length);
  return {text, length};
}

// Returns 1, the number of values pushed, so that a handler can end with a call to it.
int PushText(VmState* state, const std::string& text) {
  VmPushLString(state, text.data(), text.size());
  return 1;
}

// The local (or UTC) calendar fields of now.
CalendarDate Today(bool utc) {
  CalendarDate date;
  // The cast drops the fraction of the second before the time is split into fields.
  DateFromTime(static_cast<std::time_t>(WallClockSeconds()), utc, &date);
  return date;
}

ObjectID TimerArg(VmState* state, int index) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return id;
}

}  // namespace

int CmdGetDate(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  // Without an argument the kind is DATELOCALNATIVE, which is answered by FormatDateTime. The
  // other two kinds share FormatDateString with CmdMakeDate and so have the same text form as its
  // result.
  int kind = VmOptSignedInt(state, 1, DATELOCALNATIVE);
  if (kind == DATELOCALNATIVE) {
    char text[256] = "";
    FormatDateTime(0, text, sizeof(text), nullptr, 0);
    VmPushString(state, text);
    return 1;
  }
  if (kind != DATELOCAL && kind != DATEUTC) return ERR_WRONGUSAGE;
  return PushText(state, FormatDateString(Today(kind == DATEUTC)));
}

int CmdGetTime(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  // The stack height is tested first, so a missing argument counts as false and is not read.
  bool seconds = VmGetTop(state) >= 1 && ScriptTruth(state, 1);
  CalendarDate now = Today(false);
  char text[16];
  std::snprintf(text, sizeof(text), "%.2d:%.2d:%.2d", now.hour, now.minute, now.second);
  // Cuts the text at the second colon: 09:05:07 becomes 09:05. This relies on the two-digit
  // padding above, which fixes the colon at index 5.
  if (!seconds) text[5] = 0;
  VmPushString(state, text);
  return 1;
}

int CmdGetWeekday(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  char text[256] = "";
  FormatDateTime(3, text, sizeof(text), nullptr, 0);
  VmPushString(state, text);
  return 1;
}

int CmdGetDateNum(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int kind = VmCheckSignedInt(state, 1);
  CalendarDate now = Today(false);
  // An unknown kind falls through to the default case and gives 0, not an error.
  double value = 0;
  switch (kind) {
    case DATEYEAR: value = now.year; break;
    case DATEMONTH: value = now.month; break;
    case DATEDAY: value = now.day; break;
    // Packs the time into decimal digits: 14:05:09 gives 140000 + 500 + 9 = 140509, and 09:05:07
    // gives 90507, without a leading zero.
    case DATETIME: value = now.hour * 10000 + now.minute * 100 + now.second; break;
    default: break;
  }
  VmPushNumber(state, value);
  return 1;
}

int CmdGetTimestamp(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  bool absolute = VmGetTop(state) >= 1 && ScriptTruth(state, 1);
  // Two different clocks: the wall clock when the flag is true, otherwise the time since
  // MarkProgramStart. CmdTimestampToDate takes the same kind of flag and also defaults to the time
  // relative to the start.
  VmPushNumber(state, absolute ? WallClockSeconds() : ProgramSeconds());
  return 1;
}

int CmdGetTimeZone(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  int dst = 0;
  int east = GetUTCOffset(&dst);
  // The sign is turned round for the script: an offset of 60 is pushed as -60.
  VmPushNumber(state, -east);
  VmPushNumber(state, dst);
  return 2;
}

int CmdMakeDate(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  // The order matters: values[i] belongs to kFields[i], and the six values initialise the
  // CalendarDate by position below.
  static constexpr const char* kFields[] = {"mday", "mon", "year", "hour", "min", "sec"};
  int values[6];
  for (int i = 0; i < 6; ++i) {
    auto value = GetTableFieldInt(state, 1, kFields[i]);
    // All six fields are required. Further fields are not looked at, so a table from CmdParseDate,
    // with its wday and yday, can be passed back here.
    if (!value) return ERR_WRONGUSAGE;
    values[i] = *value;
  }
  CalendarDate date{values[0], values[1], values[2], values[3], values[4], values[5]};
  // The fields come from the script unchecked, so their ranges are tested before the date is
  // formatted.
  if (!IsValidDate(date)) return ERR_INVALIDDATE;
  return PushText(state, FormatDateString(date));
}

int CmdParseDate(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  CalendarDate date;
  // Parsing comes before VmNewTable, so a bad text returns its error without leaving a half-filled
  // table on the stack.
  if (ParseDateString(StringArg(state, 1), &date) != 0) return ERR_INVALIDDATE;
  VmNewTable(state);
  SetTableFieldInt(state, "mday", date.day);
  SetTableFieldInt(state, "mon", date.month);
  SetTableFieldInt(state, "year", date.year);
  SetTableFieldInt(state, "hour", date.hour);
  SetTableFieldInt(state, "min", date.minute);
  SetTableFieldInt(state, "sec", date.second);
  // These two are computed from the parsed date, not read from the text: wday runs from 0 for
  // Sunday to 6, and yday counts from 0 on 1 January.
  SetTableFieldInt(state, "wday", DateWeekday(date));
  SetTableFieldInt(state, "yday", DateYearDay(date));
  return 1;
}

int CmdValidateDate(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  CalendarDate date;
  // A text that does not parse is an ordinary result of 0 here, where CmdParseDate returns an
  // error.
  VmPushNumber(state, ParseDateString(StringArg(state, 1), &date) == 0 ? 1 : 0);
  return 1;
}

int CmdCompareDates(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  std::string_view a = StringArg(state, 1);
  std::string_view b = StringArg(state, 2);
  bool dateOnly = VmGetTop(state) >= 3 && ScriptTruth(state, 3);
  int result = 0;
  // The result is 0 for equal dates, 1 if the first is later and 2 if the second is later. The
  // returned code reports only whether the texts could be compared.
  if (int code = CompareDateTexts(a, b, dateOnly, &result)) return code;
  VmPushNumber(state, result);
  return 1;
}

int CmdDateToTimestamp(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  std::int64_t seconds = 0;
  // The optional second argument becomes tm_isdst. Its default of -1 lets mktime decide whether
  // daylight saving time applies.
  if (int code = DateTextToTimestamp(StringArg(state, 1), VmOptSignedInt(state, 2, -1), &seconds))
    return code;
  VmPushNumber(state, static_cast<double>(seconds));
  return 1;
}

int CmdTimestampToDate(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  double seconds = VmCheckNumber(state, 1);
  bool absolute = VmGetTop(state) >= 2 && ScriptTruth(state, 2);
  std::string text;
  if (int code = TimestampToDateText(seconds, absolute, &text)) return code;
  return PushText(state, text);
}

int CmdDateToUTC(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  std::string text;
  if (int code = DateTextToUTC(StringArg(state, 1), VmOptSignedInt(state, 2, -1), &text)) return code;
  return PushText(state, text);
}

int CmdUTCToDate(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::string text;
  if (int code = UTCToDateText(StringArg(state, 1), &text)) return code;
  return PushText(state, text);
}

int CmdStartTimer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  ObjectID id{};
  // A nil argument asks for a new id, which is pushed as the one result. With an id of the
  // script's own nothing is pushed and the handler returns 0.
  bool automatic = VmType(state, 1) == VM_TNIL;
  if (!automatic) GetObjectIDArg(&id, state, 1);
  ObjectID made{};
  if (int code = StartStopwatch(id, &made)) return code;
  return automatic ? PushObjectID(state, made) : 0;
}

int CmdStopTimer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return StopStopwatch(state, TimerArg(state, 1));
}

int CmdGetTimer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  double ms = 0;
  if (int code = StopwatchElapsed(TimerArg(state, 1), &ms)) return code;
  VmPushNumber(state, ms);
  return 1;
}

int CmdPauseTimer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PauseStopwatch(TimerArg(state, 1));
}

int CmdResumeTimer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ResumeStopwatch(TimerArg(state, 1));
}

int CmdResetTimer(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  ObjectID id = TimerArg(state, 1);
  return ResetStopwatch(id, VmOptNumber(state, 2, 0));
}

int CmdWaitTimer(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id = TimerArg(state, 1);
  int ms = VmCheckSignedInt(state, 2);
  // This flag defaults to true: both a missing argument and an explicit nil mean reset. The other
  // optional flags in these handlers default to false.
  bool reset = VmGetTop(state) < 3 || VmType(state, 3) == VM_TNIL || ScriptTruth(state, 3);
  return WaitStopwatch(state, id, ms, reset);
}

int CmdWait(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  int n = VmCheckSignedInt(state, 1);
  return WaitUnits(state, n, VmOptSignedInt(state, 2, 2));
}

}  // namespace qz
