// The host function tables T0-T15 but T8 (host_engine_table.cpp). A slot
// whose service is not part of this player yet answers 0 (null) through one
// shared function, as a call into a capability that is not there does.
#include "app/host_state.h"
#include "app/host_tables.h"
#include "plugins/loader_handle.h"
#include "plugins/plugin_border.h"
#include "plugins/plugins.h"

#include "base/md5.h"
#include "base/memory.h"
#include "base/base64.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/systime.h"
#include "platform/linux/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"
#include "base/error_codes.h"
#include "platform/linux/directories.h"
#include "base/date_text.h"
#include "libs/system/system.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"
#include "runtime/shutdown.h"
#include "engine/vm_host.h"
#include "engine/vm_object.h"
#include "event/event.h"
#include "display/display.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/platform.h"
#include "runtime/applet_container.h"
#include "runtime/player_settings.h"

#include <pthread.h>
#include <unistd.h>
#include <sys/time.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace qz {

// Defines the functions behind most host tables and joins all sixteen into the base table that
// HostBaseTable returns. Plug-ins call by slot number; a wrapper checks for null, converts the
// arguments and calls the player's own routine. What must survive a call, such as time records,
// host words, the timer plug-in and the global texts, is kept in the one state created here on
// first use. SetBuiltinFaceSource has to come before the first HostBaseTable call, because the
// face table is filled only once. ResetHostWords, ForgetTimerPlugin and FreeGlobalTexts undo what
// plug-ins left in that state.
HostTablesState& HostTablesLib() {
  static HostTablesState state;
  return state;
}

namespace {

// Gives functions of different signatures one pointer type, so that they fit one array. The slot's
// user must cast back to the real signature.
template <typename F>
QzPluginFunc Slot(F* function) {
  return reinterpret_cast<QzPluginFunc>(function);
}

// ---- T0, the standard library ---------------------------------------------

// A file name from the script's text mode to the system's (UTF-8).
std::string SystemName(const char* name) {
  if (name == nullptr) return std::string();
  // Outside Latin-1 mode the name is passed on byte for byte.
  if (TextMode.load() != kTextLatin1) return name;
  // A Latin-1 character takes at most two bytes in UTF-8. A four-letter name with one accented
  // letter gets 9 bytes of room and is then cut to the 5 it needs.
  std::string out(2 * std::strlen(name) + 1, '\0');
  out.resize(Latin1ToUtf8(name, out.data()));
  return out;
}

FILE* Fopen(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  // The converted name is a temporary that lives until the end of this statement, which is long
  // enough for fopen.
  return std::fopen(SystemName(name).c_str(), mode);
}
int Rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  return std::rename(SystemName(from).c_str(), SystemName(to).c_str());
}
int Remove(const char* name) { return name == nullptr ? -1 : std::remove(SystemName(name).c_str()); }

// Fields keep the C library's counting: 5 March 2024 is month 2 and year 124. The zone is copied
// as a pointer, not as text.
void ToRecord(const std::tm& t, QzTimeRecord* r) {
  r->size = sizeof(QzTimeRecord);
  r->seconds = t.tm_sec;
  r->minutes = t.tm_min;
  r->hours = t.tm_hour;
  r->dayOfMonth = t.tm_mday;
  r->month = t.tm_mon;
  r->yearSince1900 = t.tm_year;
  r->dayOfWeek = t.tm_wday;
  r->dayOfYear = t.tm_yday;
  r->daylight = t.tm_isdst;
  r->utcOffset = t.tm_gmtoff;
  r->zone = t.tm_zone;
}

// The reverse of ToRecord. The offset and zone go along because strftime prints them for %z and
// %Z.
std::tm FromRecord(const QzTimeRecord* r) {
  std::tm t{};
  t.tm_sec = static_cast<int>(r->seconds);
  t.tm_min = static_cast<int>(r->minutes);
  t.tm_hour = static_cast<int>(r->hours);
  t.tm_mday = static_cast<int>(r->dayOfMonth);
  t.tm_mon = static_cast<int>(r->month);
  t.tm_year = static_cast<int>(r->yearSince1900);
  t.tm_wday = static_cast<int>(r->dayOfWeek);
  t.tm_yday = static_cast<int>(r->dayOfYear);
  t.tm_isdst = static_cast<int>(r->daylight);
  t.tm_gmtoff = r->utcOffset;
  t.tm_zone = r->zone;
  return t;
}

// Answers the shared local record, which the next call overwrites. A plug-in that needs two times
// at once must copy the first.
QzTimeRecord* LocalTime(const time_t* when) {
  std::tm t{};
  if (when == nullptr || localtime_r(when, &t) == nullptr) return nullptr;
  ToRecord(t, &HostTablesLib().localRecord);
  return &HostTablesLib().localRecord;
}
QzTimeRecord* GmTime(const time_t* when) {
  std::tm t{};
  if (when == nullptr || gmtime_r(when, &t) == nullptr) return nullptr;
  // A record separate from LocalTime's, so a local and a UTC result can be held side by side.
  ToRecord(t, &HostTablesLib().utcRecord);
  return &HostTablesLib().utcRecord;
}
char* AscTime(const QzTimeRecord* r) {
  // asctime_r needs at least 26 bytes. The buffer is static because its address is returned, so
  // the next call overwrites the text.
  static char text[64];
  if (r == nullptr) return nullptr;
  std::tm t = FromRecord(r);
  return asctime_r(&t, text);
}
char* CTime(const time_t* when) {
  // Has its own buffer, so an AscTime result survives a CTime call.
  static char text[64];
  return when == nullptr ? nullptr : ctime_r(when, text);
}
time_t MkTime(QzTimeRecord* r) {
  if (r == nullptr) return -1;
  std::tm t = FromRecord(r);
  // mktime normalises the fields, and the result is written back to the caller: 32 January comes
  // back as 1 February with the weekday and day of year worked out again.
  time_t when = std::mktime(&t);
  ToRecord(t, r);
  return when;
}
size_t StrFTime(char* out, size_t size, const char* format, const QzTimeRecord* r) {
  if (out == nullptr || format == nullptr || r == nullptr) return 0;
  std::tm t = FromRecord(r);
  return std::strftime(out, size, format, &t);
}
// The difference is a minus b in seconds, stored through the pointer instead of being returned.
void DiffTime(time_t a, time_t b, double* out) {
  if (out != nullptr) *out = std::difftime(a, b);
}
int StatFile(FILE*, void*) { return -1; }
int StatName(const char*, void*) { return -1; }
int GetErrno() { return errno; }
// errno belongs to the calling thread, so the address returned must not be used from another one.
int* SetErrno(int value) {
  errno = value;
  return &errno;
}
FILE* StdIn() { return stdin; }
FILE* StdOut() { return stdout; }
FILE* StdErr() { return stderr; }
int* ErrnoLocation() { return &errno; }
long Lrint(double x) { return std::lrint(x); }
// The variadic calls are offered in their va_list forms. After such a call the list's value is
// indeterminate, so the caller must not read on from it.
int Vfprintf(FILE* f, const char* format, va_list args) { return std::vfprintf(f, format, args); }
int Vsnprintf(char* out, size_t size, const char* format, va_list args) {
  return std::vsnprintf(out, size, format, args);
}
int Vprintf(const char* format, va_list args) { return std::vprintf(format, args); }
int Vsscanf(const char* text, const char* format, va_list args) { return std::vsscanf(text, format, args); }
int Vfscanf(FILE* f, const char* format, va_list args) { return std::vfscanf(f, format, args); }
// The time zone argument is accepted to match the C signature but ignored.
int GetTimeOfDay(struct timeval* tv, void*) { return ::gettimeofday(tv, nullptr); }

