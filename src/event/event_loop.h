// The event library's dispatcher: turns fired timers, queued events and
// pointer motion into script callbacks, one callback per dispatcher call,
// in a fixed order of sources. Only the script thread dispatches.
//
// The core here is independent of the script engine: callbacks run through
// an invoker that the event library's script side installs (tests install
// their own), and references are released through a hook of the same kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "base/event_types.h"
#include "base/object_id.h"
#include "engine/vm.h"
#include "event/buttons.h"
#include "event/event.h"
#include "runtime/library_module.h"

namespace qz {

struct Display;
struct DisplayEventService;
struct VmState;
struct TimerNode;

extern const char* const kDisplayHandlerNames[DH_COUNT];
extern const char* const kLibraryHandlerNames[LH_COUNT];

// The copy of a queued event being served.
struct ServedEvent {
  Display* display;
  int32_t type;
  double timestamp;
  uintptr_t payload;
  uint32_t value, x, y, extra1, extra2;
};

// The dispatcher's resume state.
enum DispatchState : uint32_t {
  DS_IDLE = 0,
  DS_TIMERS = 1,
  DS_DEFERRED = 2,
  DS_MOUSEMOVE = 3,
  DS_QUEUE = 5,
  DS_QUEUE_TARGETS = 6,  // the served event's buttons and window handlers
  DS_HOVER = 7,
  DS_LEGACY = 8,
  DS_POLLED_SOURCES = 9,  // kAfterPointer sources
  DS_USERMESSAGE = 10,
  DS_FIRST_SOURCES = 13,  // kFirst sources
};

struct DispatchCursor {
  uint32_t state;
  TimerNode* timer;  // next timer node to look at
  bool timerWalkStarted;
  ServedEvent event;  // the queued event being served
  bool haveEvent;
  Display* display;  // display being scanned (pointer moves, hover)
  bool displayScanStarted;
  BGPicButton* pressButton;  // the button that holds a press
};

// A record of the deferred queue that sound, video and program threads
// fill: types 5 "OnSampleEnd", 6 "OnSampleLoop", 7 "OnMusicEnd",
// 8 "OnVideoEnd", 10 "RunFinished".
struct DeferredEvent {
  int32_t type;
  ObjectID id;
  double time;  // sample ends and loops
  int32_t starts;
  const char* program;  // RunFinished
  const char* args;
  int32_t runUserdata;  // registry reference, -1 none
  // What is done with the poster's record once the event was dispatched
  // or dropped unhandled (run ends free their program record); none when
  // nothing is.
  void* owner;
  void (*served)(VmState* vm, void* owner);
};

// One callback about to run.
struct DispatchRecord {
  Display* display;
  int32_t kind;      // MessageKind
  int32_t function;  // registry reference, -1 none
  int32_t userdata;  // registry reference, -1 none
  ObjectID id;       // the identifier the message carries
  char action[65];
  char key[16];
  int32_t x, y, width, height;
  uint32_t argument;       // pressed word, mode, ...
  uint32_t modifiers;      // raw key events
  double timestamp;        // seconds since the program started; < 0: now
  BGPicButton* button;     // button messages
  DeferredEvent deferred;  // sound, video and program ends
  // The messages of another library's source: the source, which adds the
  // event's own fields, and what it found.
  const EventSource* source;
  SourceEvent event;
  uintptr_t payload;
  int32_t customType;  // plug-in event type
  bool ran;            // a callback ran
  int32_t nresults;
};

// Runs one callback: (state, record, keep results, stamp now) -> error code.
using EventCallbackInvoker = int (*)(VmState* vm, DispatchRecord* record, int keep, int stampNow);
// Releases a registry reference.
using ReferenceRelease = void (*)(VmState* vm, int ref);

// Interval or timeout record.
struct IntervalTimer {
  uint32_t tag;  // 41
  ObjectID id;   // automatic: the record's own address
  IntervalTimer* next;
  int32_t function;  // -1 for an internal interval
  uint32_t ms;
  int32_t userdata;
  uintptr_t adapterHandle;
};

// A timer adapter supplied by a plug-in.
struct CustomEventType {
  CustomEventType* next;
  const char* name;
  int32_t type;   // 30 up
  uint32_t kind;  // 0 one word, 1 three words
  int32_t function, userdata;
  uintptr_t words[3];
  void (*freePayload)(uintptr_t payload);
  char text[1];  // the name, inline
};

// Legacy label record (CreateButton, CreateKeyDown, window labels).
struct LegacyEventRecord {
  LegacyEventRecord* next;
  uint32_t code;  // 1 over, 2 click, 3 key down, 5 right click, 6..14 labels
  int32_t id;
  int32_t x1, y1, x2, y2;
  char* key;
  uint32_t enabled;
};

// A cross-thread request posted as an event of type 24.
struct CrossThreadRequest {
  int (*function)(VmState* vm, void* argument);
  void* argument;
  // Frees the argument when the request is dropped unrun (null: the
  // argument stays its owner's).
  void (*freeArgument)(void* argument);
};

// The 20-ms interval clients share (AcquireTicker): who holds it, and the
// interval's automatic identifier while it runs.
struct EventTicker {
  std::vector<const void*> clients;
  ObjectID id;
};

struct EventLibrary {
  HandlerSlot handlers[LH_COUNT];
  DispatchCursor cursor;
  double startTime;  // seconds, base of every "timestamp"
  IntervalTimer* intervals;
  IntervalTimer* timeouts;
  LegacyEventRecord* legacy;
  CustomEventType* customTypes;
  double lastExpiryCheck;  // seconds (event clock)
  bool legacyAll[4];       // codes 11..14
  int32_t lastEventCode;
  // The legacy button area whose "over" label fired last (WhileMouseOn).
  LegacyEventRecord overArea;
  bool haveOverArea;
  bool breakWhileMouseOn;
  int32_t lastKeyDownCode;
  uint32_t eventTimeoutMs;
  pthread_t mainThread;
  std::atomic<int> shuttingDown;
  int callbackRunning;
  TimerAdapter* timerAdapter;
  bool timerAdapterExclusive;
  EventCallbackInvoker invoker;
  ReferenceRelease release;
  // Looks up a legacy label and, when it exists, sets the pending jump:
  // true when the jump is pending.
  bool (*jumpToLabel)(VmState* vm, const char* label);
  // Set by a plug-in (host attribute 39): CheckEvent and WaitEvent return
  // at once.
  bool suspendEventChecks;
  // Monotonic clock in seconds (tests inject their own).
  double (*clock)();
  // Told when a quit is requested (mirrors the runtime's quit flag).
  void (*onQuit)();
  EventTicker ticker;
};

extern EventLibrary g_events;

// Resets the library state (handlers unset, lists empty, start time now,
// this thread as the script thread). Hooks are kept.
void InitEventCore();
// Frees the legacy records, intervals, timeouts and custom types.
void FreeEventCore(VmState* vm);

// The dispatcher: 0 (record->ran tells whether a callback ran), -1 (a
// label jump is pending) or an error code (ERR_USERABORT for quit).
int DispatchEvent(VmState* vm, int flags, DispatchRecord* record);
// Dispatches until one callback ran or nothing is left; with `wait` blocks
// for sources meanwhile. 0, -1 or an error; *ran tells whether one ran.
int RunDispatchStep(VmState* vm, bool wait, DispatchRecord* record);
// One non-blocking turn of the input sources: 1 when the wait must end
// (quit or error, in *error).
int ProcessPendingEvents(VmState* vm, int flags, int* error);
// Clears the dispatcher's references to a button being deleted.
void ForgetDispatchButton(const BGPicButton* button);
// The display library's service (null without it: no displays), the
// current display and its input state (null: none).
const DisplayEventService* DisplayService();
Display* CurrentEventDisplay();
DisplayInput* CurrentDisplayInput();
// Tells the display library that something reads pointer motion reports:
// 0 or an error code for the command to return.
int WatchPointer();
// Abandons the dispatch in progress.
void BreakEventHandler(VmState* vm);

// Intervals and timeouts. `id` with number 0 and no pointer asks for an
// automatic identifier (returned in *made). References belong to the
// record once added; on failure they stay the caller's.
int AddIntervalTimer(VmState* vm, bool timeout, ObjectID id, uint32_t ms, int32_t function, int32_t userdata,
                     ObjectID* made);
int RemoveIntervalTimer(VmState* vm, bool timeout, ObjectID id);
int ChangeIntervalPeriod(VmState* vm, ObjectID id, uint32_t ms);
IntervalTimer* FindIntervalTimer(bool timeout, ObjectID id);
// An internal interval (no callback): keeps the loop waking every `ms`.
// *id in: the identifier (number 0 and no pointer: automatic); out: the
// identifier it was given.
int AddInterval(VmState* vm, ObjectID* id, uint32_t ms, int internal);
int RemoveInterval(VmState* vm, ObjectID id);

// Plug-in event types (the rest is in event.h).
CustomEventType* FindCustomEventType(int type);
void FreeEventPayload(VmState* vm, int type, uintptr_t payload);

// Builds the message table of `record` and calls its function.
int CallEventCallback(VmState* vm, DispatchRecord* record, int keep, int stampNow);
// The library's open and free-all: its state, and the dispatcher's and the
// platform layer's hooks into the script engine.
int OpenEventLibrary(VmState* vm);
void FreeEventLibrary(VmState* vm);
// The plug-ins' hooks that run at the start of every event pass.
int RunPluginEventPass(VmState* vm);

// The installed library handlers: bit n for handler n.
uint32_t InstalledLibraryHandlers();
// Follows a change of `display`'s handlers: its close handling, the file
// drops and clipboard watching whose handlers changed, and the pointer
// reports an OnMouseMove handler reads. 0 or an error code.
int DisplayHandlersChanged(VmState* vm, Display* display, bool dropChanged, bool clipboardChanged);
// Follows a change of the library's handlers (`before`: those installed
// before, as InstalledLibraryHandlers answered): the ticker that keeps the
// loop turning for a source that asks for it while one of its handlers is
// installed, and the sound engine's reports. 0 or the ticker's error.
int LibraryHandlersChanged(VmState* vm, uint32_t before);
// The per-line pass of the line hook: cheap unless something is pending or
// about a millisecond passed since the last look at the input sources.
// Returns the error that must end the script (0 none).
int EventLineHookPass(VmState* vm);
// The same pass for a line hook installed through GateEventLineHook: the
// interpreter has already skipped the idle lines, so this one is called only
// when something is pending or now and then while idle (see
// GateEventLineHook).
int EventLineHookPoll(VmState* vm);
// Lets the interpreter run `hook` (whose per-line work is EventLineHookPoll)
// only on the lines where that pass could do something, without a call on
// the others: on the next line once a wake-up is pending, and while idle on
// every 64th look of the interpreter's gate (a look every few hundred
// instructions and after every command). NULL removes the gate.
void GateEventLineHook(VmHook hook);

// Request records of HostPostEvent.
struct PostCall {
  int (*function)(VmState* vm, void* argument);
  void* argument;
};
struct PostPointer {
  Display* display;
  int32_t x, y, button, pressed;
};
struct PostKey {
  Display* display;
  int32_t code, pressed;
  uint32_t qualifiers;
};
struct PostDisplay {
  Display* display;
};
struct PostSize {
  Display* display;
  int32_t width, height;
};
struct PostMove {
  Display* display;
  int32_t x, y;
};
struct PostFlag {
  Display* display;
  int32_t value;
};
struct PostDrop {
  Display* display;
  int32_t x, y;
  uintptr_t files;
};

}  // namespace qz
