// The "system" library's command handlers: each reads its arguments, calls
// the library (system.h, and system_script.h for script values) and pushes
// the results. Its command table and descriptor.
#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "libs/system/system.h"
#include "libs/system/system_handlers.h"
#include "libs/system/system_script.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/preload.h"
#include "platform/linux/process.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// Serves both print commands; the flag adds the newline and makes at least one argument necessary.
// Wrong counts are caught even when debug output is silenced, because the check comes first.
// Spaces go between values, not after the last: three values get two.
int DebugPrintCommon(VmState* state, bool newline) {
  CheckArgCount(state, newline ? 1 : 0, -1, 0, 0);
  if (DebugSilenced()) return 0;
  int n = VmGetTop(state);
  for (int i = 1; i <= n; ++i) {
    WriteDebugValue(state, i);
    if (i < n) WriteDebugText(" ", 1);
  }
  if (newline) WriteDebugText("\n", 1);
  // Flushed here whatever WriteDebugText did, so a text without a line end is visible before the
  // script goes on.
  std::fflush(stdout);
  return 0;
}

int CmdDebugPrint(VmState* state) { return DebugPrintCommon(state, true); }
int CmdDebugPrintNR(VmState* state) { return DebugPrintCommon(state, false); }

int CmdDebugPrompt(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* prompt = VmCheckString(state, 1, nullptr);
  std::string line;
  // An error code from the read becomes the command's result and nothing is pushed.
  if (int err = ReadDebugLine(prompt, &line)) return err;
  VmPushLString(state, line.data(), line.size());
  return 1;
}

int CmdDebugOutput(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  SetDebugOutput(FlagArg(state, 1));
  return 0;
}

int CmdAssert(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // With debugging silenced the argument is neither tested nor returned, so a script should not
  // rely on the result of Assert.
  if (DebugSilenced()) return 0;
  int type = VmType(state, 1);
  // Nil, a missing value and the number 0 fail. The error context is recorded before returning,
  // while the failing call can still be found.
  if (type == VM_TNIL || type == VM_TNONE || (type == VM_TNUMBER && VmToNumber(state, 1) == 0)) {
    FindErrorContext(state);
    return ERR_ASSERTFAILED;
  }
  VmPushValue(state, 1);
  return 1;
}

int CmdError(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The script's text becomes the error's detail; the returned code is the same whatever the text
  // says.
  SetErrorDetail(VmCheckString(state, 1, nullptr));
  // Record the caller's line while this command is still on the call stack.
  FindErrorContext(state);
  return ERR_ERRORCALLED;
}

int CmdExitOnError(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  SetExitOnError(FlagArg(state, 1));
  return 0;
}

int CmdRaiseOnError(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // Passes the stack position of the argument rather than a value; the library side works on the
  // script value itself.
  SetScriptErrorHandler(state, 1);
  return 0;
}

// Has two users: scripts call it through the command table, and OpenSystemLibrary hands it to
// SetGetLastErrorHandler. A change to its arguments or result affects both.
int CmdGetLastError(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, LastError());
  return 1;
}

int CmdGetErrorName(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The local string owns the text, so it has to live until the push below has finished.
  std::string name = ErrorName(VmCheckInt(state, 1));
  VmPushString(state, name.c_str());
  return 1;
}

int CmdEnd(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  // EndProgram supplies the abort code, and returning it is what ends the script; dropping the
  // result would let the script run on. The status defaults to 0.
  return EndProgram(VmOptInt(state, 1, 0));
}

int CmdEnableLineHook(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  // The library's switch says "disabled", so enabling passes false and DisableLineHook passes
  // true.
  SetLineHookDisabled(false);
  return 0;
}

int CmdDisableLineHook(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  SetLineHookDisabled(true);
  return 0;
}