// Index equals slot number, so new functions go at the end. The array has a fixed size: an extra
// entry fails to compile, while a missing one leaves a null slot at the end without a message.
const QzPluginFunc kT0[QZ_T0_SLOTS] = {
    Slot(std::malloc),   Slot(std::calloc),   Slot(std::realloc), Slot(std::free),   Slot(::strdup),
    Slot(Fopen),         Slot(std::fclose),   Slot(std::fseek),   Slot(std::ftell),  Slot(std::fread),
    Slot(std::fwrite),   Slot(std::fgetc),    Slot(std::fputc),   Slot(std::ferror), Slot(std::feof),
    Slot(Vfprintf),      Slot(Vsnprintf),     Slot(Vprintf),      Slot(std::qsort),  Slot(Vsscanf),
    Slot(std::strtod),   Slot(std::strtol),   Slot(std::strtoul), Slot(StrCaseCmp),  Slot(StrNCaseCmp),
    Slot(ToLowerChar),   Slot(ToUpperChar),   Slot(ToLowerStr),   Slot(ToUpperStr),  Slot(GetTimeOfDay),
    Slot(std::time),     Slot(Lrint),         Slot(LocalTime),    Slot(GmTime),      Slot(AscTime),
    Slot(CTime),         Slot(MkTime),        Slot(StrFTime),     Slot(std::clock),  Slot(DiffTime),
    Slot(std::clearerr), Slot(::fileno),      Slot(std::fflush),  Slot(StatFile),    Slot(StatName),
    Slot(Vfscanf),       Slot(std::ungetc),   Slot(Rename),       Slot(Remove),      Slot(GetErrno),
    Slot(SetErrno),      Slot(std::strerror), Slot(StdIn),        Slot(StdOut),      Slot(StdErr),
    Slot(ErrnoLocation), Slot(std::fputs),    Slot(std::fgets),
};

// ---- T1, system services ---------------------------------------------------

void* Allocate(size_t size, uint32_t flags) { return MemAlloc(size, (flags & 1) ? 1 : 0); }
// Takes blocks that came from MemAlloc, such as those of Allocate and CopyText. Memory from T0's
// malloc goes back through T0's free.
void Release(void* p) { MemFree(p); }

pthread_mutex_t* CreateMutex() {
  MemPtr<pthread_mutex_t> mutex = MemAllocPtr<pthread_mutex_t>(sizeof(pthread_mutex_t), 1);
  // If the mutex cannot be set up, the owning pointer gives the block back. Null attributes make
  // the default kind, which a thread must not lock twice.
  if (!mutex || pthread_mutex_init(mutex.get(), nullptr) != 0) return nullptr;
  return mutex.release();
}
void FreeMutex(pthread_mutex_t* mutex) {
  if (mutex == nullptr) return;
  // The mutex must be unlocked and no longer in use by any thread at this point.
  pthread_mutex_destroy(mutex);
  MemFree(mutex);
}
void LockMutex(pthread_mutex_t* mutex) {
  if (mutex != nullptr) pthread_mutex_lock(mutex);
}
void UnlockMutex(pthread_mutex_t* mutex) {
  if (mutex != nullptr) pthread_mutex_unlock(mutex);
}

void SetHookDisabledSlot(QzCommandHook* hook, intptr_t flag) { SetHookDisabled(hook, flag); }

// The first two arguments belong to the slot's signature and are ignored.
QzCommandHook* AddHookSlot(intptr_t, intptr_t, QzHookCallFunc call, QzHookErrorFunc error,
                           intptr_t userData) {
  return AddCommandHook(call, error, userData);
}

char* ErrorText(int code, char* buffer, size_t size) {
  return buffer == nullptr || size == 0 ? nullptr : GetErrorText(code, buffer, size);
}
int Utf8Mode() { return TextMode.load() == kTextUtf8 ? 1 : 0; }
// Only bit 0 of the flags reaches the comparison; other bits have no effect.
int CompareStringsSlot(const char* a, const char* b, int flags) {
  return CompareStrings(a, b, (flags & 1) ? 1 : 0);
}
// Only these loader kinds may join a list this way. Other capabilities, such as the audio or timer
// adapter, get ERR_WRONGUSAGE because they have install slots of their own.
int AddToList(QzPluginInfo* info, uint32_t capability) {
  switch (capability) {
    case QZ_PLUGINCAPS_IMAGE:
    case QZ_PLUGINCAPS_ANIM:
    case QZ_PLUGINCAPS_SOUND:
    case QZ_PLUGINCAPS_VIDEO:
    case QZ_PLUGINCAPS_FILEADAPTER:
    case QZ_PLUGINCAPS_DIRADAPTER: break;
    default: return ERR_WRONGUSAGE;
  }
  if (!CheckAppletVersion(6, 0)) {
    // The required version is recorded as the detail that goes with ERR_OLDAPPLET.
    SetErrorDetail("6.0");
    return ERR_OLDAPPLET;
  }
  // A file or directory adapter joining its list from InitPlugin is served
  // from then on: its operations are bound first.
  if (capability == QZ_PLUGINCAPS_FILEADAPTER || capability == QZ_PLUGINCAPS_DIRADAPTER)
    if (int code = BindInstalledOperations(info, capability)) return code;
  // Reached only when the binding worked, so an adapter whose operations could not be bound never
  // gets into the list.
  return AppendToLoaderList(info, capability);
}
void RemoveFromList(QzPluginInfo* info, uint32_t capability) { RemoveFromLoaderList(info, capability); }
int SetFlags(QzPluginInfo* info, uint32_t capability, intptr_t flags) {
  return SetLoaderFlags(info, capability, flags);
}

// A MemAlloc'd copy of a text; null without memory.
char* CopyText(const std::string& text) {
  // One byte more than the text for its terminator. The block need not be cleared, as the copy
  // fills it completely.
  auto* out = static_cast<char*>(MemAlloc(text.size() + 1, 0));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The local date and time as the date library writes them; free with slot 12.
char* CurrentDateText() { return CopyText(CurrentDateString(false)); }

uint32_t AddObjectTypeSlot(const char* name) {
  uint32_t id = 0;
  // Zero stands for failure, so a plug-in must not use it as a type id.
  if (name == nullptr || *name == '\0' || AddObjectType(nullptr, name, nullptr, &id, 0) != 0) return 0;
  return id;
}

// A debug line on standard output, in the terminal's encoding.
void DebugPrint(const char* format, ...) {
  if (format == nullptr) return;
  // Longer output is cut to 2047 characters and a terminator.
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // fputs adds no line end, so the format has to bring its own. The flush makes the text appear at
  // once even when output is buffered.
  std::fputs(SystemName(text).c_str(), stdout);
  std::fflush(stdout);
}

// The current local date and time in a time record: 1, or 0 for a null record.
int CurrentDateRecord(QzTimeRecord* record) {
  // Unlike LocalTime this fills the caller's own record, so later calls leave the result alone.
  if (record == nullptr) return 0;
  const time_t now = std::time(nullptr);
  std::tm t{};
  if (localtime_r(&now, &t) == nullptr) return 0;
  ToRecord(t, record);
  return 1;
}

int SystemFolder(intptr_t id, char* buffer, intptr_t size) {
  // The size is checked while it is still signed; a negative value cast to size_t would turn into
  // a huge one.
  if (buffer == nullptr || size <= 0) return 0;
  return GetSystemFolder(static_cast<int>(id), buffer, static_cast<std::size_t>(size));
}

// ---- T1: events, hook nodes, script position ----------------------------

VmState* V(QzState* s) { return reinterpret_cast<VmState*>(s); }

// Unpacks the entry into the same call that RegisterEventType makes with separate arguments.
int RegisterEventTypeEntry(const QzEventTypeEntry* entry) {
  if (entry == nullptr) return 0;
  return RegisterCustomEventType(entry->name, static_cast<uint32_t>(entry->kind), entry->data,
                                 entry->freePayload);
}
int RegisterEventType(const char* name, intptr_t kind, const uintptr_t* data,
                      void (*freePayload)(uintptr_t)) {
  return RegisterCustomEventType(name, static_cast<uint32_t>(kind), data, freePayload);
}
// Thread-safe: the queue alone is touched (a request that needs the script
// thread is queued for it).
void PostToScript(intptr_t request, void* data) { HostPostEvent(nullptr, static_cast<int>(request), data); }
// Queues the request like PostToScript, but hands the script state along and returns the queue's
// answer.
int PostWithState(QzState* s, intptr_t request, void* data) {
  return HostPostEvent(V(s), static_cast<int>(request), data);
}
// Does nothing once shutdown has begun, so a plug-in's own loop cannot start script handlers then.
int EventLoopStep(QzState* s) { return s == nullptr || ShuttingDown() ? 0 : RunEventPass(V(s)); }
void WaitEvents(QzState* s, intptr_t flags) {
  if (s != nullptr && !ShuttingDown()) WaitForEvents(V(s), static_cast<int>(flags));
}
// Runs the event within this call instead of queueing it, so the handler has finished when the
// slot returns.
int DeliverEvent(QzState* s, intptr_t type, uintptr_t payload) {
  return s == nullptr ? ERR_WRONGUSAGE : RunCustomEventNow(V(s), static_cast<int>(type), payload);
}
intptr_t EventTypeByName(const char* name, const QzAdapterTag* tags) {
  uintptr_t extra = 0;
  const int type = CustomEventTypeNumber(name, &extra);
  // An unknown name gives -1 and leaves the addresses in the tags unwritten.
  if (type < 0) return -1;
  // The tag list ends at tag 0. Tags other than QZ_EVENTTYPETAG_EXTRA are skipped.
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t)
    if (t->tag == QZ_EVENTTYPETAG_EXTRA && t->value != 0) *reinterpret_cast<uintptr_t*>(t->value) = extra;
  return type;
}

// The slot takes no state, so the list is released against the script state the plug-ins share.
void FreeCallbacks(NamedCallback* head) { FreeCallbackList(PluginScriptState(), head); }

int AddPluginFileType(QzPluginInfo* info, intptr_t type, const char* name, const char* mimeType,
                      const char* extensions, intptr_t formatId, intptr_t flags) {
  if (info == nullptr || name == nullptr || extensions == nullptr) return 0;
  // `next` is not set below, and the walk to the tail stops at a null one, so the block has to
  // come zeroed.
  auto* entry = static_cast<QzPluginFileType*>(MemAlloc(sizeof(QzPluginFileType), 1));
  if (entry == nullptr) return 0;
  entry->type = type;
  // Only the pointers are stored. The plug-in must keep these texts in place as long as the entry
  // is in use.
  entry->name = name;
  entry->mimeType = mimeType;
  entry->extensions = extensions;
  // Bit 0 of the flags says that formatId counts; without it the entry carries 0 whatever was
  // passed.
  entry->formatId = (flags & 1) ? formatId : 0;
  entry->flags = flags;
  // Walking by the address of the link makes the empty list and the append the same case, and
  // entries keep the order in which they were added.
  QzPluginFileType** tail = &info->fileTypes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return 1;
}

void DisableHookNode(HookNode* node, intptr_t flag) {
  if (node != nullptr) SetHookDisabled(node, static_cast<std::uint32_t>(flag));
}
void RemoveHookNode(HookNode* node) {
  if (node != nullptr) RemoveHook(node);
}

// The line, the running command's name and the script file's name; the
// texts live until the next call.
intptr_t ScriptPosition(QzState* s, const char** command, const char** file) {
  ErrorContext& context = GetErrorContext();
  // Without a state the context is answered as it was last recorded.
  if (s != nullptr) FindErrorContext(V(s));
  if (command != nullptr) *command = context.name;
  if (file != nullptr) *file = context.source;
  return context.line;
}

// The script's error handler gets the code when one may run; its own error
// stops at the border like any engine call's.
int PassToErrorHandler(QzState* s, int code) {
  if (s == nullptr || !VmCanUseErrorHandler(V(s))) return code;
  // Starts as the original code, so that is what goes back if the handler does not get as far as
  // returning a result.
  int result = code;
  RunInBorder(V(s), [&] { result = VmCallErrorHandler(V(s), code); });
  return result;
}

// Nothing in the player reads the host words.
intptr_t* PlainHostWord(uint32_t tag) {
  // The tag numbers have gaps, so each one is mapped by hand to an index in hostWords. A new word
  // needs a case here, one in HostAttributes and room in the array.
  switch (tag) {
    case QZ_HOSTATTR_WORD32: return &HostTablesLib().hostWords[0];
    case QZ_HOSTATTR_WORD33: return &HostTablesLib().hostWords[1];
    case QZ_HOSTATTR_WORD35: return &HostTablesLib().hostWords[2];
    case QZ_HOSTATTR_WORD38: return &HostTablesLib().hostWords[3];
    case QZ_HOSTATTR_WORD43: return &HostTablesLib().hostWords[4];
    default: return nullptr;
  }
}

// One host word read, or set with its old value answered.
void ExchangeHostWord(intptr_t& word, QzHostWordRequest& request) {
  // The request's value works both ways. With the word at 7, a request with set 1 and value 9
  // leaves 9 in the word and 7 in the request; with set 0 the word stays 7 and the request also
  // gets 7.
  const intptr_t old = word;
  if (request.set != 0) word = request.value;
  request.value = old;
}