int CmdLoadPrefs(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmCheckTable(state, 1);
  // Position 1 makes the reader store the pairs into the script's own table instead of pushing a
  // new one, so the command has no result. Keys the file does not hold keep their values, which
  // lets a script fill in defaults before loading.
  int err = ReadPrefsFile(state, 1);
  // Nothing saved yet leaves the table as it was.
  return err == ERR_READFILE ? 0 : err;
}

int CmdSavePrefs(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The type is checked before the writer is called, so a wrong argument cannot touch the saved
  // file.
  VmCheckTable(state, 1);
  return WritePrefsFile(state, 1);
}

int CmdDeletePrefs(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return DeletePrefsFile();
}

// Maps script names to handlers and ends with an empty row, which has to stay last. DebugPrint,
// DebugStr and DebugVal share one handler, so a change to it shows under three names. Handlers not
// defined above come in through the included headers.
const VmCommandEntry kCommands[] = {
    {"DebugPrint", CmdDebugPrint},
    {"DebugStr", CmdDebugPrint},
    {"DebugVal", CmdDebugPrint},
    {"DebugPrintNR", CmdDebugPrintNR},
    {"DebugPrompt", CmdDebugPrompt},
    {"DebugOutput", CmdDebugOutput},
    {"Assert", CmdAssert},
    {"Error", CmdError},
    {"ExitOnError", CmdExitOnError},
    {"RaiseOnError", CmdRaiseOnError},
    {"GetLastError", CmdGetLastError},
    {"GetErrorName", CmdGetErrorName},
    {"End", CmdEnd},
    {"EnableLineHook", CmdEnableLineHook},
    {"DisableLineHook", CmdDisableLineHook},
    {"LoadPrefs", CmdLoadPrefs},
    {"SavePrefs", CmdSavePrefs},
    {"DeletePrefs", CmdDeletePrefs},
    {"GetDate", CmdGetDate},
    {"GetTime", CmdGetTime},
    {"GetWeekday", CmdGetWeekday},
    {"GetDateNum", CmdGetDateNum},
    {"GetTimestamp", CmdGetTimestamp},
    {"GetTimeZone", CmdGetTimeZone},
    {"MakeDate", CmdMakeDate},
    {"ParseDate", CmdParseDate},
    {"ValidateDate", CmdValidateDate},
    {"CompareDates", CmdCompareDates},
    {"DateToTimestamp", CmdDateToTimestamp},
    {"TimestampToDate", CmdTimestampToDate},
    {"DateToUTC", CmdDateToUTC},
    {"UTCToDate", CmdUTCToDate},
    {"StartTimer", CmdStartTimer},
    {"StopTimer", CmdStopTimer},
    {"GetTimer", CmdGetTimer},
    {"PauseTimer", CmdPauseTimer},
    {"ResumeTimer", CmdResumeTimer},
    {"ResetTimer", CmdResetTimer},
    {"WaitTimer", CmdWaitTimer},
    {"Wait", CmdWait},
    {"ListItems", CmdListItems},
    {"TableItems", CmdTableItems},
    {"IsTableEmpty", CmdIsTableEmpty},
    {"HaveItem", CmdHaveItem},
    {"RawGet", CmdRawGet},
    {"RawSet", CmdRawSet},
    {"RawEqual", CmdRawEqual},
    {"GetMetaTable", CmdGetMetaTable},
    {"SetMetaTable", CmdSetMetaTable},
    {"NextItem", CmdNextItem},
    {"Pairs", CmdPairs},
    {"IPairs", CmdIPairs},
    {"ForEach", CmdForEach},
    {"ForEachI", CmdForEachI},
    {"InsertItem", CmdInsertItem},
    {"RemoveItem", CmdRemoveItem},
    {"Unpack", CmdUnpack},
    {"Concat", CmdConcat},
    {"CopyTable", CmdCopyTable},
    {"Sort", CmdSort},
    {"GetType", CmdGetType},
    {"IsNil", CmdIsNil},
    {"IIf", CmdIIf},
    {"CollectGarbage", CmdCollectGarbage},
    {"GCInfo", CmdGCInfo},
    {"SetObjectData", CmdSetObjectData},
    {"GetObjectData", CmdGetObjectData},
    {"HaveObjectData", CmdHaveObjectData},
    {"ClearObjectData", CmdClearObjectData},
    {"CopyObjectData", CmdCopyObjectData},
    {"HaveObject", CmdHaveObject},
    {"GetObjects", CmdGetObjects},
    {"GetObjectType", CmdGetObjectType},
    {"GetConstant", CmdGetConstant},
    {"IncreasePointer", CmdIncreasePointer},
    {"DecreasePointer", CmdDecreasePointer},
    {"LegacyControl", CmdLegacyControl},
    {"OpenURL", CmdOpenURL},
    {"SystemRequest", CmdSystemRequest},
    {"FileRequest", CmdFileRequest},
    {"PathRequest", CmdPathRequest},
    {"StringRequest", CmdStringRequest},
    {"ListRequest", CmdListRequest},
    {"ColorRequest", CmdColorRequest},
    {"FontRequest", CmdFontRequest},
    {"SetClipboard", CmdSetClipboard},
    {"GetClipboard", CmdGetClipboard},
    {"PeekClipboard", CmdPeekClipboard},
    {"ClearClipboard", CmdClearClipboard},
    {"GetApplicationInfo", CmdGetApplicationInfo},
    {"GetProgramInfo", CmdGetProgramInfo},
    {"GetFileArgument", CmdGetFileArgument},
    {"GetCommandLine", CmdGetCommandLine},
    {"GetSystemInfo", CmdGetSystemInfo},
    {"GetMemoryInfo", CmdGetMemoryInfo},
    {"IsUnicode", CmdIsUnicode},
    {"GetSystemLanguage", CmdGetSystemLanguage},
    {"GetSystemCountry", CmdGetSystemCountry},
    {"GetLanguageInfo", CmdGetLanguageInfo},
    {"GetCountryInfo", CmdGetCountryInfo},
    {"OpenCatalog", CmdOpenCatalog},
    {"GetCatalogString", CmdGetCatalogString},
    {"CloseCatalog", CmdCloseCatalog},
    {"GetVersion", CmdGetVersion},
    {"GetPlugins", CmdGetPlugins},
    {"HavePlugin", CmdHavePlugin},
    {"LoadPlugin", CmdLoadPlugin},
    {"EnablePlugin", CmdEnablePlugin},
    {"DisablePlugin", CmdDisablePlugin},
    {nullptr, nullptr},
};