// A plug-in that takes command errors itself keeps them from the script's
// error handler. What the last error recorded (its command's name and line)
// belongs to the handling that ends here, so it is cleared: the next error
// records its own.
void SetErrorHandlerSuppression(QzHostWordRequest& request) {
  // Works on a local copy because the flag itself is stored only as 0 or 1. Setting 5 while it is
  // off answers 0 and turns it on.
  intptr_t word = VmFlags().errorHandlerSuppressed;
  ExchangeHostWord(word, request);
  // A plain read must not disturb the recorded error, so it ends before the clearing below.
  if (request.set == 0) return;
  VmFlags().errorHandlerSuppressed = word != 0 ? 1 : 0;
  ClearErrorContext();
}

// The host attribute query: the applet's texts, the script state, the
// runtime attributes, the event checks' suspension and the host words;
// answers how many tags it served.
intptr_t HostAttributes(const QzAdapterTag* tags) {
  const AppletTexts& texts = GetAppletTexts();
  intptr_t served = 0;
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t) {
    // The first switch only picks the applet text; the second checks the address, stores the
    // result and decides whether the tag counts.
    const char* text = nullptr;
    switch (t->tag) {
      case QZ_HOSTATTR_TITLE: text = texts.title; break;
      case QZ_HOSTATTR_VERSION: text = texts.version; break;
      case QZ_HOSTATTR_COPYRIGHT: text = texts.copyright; break;
      case QZ_HOSTATTR_AUTHOR: text = texts.author; break;
      case QZ_HOSTATTR_DESCRIPTION: text = texts.description; break;
      case QZ_HOSTATTR_IDENTIFIER: text = texts.identifier; break;
      default: break;
    }
    // For most tags the value is an address to read or write. QZ_HOSTATTR_SUSPENDEVENTS uses the
    // value itself as its flag.
    void* out = reinterpret_cast<void*>(t->value);
    switch (t->tag) {
      case QZ_HOSTATTR_TITLE:
      case QZ_HOSTATTR_VERSION:
      case QZ_HOSTATTR_COPYRIGHT:
      case QZ_HOSTATTR_AUTHOR:
      case QZ_HOSTATTR_DESCRIPTION:
      case QZ_HOSTATTR_IDENTIFIER:
        // `continue` acts on the loop, not on the switch, so a tag without an address is skipped
        // and not counted.
        if (out == nullptr) continue;
        *static_cast<const char**>(out) = text;
        break;
      case QZ_HOSTATTR_NONE:
        if (out == nullptr) continue;
        *static_cast<void**>(out) = nullptr;
        break;
      case QZ_HOSTATTR_STATE:
        if (out == nullptr) continue;
        *static_cast<QzState**>(out) = reinterpret_cast<QzState*>(PluginScriptState());
        break;
      case QZ_HOSTATTR_SETRUNTIME: {
        // The value points at a second tag and value pair, which names the runtime attribute and
        // its new setting.
        const auto* pair = static_cast<const QzAdapterTag*>(out);
        if (pair == nullptr ||
            SetRuntimeAttrs(PluginScriptState(),
                            {{static_cast<int>(pair->tag), static_cast<std::intptr_t>(pair->value)}}) == 0)
          continue;
        break;
      }
      // There is no null check because zero is a valid value here: it lifts the suspension.
      case QZ_HOSTATTR_SUSPENDEVENTS: SuspendEventChecks(t->value != 0); break;
      case QZ_HOSTATTR_NOERRORHANDLER:
        if (out == nullptr) continue;
        SetErrorHandlerSuppression(*static_cast<QzHostWordRequest*>(out));
        break;
      case QZ_HOSTATTR_WORD32:
      case QZ_HOSTATTR_WORD33:
      case QZ_HOSTATTR_WORD35:
      case QZ_HOSTATTR_WORD38:
      case QZ_HOSTATTR_WORD43:
        if (out == nullptr) continue;
        // PlainHostWord answers null for other tags, so the labels above must match its cases
        // exactly.
        ExchangeHostWord(*PlainHostWord(t->tag), *static_cast<QzHostWordRequest*>(out));
        break;
      case QZ_HOSTATTR_GETRUNTIME: {
        const auto* pair = static_cast<const QzAdapterTag*>(out);
        // Here the inner value is the address that receives the attribute, so zero leaves nowhere
        // to write.
        if (pair == nullptr || pair->value == 0 ||
            GetRuntimeAttrs(PluginScriptState(),
                            {{static_cast<int>(pair->tag), reinterpret_cast<void*>(pair->value)}}) == 0)
          continue;
        break;
      }
      default: continue;
    }
    // Only tags that got through the switch arrive here. Of three tags, one unknown and one with a
    // null address, one is counted.
    ++served;
  }
  return served;
}

// An error's text with the script file and line it happened at (file null
// and line 0 before the script started).
char* ErrorInfo(QzState* s, int code, char* buffer, size_t size, const char** file, int* line) {
  if (buffer == nullptr || size == 0) return nullptr;
  // The defaults stand when GetErrorInfo has no position to give. The two outputs are optional,
  // and the text goes into the caller's buffer.
  const char* where = nullptr;
  int at = 0;
  char* text = GetErrorInfo(V(s), code, buffer, size, &where, &at);
  if (file != nullptr) *file = where;
  if (line != nullptr) *line = at;
  return text;
}

int WakeLoop() { return WakeEventLoop(); }

// The refresh and the dispatch are optional steps chosen by mode bits; the devices are polled in
// between, so events they bring can be dispatched in the same call.
int Poll(QzState* s, intptr_t mode) {
  if (s == nullptr || ShuttingDown()) return 0;
  if (mode & QZ_POLL_REFRESH) {
    // An error from a refresh ends the call before the devices are polled.
    if (const int rc = ProcessAsyncRefreshes(V(s))) return rc;
  }
  PollDevices(V(s));
  // Without the dispatch bit, new events stay queued for a later pass.
  if ((mode & QZ_POLL_DISPATCH) == 0) return 0;
  // DispatchPendingEvent needs a place to report whether something ran. The slot passes on only
  // its error code.
  bool ran = false;
  return DispatchPendingEvent(V(s), &ran);
}

// Called by a timer adapter when its timer fires; the handle is the one its RegisterTimer gave
// out.
int RunTimerCallback(QzState* s, uintptr_t handle) {
  return s == nullptr ? ERR_WRONGUSAGE : RunTimerAdapterCallback(V(s), handle);
}

// The event library's adapter functions carry no plug-in argument, so the plug-in comes from the
// shared state. Zero means that no timer was made.
uintptr_t RegisterPluginTimer(VmState* vm, uint32_t ms, int flags) {
  QzPluginInfo* info = HostTablesLib().timerPlugin;
  if (info == nullptr || info->RegisterTimer == nullptr || info->callKind == QZ_PLUGIN_CALLKIND_FOREIGN)
    return 0;
  return info->RegisterTimer(reinterpret_cast<QzState*>(vm), ms, flags);
}
void FreePluginTimer(uintptr_t handle) {
  QzPluginInfo* info = HostTablesLib().timerPlugin;
  // The same conditions as in RegisterPluginTimer, so a plug-in that could not make timers is not
  // asked to free one.
  if (info == nullptr || info->FreeTimer == nullptr || info->callKind == QZ_PLUGIN_CALLKIND_FOREIGN) return;
  info->FreeTimer(handle);
}

int SetTimerAdapterSlot(QzPluginInfo* info, uint32_t flags) {
  if (info == nullptr) return ERR_WRONGUSAGE;
  if (int code = BindInstalledOperations(info, QZ_PLUGINCAPS_TIMERADAPTER)) return code;
  // Passes 6 for applets made for version 6.0 or later, and 0 for older ones.
  const int major = CheckAppletVersion(6, 0) ? 6 : 0;
  // Both functions are the same for every plug-in, so filling the record before the install may
  // fail changes nothing for an adapter already in place.
  HostTablesLib().pluginTimers = {RegisterPluginTimer, FreePluginTimer};
  const int rc = SetTimerAdapter(&HostTablesLib().pluginTimers, static_cast<uint32_t>(info->capabilities),
                                 flags, major, PluginStartupRunning());
  if (rc == 0) {
    // Set only after success: from here on the two functions above reach this plug-in instead of
    // the previous one.
    HostTablesLib().timerPlugin = info;
    info->timerAdapterFlags = static_cast<intptr_t>(flags);
  }
  return rc;
}

// The order is the interface. Release stands at 12 and again at 42, and both numbers must keep
// working.
const QzPluginFunc kT1[QZ_T1_SLOTS] = {
    Slot(HostAttributes),
    Slot(AddCustomError),
    Slot(SetErrorDetail),
    Slot(SetErrorArgIndex),
    Slot(ErrorText),
    Slot(GetSysTime),
    Slot(SubTime),
    Slot(AddTime),
    Slot(CmpTime),
    Slot(Delay),
    Slot(CurrentDateText),
    Slot(Allocate),
    Slot(Release),
    Slot(ErrorInfo),
    Slot(RegisterEventTypeEntry),
    Slot(PostToScript),
    Slot(WakeLoop),
    Slot(AddObjectTypeSlot),
    Slot(FreeCallbacks),
    Slot(AddPluginFileType),
    Slot(Poll),
    Slot(AddHookSlot),
    Slot(RemoveCommandHook),
    Slot(HookCommand),
    Slot(SetHookErrorFunction),
    Slot(GetHookErrorFunction),
    Slot(SetHookDisabledSlot),
    Slot(PostWithState),
    Slot(EventLoopStep),
    Slot(WaitEvents),
    Slot(CreateMutex),
    Slot(FreeMutex),
    Slot(LockMutex),
    Slot(UnlockMutex),
    Slot(DisableHookNode),
    Slot(RemoveHookNode),
    Slot(RegisterEventType),
    Slot(DebugPrint),
    Slot(RunTimerCallback),
    Slot(SetTimerAdapterSlot),
    Slot(CurrentDateRecord),
    Slot(ConvertCharset),
    Slot(Release),
    Slot(AddToList),
    Slot(RemoveFromList),
    Slot(SetFlags),
    Slot(DeliverEvent),
    Slot(ScriptPosition),
    Slot(EventTypeByName),
    Slot(Utf8Mode),
    Slot(PassToErrorHandler),
    Slot(CompareStringsSlot),
    Slot(ReadRandomBytes),
    Slot(SystemFolder),
};

// ---- T2, the virtual file layer --------------------------------------------

// A plug-in's open mode: 1 write, 2 read and write, anything else read; the
// bits 0x10 and 0x20 pass on; 0x08 keeps the file adapters out.
int OpenFlags(intptr_t mode) {
  // Mode 0x0A has access 2, so it opens for reading and writing, and its bit 0x08 leaves the
  // adapters out. Mode 0 reads with the adapters allowed.
  const intptr_t access = mode & 7;
  int flags = access == 1 ? FILEMODE_WRITE : access == 2 ? FILEMODE_READWRITE : FILEMODE_READ;
  flags |= static_cast<int>(mode & (FILEMODE_SEEKREAD | FILEMODE_LATIN1NAME));
  // The plug-in's bit forbids adapters while the file layer's flag permits them, so the sense is
  // turned round here.
  if ((mode & 0x08) == 0) flags |= FILEMODE_ADAPTERS;
  return flags;
}
VfsHandle* OpenFile(const char* name, intptr_t mode) {
  // A file name answered by SvgImageLoadingFile takes the place of the one given. The null check
  // follows the exchange, so it applies to the name really opened.
  if (const char* loading = SvgImageLoadingFile(name)) name = loading;
  if (name == nullptr) return nullptr;
  return VfsOpen(name, OpenFlags(mode), nullptr);
}
// Zero is the failure answer, as VfsClose reports success with a nonzero value.
int CloseFile(VfsHandle* h) { return h == nullptr ? 0 : VfsClose(h); }
// The old 32-bit form of the seek; it reaches positions up to 2147483647. Seek, at index 25, takes
// 64 bits.
int64_t Seek32(VfsHandle* h, int32_t position, int mode) {
  return h == nullptr ? -1 : VfsSeek(h, position, mode);
}
int64_t Seek(VfsHandle* h, int64_t position, int mode) {
  return h == nullptr ? -1 : VfsSeek(h, position, mode);
}
// -1 separates wrong arguments from a read of 0 bytes.
int64_t Read(VfsHandle* h, void* buffer, int64_t n) {
  return h == nullptr || buffer == nullptr ? -1 : VfsRead(h, buffer, n);
}
int64_t Write(VfsHandle* h, const void* buffer, int64_t n) {
  return h == nullptr || buffer == nullptr ? -1 : VfsWrite(h, buffer, n);
}
int Getc(VfsHandle* h) { return h == nullptr ? -1 : VfsGetc(h); }
int Putc(VfsHandle* h, int byte) { return h == nullptr ? -1 : VfsPutc(h, byte); }
// A null handle counts as being at the end, so a loop that reads until the end stops.
int Eof(VfsHandle* h) { return h == nullptr ? 1 : VfsEof(h); }
int Flush(VfsHandle* h) { return h == nullptr ? -1 : VfsFlush(h); }
uint32_t AdapterFlagsOf(VfsHandle* h) { return VfsAdapterFlags(h); }
int DeleteFile(const char* name) { return name == nullptr ? 0 : SysDeleteFile(name); }
VfsPathLock* LockPath(const char* name, intptr_t mode) {
  if (const char* loading = SvgImageLoadingFile(name)) name = loading;
  if (name == nullptr) return nullptr;
  // Bit 0x08 has the same meaning as in OpenFlags: it keeps the directory adapters out of the
  // lock.
  return VfsLock(name, VFSLOCK_READ | ((mode & 0x08) ? 0 : VFSLOCK_DIRADAPTERS), nullptr);
}
void UnlockPath(VfsPathLock* lock) {
  if (lock != nullptr) VfsUnlock(lock);
}
int NameFromLock(VfsPathLock* lock, char* buffer, size_t size) {
  return lock == nullptr || buffer == nullptr ? 0 : VfsNameFromLock(lock, buffer, size);
}
int StartScan(VfsPathLock* lock) { return lock == nullptr ? ERR_WRONGUSAGE : VfsStartScan(lock, nullptr); }
// Holds index 14 of the table, so that the slots after it keep their numbers and a call there has
// no effect.
void Nothing() {}
int MakeDir(const char* name) { return name == nullptr ? ERR_CREATEDIR : SysMakeDir(name); }
int RenameFile(const char* from, const char* to) {
  return from == nullptr || to == nullptr ? 0 : SysRename(from, to);
}
// getcwd answers null when the buffer is too small for the path and its terminator.
char* CurrentDir(char* buffer, size_t size) { return buffer == nullptr ? nullptr : ::getcwd(buffer, size); }
int AddPart(char* path, const char* part, size_t size) {
  return path != nullptr && part != nullptr && AddPathPart(path, part, size) ? 1 : 0;
}
const char* FilePart(const char* path) { return path == nullptr ? nullptr : PathFilePart(path); }
const char* FileNamePart(const char* name) { return name == nullptr ? nullptr : GetFilePartOfName(name); }