// A number has meaning only within its group: NIL, PRGTYPE_SCRIPT and SECONDS are all 0. The value
// widths and the script value types share one numbering from 0 to 12, where only the pairs INTEGER
// and LONG, SHORT and WORD coincide, so a new width or type needs a number outside that range. The
// PLUGINCAPS and FILETYPEFLAGS values are single bits to be combined, for example
// PLUGINCAPS_CONVERT and PLUGINCAPS_IMAGE as 1 + 4 = 5. SECONDS, MILLISECONDS and TICKS are the
// unit numbers WaitUnits takes.
const VmConstantEntry kConstants[] = {
    // Value widths (memory blocks, casts, byte swaps).
    {"INTEGER", nullptr, 1},
    {"LONG", nullptr, 1},
    {"STRING", nullptr, 3},
    {"SHORT", nullptr, 6},
    {"WORD", nullptr, 6},
    {"BYTE", nullptr, 7},
    {"FLOAT", nullptr, 11},
    {"DOUBLE", nullptr, 12},
    // Script value types (GetType).
    {"NIL", nullptr, 0},
    {"NUMBER", nullptr, 2},
    {"TABLE", nullptr, 4},
    {"FUNCTION", nullptr, 5},
    {"USERDATA", nullptr, 8},
    {"LIGHTUSERDATA", nullptr, 9},
    {"THREAD", nullptr, 10},
    // Programs, memory, languages and countries.
    {"PRGTYPE_SCRIPT", nullptr, 0},
    {"PRGTYPE_APPLET", nullptr, 1},
    {"PRGTYPE_PROGRAM", nullptr, 2},
    {"CHIPMEMORY", nullptr, 0},
    {"FASTMEMORY", nullptr, 1},
    {"LANGUAGE_ENGLISH", nullptr, 0},
    {"LANGUAGE_UNKNOWN", nullptr, 18},
    {"COUNTRY_UK", nullptr, 0},
    {"COUNTRY_UNKNOWN", nullptr, 38},
    {"QZ_VERSION", nullptr, 7},
    {"QZ_REVISION", nullptr, 1},
    {"QZ_LINUX", nullptr, 1},
    {"QZ_LITTLE_ENDIAN", nullptr, 1},
    // Plug-ins.
    {"PLUGINCAPS_CONVERT", nullptr, 1},
    {"PLUGINCAPS_LIBRARY", nullptr, 2},
    {"PLUGINCAPS_IMAGE", nullptr, 4},
    {"PLUGINCAPS_ANIM", nullptr, 8},
    {"PLUGINCAPS_SOUND", nullptr, 16},
    {"PLUGINCAPS_VECTOR", nullptr, 32},
    {"PLUGINCAPS_VIDEO", nullptr, 64},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, 128},
    {"PLUGINCAPS_SAVEANIM", nullptr, 256},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, 512},
    {"PLUGINCAPS_REQUIRE", nullptr, 1024},
    {"PLUGINCAPS_DISPLAYADAPTER", nullptr, 2048},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, 4096},
    {"PLUGINCAPS_REQUESTERADAPTER", nullptr, 8192},
    {"PLUGINCAPS_FILEADAPTER", nullptr, 16384},
    {"PLUGINCAPS_DIRADAPTER", nullptr, 32768},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, 65536},
    {"FILETYPE_IMAGE", nullptr, 0},
    {"FILETYPE_ANIM", nullptr, 1},
    {"FILETYPE_SOUND", nullptr, 2},
    {"FILETYPE_VIDEO", nullptr, 3},
    {"FILETYPEFLAGS_SAVE", nullptr, 1},
    {"FILETYPEFLAGS_ALPHA", nullptr, 2},
    {"FILETYPEFLAGS_QUALITY", nullptr, 4},
    {"FILETYPEFLAGS_FPS", nullptr, 8},
    // Requesters and the clipboard.
    {"REQ_NORMAL", nullptr, 0},
    {"REQ_MULTISELECT", nullptr, 1},
    {"REQ_SAVEMODE", nullptr, 2},
    {"REQ_HIDEICONS", nullptr, 65536},
    {"REQICON_NONE", nullptr, 0},
    {"REQICON_INFORMATION", nullptr, 1},
    {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},
    {"REQICON_QUESTION", nullptr, 4},
    {"CLIPBOARD_EMPTY", nullptr, 0},
    {"CLIPBOARD_TEXT", nullptr, 1},
    {"CLIPBOARD_IMAGE", nullptr, 2},
    {"CLIPBOARD_SOUND", nullptr, 3},
    {"CLIPBOARD_UNKNOWN", nullptr, 4},
    // Dates and waits.
    {"SECONDS", nullptr, 0},
    {"MILLISECONDS", nullptr, 1},
    {"TICKS", nullptr, 2},
    {"DATEYEAR", nullptr, 0},
    {"DATEMONTH", nullptr, 1},
    {"DATEDAY", nullptr, 2},
    {"DATETIME", nullptr, 3},
    {"DATELOCALNATIVE", nullptr, 0},
    {"DATELOCAL", nullptr, 1},
    {"DATEUTC", nullptr, 2},
    {nullptr, nullptr, 0},
};