// A new temporary file's name (the file is made, empty): 1, or 0 when
// none can be made or the buffer is too small.
int TempName(char* buffer, intptr_t size) {
  // The signed size is tested before the cast, so a negative one is refused.
  return buffer != nullptr && size > 0 && MakeTempFile(buffer, static_cast<std::size_t>(size)) ? 1 : 0;
}
// The slot carries no size, so the caller's buffer must have room for 1024 bytes.
int TempName1024(char* buffer) { return TempName(buffer, 1024); }

// A linked file's name split into its offset, size and stored name; a
// plain name gives -1, -1 and itself. 1, or 0 for a malformed linked name
// or a name that does not fit `out`.
int SplitLinkedName(const char* name, int64_t* offset, int64_t* size, char* out, intptr_t outSize) {
  if (name == nullptr || out == nullptr || outSize <= 0) return 0;
  if (!IsChunkName(name)) {
    // The two results are optional. A linked name never gives -1 for them, so -1 marks a plain
    // file.
    if (offset != nullptr) *offset = -1;
    if (size != nullptr) *size = -1;
    return StrCopyN(out, static_cast<std::size_t>(outSize), name) ? 1 : 0;
  }
  std::uint64_t at = 0, bytes = 0;
  ChunkNameParts parts;
  // The parser writes through these pointers: the numbers into locals, the name straight into the
  // caller's buffer. The caller's offset and size change only after the parse succeeded.
  parts.offset = &at;
  parts.size = &bytes;
  parts.storedName = out;
  parts.storedNameSize = static_cast<std::size_t>(outSize);
  if (!ParseChunkName(name, parts)) return 0;
  if (offset != nullptr) *offset = static_cast<int64_t>(at);
  if (size != nullptr) *size = static_cast<int64_t>(bytes);
  return 1;
}

// The record takes the name as a pointer, so the caller of this function must supply a text that
// outlives the call.
void FillExamineRecord(const FileInfoBlock& block, const char* name, QzExamineRecord* out) {
  out->name = name;
  out->size = static_cast<intptr_t>(block.size);
  out->directory = block.kind == 1 ? 1 : 0;
  out->protection = static_cast<intptr_t>(block.flags);
  out->modified = static_cast<intptr_t>(block.times[1]);
}

// The lock's own name buffer keeps the examined name until the next call.
int ExamineLock(VfsPathLock* lock, QzExamineRecord* out) {
  if (lock == nullptr || out == nullptr) return 0;
  FileInfoBlock block{};
  if (VfsExamineLock(lock, &block) != 0) return 0;
  // `block` ends with this function, so its name moves to the lock's buffer before the record
  // points at it.
  StrCopyN(lock->entryName, sizeof lock->entryName, block.name);
  FillExamineRecord(block, lock->entryName, out);
  return 1;
}

// Answers 0 when VfsNextEntry has no further entry to give, which ends a plug-in's loop.
int NextEntry(VfsPathLock* lock, QzExamineRecord* out) {
  if (lock == nullptr || out == nullptr) return 0;
  FileInfoBlock block{};
  const char* name = nullptr;
  int directory = 0;
  if (VfsNextEntry(lock, &name, &directory, &block) == 0) return 0;
  FillExamineRecord(block, name, out);
  // The walk's own answer replaces the one derived from the block's kind.
  out->directory = directory;
  return 1;
}

int Attributes(const char* name, QzFileAttributesRecord* out, intptr_t mode) {
  if (name == nullptr || out == nullptr) return 0;
  FileAttributes attributes{};
  // The last argument allows adapters, which bit 0x08 of the mode turns off.
  if (VfsGetAttributes(name, &attributes, (mode & 0x08) == 0) == 0) return 0;
  out->directory = attributes.kind == 1 ? 1 : 0;
  out->size = static_cast<intptr_t>(attributes.size);
  out->protection = static_cast<intptr_t>(attributes.flags);
  for (int i = 0; i < 3; ++i) {
    const DateFields& d = attributes.dates[i];
    // Each date becomes six numbers in this fixed order, so dates[i][0] is the seconds and
    // dates[i][5] the year.
    const intptr_t fields[6] = {d.seconds, d.minutes, d.hours, d.day, d.month, d.year};
    for (int k = 0; k < 6; ++k) out->dates[i][k] = fields[k];
  }
  StrCopyN(out->name, sizeof out->name, attributes.name);
  StrCopyN(out->comment, sizeof out->comment, attributes.comment);
  return 1;
}

int ExamineFile(VfsHandle* h, QzOpenFileRecord* out, intptr_t mode) {
  if (h == nullptr || out == nullptr) return 0;
  FileInfoBlock block{};
  if (VfsExamine(h, &block) == 0) return 0;
  // Only a plain system file has a path to tell. For a linked file or one without a system handle
  // the path is empty.
  const char* path = h->sys != nullptr && h->sys->linked == 0 ? h->sys->path : "";
  // A system file's examination leaves the name to its path.
  if (block.name[0] == '\0' && path[0] != '\0') {
    // The path "/a/b.txt" gives the name "b.txt"; without a slash the whole path is the name.
    const char* slash = std::strrchr(path, '/');
    StrCopyN(block.name, sizeof block.name, slash != nullptr ? slash + 1 : path);
  }
  char* name = nullptr;
  char* where = nullptr;
  // With bit 0 set the plug-in gets its own copies of both texts and has to free them.
  if (mode & 1) {
    name = CopyText(block.name);
    where = CopyText(path);
    // Both copies or none: if one allocation fails, the other is given back and the record stays
    // unwritten.
    if (name == nullptr || where == nullptr) {
      MemFree(name);
      MemFree(where);
      return 0;
    }
  } else {
    // Without the bit the texts go into shared buffers, so the next such call overwrites them.
    // They are not to be freed.
    StrCopyN(HostTablesLib().examinedName, sizeof HostTablesLib().examinedName, block.name);
    StrCopyN(HostTablesLib().examinedPath, sizeof HostTablesLib().examinedPath, path);
    name = HostTablesLib().examinedName;
    where = HostTablesLib().examinedPath;
  }
  out->directory = block.kind == 1 ? 1 : 0;
  out->size = static_cast<intptr_t>(block.size);
  out->protection = static_cast<intptr_t>(block.flags);
  out->modified = static_cast<intptr_t>(block.times[1]);
  out->name = name;
  out->path = where;
  return 1;
}