// The run-time attribute of the program-watch word: plug-ins set it to -1
// through the host's run-time attributes when the programs Run starts are
// to go unwatched.
int SetProgramWatchAttribute(VmState*, int tag, std::intptr_t value) {
  // A return of 0 says the tag is not this function's, 1 that it was handled; the getter below
  // answers the same way.
  if (tag != kAttrProgramWatch) return 0;
  // -1 is kept as it is and other values shrink to a flag: 0 stays 0, 5 becomes 1. Testing for -1
  // first matters, since the plain flag conversion would turn it into 1.
  SetProgramWatchWord(value == -1 ? -1 : static_cast<int>(value != 0));
  return 1;
}

int GetProgramWatchAttribute(VmState*, int tag, void* address) {
  // The address must point to a 32-bit integer, as four bytes are written through it. For a
  // foreign tag it is left alone.
  if (tag != kAttrProgramWatch) return 0;
  *static_cast<std::int32_t*>(address) = ProgramWatchWord();
  return 1;
}

int InstallProgramWatchAttribute() {
  // Outlives a single run: the library can be opened again in the same process, and the attribute
  // functions must not be added to the lists a second time.
  static bool installed = false;
  if (installed) return 0;
  if (int err = AddRuntimeAttrSetter(SetProgramWatchAttribute)) return err;
  if (int err = AddRuntimeAttrGetter(GetProgramWatchAttribute)) return err;
  // Set after both registrations have succeeded, so an open that failed here does not count as
  // done.
  installed = true;
  return 0;
}