// Writes `length` bytes as the whole file `name`: 1 when every byte and the
// close succeeded.
int WriteWholeFile(const char* name, const void* bytes, intptr_t length) {
  if (name == nullptr || length < 0 || (bytes == nullptr && length > 0)) return 0;
  // FILEMODE_ADAPTERS is left out, so file adapters take no part in the write.
  VfsHandle* h = VfsOpen(name, FILEMODE_WRITE, nullptr);
  if (h == nullptr) return 0;
  // Length 0 skips the write and leaves an empty file.
  const bool written = length == 0 || VfsWrite(h, bytes, length) == length;
  // The close is a statement of its own because joining it with && would skip it after a failed
  // write and leave the handle open.
  const bool closed = VfsClose(h) != 0;
  return written && closed ? 1 : 0;
}

int OpenLinked(const char* name, QzLinkedFileRecord* out) {
  if (name == nullptr || out == nullptr || !IsChunkName(name)) return 0;
  std::uint64_t at = 0, bytes = 0;
  ChunkNameParts parts;
  parts.offset = &at;
  parts.size = &bytes;
  parts.storedName = out->storedName;
  parts.storedNameSize = sizeof out->storedName;
  // The stored name is parsed straight into the record, so it may be filled in even when the open
  // below fails.
  if (!ParseChunkName(name, parts)) return 0;
  VfsHandle* h = VfsOpen(name, FILEMODE_READ, nullptr);
  if (h == nullptr) return 0;
  // The handle now belongs to the plug-in, which closes it with CloseFile. The size is the one
  // written in the linked name.
  out->file = h;
  out->size = static_cast<intptr_t>(bytes);
  return 1;
}

VfsHandle* OpenWithTags(const char* name, intptr_t mode, const QzAdapterTag* tags) {
  // Stays null without a loaders tag, and the call then does the same as OpenFile. If the tag
  // occurs twice, the last one counts.
  const char* loaders = nullptr;
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t)
    if (t->tag == QZ_OPENTAG_LOADERS) loaders = reinterpret_cast<const char*>(t->value);
  if (const char* loading = SvgImageLoadingFile(name)) name = loading;
  if (name == nullptr) return nullptr;
  return VfsOpen(name, OpenFlags(mode), loaders);
}

int MakeLinkedName(const char* storedName, int64_t offset, int64_t size, const char* container, char* buffer,
                   intptr_t bufferSize) {
  // Negative numbers are refused here because the size is cast to an unsigned type below.
  if (storedName == nullptr || container == nullptr || buffer == nullptr || bufferSize <= 0 || offset < 0 ||
      size < 0)
    return 0;
  return MakeChunkName(storedName, buffer, static_cast<std::size_t>(bufferSize), offset,
                       static_cast<std::uint64_t>(size), 0, container)
             ? 1
             : 0;
}

// 1 with the copy appended, 0 without memory (or without a text).
int AppendGlobalText(const char* text) {
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  // The struct's own text member gives room for the terminator, so adding the length without it is
  // enough for the copy of length + 1 bytes.
  auto* node = static_cast<GlobalText*>(MemAlloc(sizeof(GlobalText) + length, 0));
  if (node == nullptr) return 0;
  node->next = nullptr;
  std::memcpy(node->text, text, length + 1);
  *HostTablesLib().globalTextsEnd = node;
  // The state keeps the address of the last link, so appending needs no walk and texts stay in the
  // order they came.
  HostTablesLib().globalTextsEnd = &node->next;
  return 1;
}

// The order is the interface. TempName fills both index 31 and index 35, while index 19 keeps the
// form without a size.
const QzPluginFunc kT2[QZ_T2_SLOTS] = {
    Slot(OpenFile),       Slot(CloseFile),
    Slot(Seek32),         Slot(Read),
    Slot(Write),          Slot(Getc),
    Slot(Putc),           Slot(Eof),
    Slot(DeleteFile),     Slot(LockPath),
    Slot(UnlockPath),     Slot(NameFromLock),
    Slot(ExamineLock),    Slot(StartScan),
    Slot(Nothing),        Slot(NextEntry),
    Slot(MakeDir),        Slot(RenameFile),
    Slot(CurrentDir),     Slot(TempName1024),
    Slot(AddPart),        Slot(FilePart),
    Slot(FileNamePart),   Slot(SplitLinkedName),
    Slot(Attributes),     Slot(Seek),
    Slot(AdapterFlagsOf), Slot(ExamineFile),
    Slot(WriteWholeFile), Slot(OpenLinked),
    Slot(Flush),          Slot(TempName),
    Slot(OpenWithTags),   Slot(AppendGlobalText),
    Slot(MakeLinkedName), Slot(TempName),
};

// ---- T9, the built-in faces ------------------------------------------------

QzFontDataTable MakeFontData() {
  QzFontDataTable table{};
  // Without a source the table stays all null. HostBaseTable keeps that result for good, so a
  // source set later is not seen.
  if (HostTablesLib().faceSource == nullptr) return table;
  std::size_t size = 0;
  table.sans = HostTablesLib().faceSource(0, &size);
  table.sansSize = static_cast<intptr_t>(size);
  // The size variable is reused, so each size must be stored before the next face is asked for.
  table.mono = HostTablesLib().faceSource(1, &size);
  table.monoSize = static_cast<intptr_t>(size);
  table.serif = HostTablesLib().faceSource(2, &size);
  table.serifSize = static_cast<intptr_t>(size);
  return table;
}

// ---- T10, zlib ---------------------------------------------------------

const QzPluginFunc kT10[QZ_T10_SLOTS] = {
    Slot(inflateInit_),  Slot(inflate),       Slot(inflateEnd),    Slot(deflateInit_), Slot(deflate),
    Slot(deflateEnd),    Slot(deflateReset),  Slot(deflateParams), Slot(inflateReset), Slot(inflateSync),
    Slot(inflateInit2_), Slot(deflateInit2_), Slot(crc32),
};

// ---- T12, the plug-in list ------------------------------------------------

QzPluginListEntry* GetPluginInfoList() {
  // The first pass counts and the second fills. Both must skip the same nodes, or the second would
  // run past the block.
  int count = 0;
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next)
    if (node->record != nullptr) ++count;
  if (count == 0) return nullptr;
  auto* entries = static_cast<QzPluginListEntry*>(MemAlloc(sizeof(QzPluginListEntry) * count, 1));
  if (entries == nullptr) return nullptr;
  int i = 0;
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    if (node->record == nullptr) continue;
    entries[i].info = node->record->info;
    // The entries are neighbours in one block and the last gets null. With three entries, 0 links
    // to 1, 1 to 2, and 2 to nothing.
    entries[i].next = i + 1 < count ? &entries[i + 1] : nullptr;
    ++i;
  }
  return entries;
}
// One call releases the whole list, since it is a single block. The info blocks it points at are
// left alone.
void FreePluginInfoList(QzPluginListEntry* list) { MemFree(list); }
// Only sets the word in the info block; nothing is unloaded here.
void SetPluginDisabled(QzPluginInfo* info, intptr_t flag) {
  if (info != nullptr) info->disabled = flag;
}
void SetPluginUserData(QzPluginInfo* info, intptr_t word) {
  if (info != nullptr) info->userWord = word;
}
intptr_t GetPluginUserData(QzPluginInfo* info) { return info != nullptr ? info->userWord : 0; }

const QzPluginListTable kT12 = {GetPluginInfoList, FreePluginInfoList, SetPluginDisabled, SetPluginUserData,
                                GetPluginUserData};

// ---- T13, encoders and digests -------------------------------------------

char* EncodeBase64(const void* bytes, intptr_t length) {
  // A null pointer is accepted together with length 0, and the answer is then an empty text in a
  // block of its own.
  if (bytes == nullptr && length > 0) return nullptr;
  std::string text;
  if (length > 0) Base64Encode(bytes, static_cast<std::size_t>(length), &text);
  auto* out = static_cast<char*>(MemAlloc(text.size() + 1, 0));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
int DecodeBase64(const char* text, void** bytes, intptr_t* length) {
  if (text == nullptr || bytes == nullptr || length == nullptr) return 0;
  std::vector<unsigned char> data;
  // Zero means success for Base64Decode, the reverse of what this slot answers.
  if (Base64Decode(text, std::strlen(text), &data) != 0) return 0;
  // The extra byte gives even an empty result a real block, so the plug-in always has something to
  // free after a 1.
  void* out = MemAlloc(data.size() + 1, 1);
  if (out == nullptr) return 0;
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  *bytes = out;
  *length = static_cast<intptr_t>(data.size());
  return 1;
}
uint32_t Crc32(const void* bytes, intptr_t length) {
  // Null or empty input gives all bits set instead of a checksum.
  if (bytes == nullptr || length < 1) return 0xFFFFFFFFu;
  return Crc32Buffer(bytes, length);
}
void Md5HexString(const void* bytes, intptr_t length, char* out) {
  // The caller's buffer needs 33 bytes, 32 hex digits and a terminator. Bad input leaves it as it
  // was.
  if (out == nullptr || bytes == nullptr || length < 1) return;
  std::string hex = Md5Hex(bytes, static_cast<std::size_t>(length));
  std::memcpy(out, hex.c_str(), hex.size() + 1);
}

const QzCodecTable kT13 = {EncodeBase64, DecodeBase64, Crc32, Md5HexString};

// ---- T14, text -----------------------------------------------------------

intptr_t Utf8Check(const char* text, intptr_t length) {
  if (text == nullptr || length < 0) return -1;
  std::size_t count = 0;
  // -1 cannot be a count, so an invalid text is told apart from an empty one, which is valid.
  if (!Utf8Validate(text, static_cast<std::size_t>(length), &count)) return -1;
  return static_cast<intptr_t>(count);
}
int CollateN(const char* a, const char* b, intptr_t n) {
  // A negative count compares nothing instead of turning into a huge unsigned one.
  return StrCollateCompareN(a, b, n < 0 ? 0 : static_cast<std::size_t>(n));
}
int ValidateText(const char* text) {
  return text != nullptr && Utf8Validate(text, std::strlen(text), nullptr) ? 1 : 0;
}
intptr_t CharOffset(const char* text, intptr_t n) { return static_cast<intptr_t>(Utf8CharOffset(text, n)); }
intptr_t CharCount(const char* text, intptr_t bytes) {
  return bytes < 0 ? 0 : static_cast<intptr_t>(Utf8CharCount(text, static_cast<std::size_t>(bytes)));
}
uint32_t NextChar(const char* text, intptr_t* index) {
  if (text == nullptr || index == nullptr) return 0;
  // The index is both input and output: reading starts at that byte, and the position after the
  // character is stored back, so repeated calls walk the text.
  std::size_t at = static_cast<std::size_t>(*index);
  uint32_t c = Utf8NextChar(text, &at);
  *index = static_cast<intptr_t>(at);
  return c;
}

// The members are typed, so a wrong signature fails to compile, but two entries of the same
// signature can be swapped without a message. The order must match QzTextTable.
const QzTextTable kT14 = {Utf8Check, StrCollateCompare, CollateN,      UcToLower, UcToUpper,    UcIsAlnum,
                          UcIsAlpha, UcIsControl,       UcIsDigit,     UcIsGraph, UcIsLower,    UcIsPrint,
                          UcIsPunct, UcIsSpace,         UcIsXDigit,    UcIsUpper, ValidateText, CharOffset,
                          CharCount, NextChar,          Utf8EncodeChar};

// ---- T15, locale ---------------------------------------------------------

const QzLocaleTable kT15 = {LanguageFromEnv, CountryFromEnv, GetUTCOffset};

}  // namespace

// Has to run before the first HostBaseTable call, since the faces are fetched once and then kept.
void SetBuiltinFaceSource(const unsigned char* (*faces)(int index, std::size_t* size)) {
  HostTablesLib().faceSource = faces;
}

void ForgetTimerPlugin(const QzPluginInfo* info) {
  // Only the plug-in whose adapter is installed matters; unloading another one must not switch off
  // its timers.
  if (info == nullptr || info != HostTablesLib().timerPlugin) return;
  // The event library lets go first, while timerPlugin is still set, so a timer freed on the way
  // can still reach its plug-in.
  ForgetTimerAdapter(&HostTablesLib().pluginTimers);
  HostTablesLib().timerPlugin = nullptr;
}

const GlobalText* GlobalTexts() { return HostTablesLib().globalTexts; }

void ResetHostWords() {
  for (intptr_t& word : HostTablesLib().hostWords) word = 0;
  // The error handler suppression is kept with the VM's flags and not in hostWords, so it is
  // cleared separately. Otherwise an unloaded plug-in would leave the script's handler switched
  // off.
  VmFlags().errorHandlerSuppressed = 0;
}

void FreeGlobalTexts() {
  HostTablesState& host = HostTablesLib();
  while (GlobalText* node = host.globalTexts) {
    // The next link is read before the node that holds it is freed.
    host.globalTexts = node->next;
    MemFree(node);
  }
  // The end pointer still points into the last freed node. It goes back to the list head so that
  // the next append starts a new list.
  host.globalTextsEnd = &host.globalTexts;
}

const QzHostBaseTable* HostBaseTable() {
  // Must stand before kBase, which takes its address. Both statics are set up on the first call
  // only, and later calls return the same table.
  static const QzFontDataTable kT9 = MakeFontData();
  static const QzHostBaseTable kBase = {
      QZ_PLUGIN_API_VERSION,
      QZ_PLUGIN_API_REVISION,
      {kT0, kT1, kT2, HostDrawingTable(), HostSoundTable(), HostRequesterTable(), HostFontListTable(),
       HostFreeTypeTable(), &kEngineTable, &kT9, kT10, HostJpegTable(), &kT12, &kT13, &kT14, &kT15}};
  return &kBase;
}

}  // namespace qz