int OpenSystemLibrary(VmState* state) {
  // Comes first because it is the one step here that can fail; on an error none of the per-run
  // state below has been touched.
  if (int err = InstallProgramWatchAttribute()) return err;
  // Each run starts with its programs watched.
  SetProgramWatchWord(0);
  // From here on each step puts back something an earlier run may have changed or supplies what
  // this run needs: the program's start time, the legacy switches and the requesters' remembered
  // choices.
  InitSystemState(state);
  MarkProgramStart();
  ResetLegacySwitches();
  ForgetRequesterMemory();
  VmRegisterConstants(state, kErrorConstants, 0);
  SetGetLastErrorHandler(CmdGetLastError);
  // The start-up's display pass reads remembered placements through this.
  SetPrefsReader(ReadPrefsFile);
  return 0;
}

void FreeSystemLibrary(VmState* state) {
  // The timers go first because freeing them with their object data needs the state, which
  // FreeSystemState deals with last. The requester memory is cleared here as well as on opening,
  // so nothing is kept between runs.
  FreeAllStopwatches(state);
  CloseSystemCatalog();
  ForgetRequesterMemory();
  FreeSystemState(state);
}

constexpr LibraryFreeFunction kFreeAll[] = {FreeSystemLibrary};
// Describes timers to the object registry: the type, its name, the error for an unknown one and a
// function giving the list's head. It is a function and not a stored pointer, so the registry asks
// for the head when it needs it.
constexpr ObjectKind kTimerKind{
    .type = OBJ_TIMER, .name = "TIMER", .notFound = ERR_FINDTIMER, .listHead = StopwatchListHead};
// Holds addresses, so the kinds named here must have static storage, as kTimerKind does.
constexpr const ObjectKind* kObjectKinds[] = {&kTimerKind};

// The display library saves window places in the preferences file.
const PreferencesService kPreferences = {ReadPrefsFile, WritePrefsFile};
// Offers the preferences reader and writer under a service name, so another library can use them
// without calling this one directly. The row stores the address of kPreferences, which therefore
// has to stay a namespace-level object.
const LibraryService kSystemServices[] = {{ServiceName::kPreferences, &kPreferences}};

}  // namespace

// The one name this file exports; the tables and functions it refers to sit in the unnamed
// namespace. A const object at namespace level is normally private to its file, so the extern
// declaration in system.h must be included for others to link to it. The fields have to follow
// their order in LibraryModule, as designated initialisers require in C++. Event sources are left
// empty.
const LibraryModule kSystemLibrary = {
    .name = LibraryName::kSystem,
    .open = OpenSystemLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .eventSources = {},
    .services = kSystemServices,
};

}  // namespace qz
