/*
 * Runs a script's events one callback at a time. DispatchEvent is a state machine whose place is
 * kept in g_events.cursor: urgent sources, timers, deferred records, pointer motion, polled
 * sources, label jumps, the event queue, then button hover. It returns once a callback ran, and
 * the next call resumes from the saved place. RunDispatchStep drives it and waits when told to,
 * ProcessPendingEvents brings new input in, and HostPostEvent takes posts from the script thread
 * and others. InitEventCore must come first, on the script thread, because it records that thread
 * and empties the handler slots.
 */
#include "event/event_loop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <time.h>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm_host.h"
#include "event/event_wait.h"
#include "event/key_names.h"
#include "platform/linux/mutex.h"
#include "platform/linux/systime.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/event_sources.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/x_errors.h"
#include "runtime/event_queue.h"
#include "runtime/library_services.h"
#include "quazelite_plugin.h"
#include "runtime/object_registry.h"

namespace qz {

// A handler slot counts as empty when its function is negative, and it is InitEventCore that
// writes those -1 values, so nothing may be dispatched before it ran.
EventLibrary g_events{};

// The position of a name is its DH_ slot number: FindNamedHandler indexes a display's handlers
// with it. A new name must go in at the place its enum value has.
const char* const kDisplayHandlerNames[DH_COUNT] = {
    "onkeydown",    "onkeyup",           "onmousemove",          "closewindow",     "movewindow",
    "sizewindow",   "activewindow",      "inactivewindow",       "hidewindow",      "showwindow",
    "onmousedown",  "onmouseup",         "onrightmousedown",     "onrightmouseup",  "onwheeldown",
    "onwheelup",    "modeswitch",        "ondropfile",           "clipboardchange", "onmidmousedown",
    "onmidmouseup", "orientationchange", "showkeyboard",         "hidekeyboard",    "hotkey",
    "trayicon",     "ontouch",           "onapplicationmessage", "onmenuselect",    "ondockyclick",
    "vanillakey",   "onrawkeydown",      "onrawkeyup",
};

// Positions are LH_ numbers, used by FindNamedHandler to index g_events.handlers, so this order
// and the enum must change together.
const char* const kLibraryHandlerNames[LH_COUNT] = {
    "onsampleloop",  "onsampleend",      "onmusicend", "onarexx",       "onconnect",       "ondisconnect",
    "onreceivedata", "onreceiveudpdata", "onvideoend", "onusermessage", "fillmusicbuffer", "runfinished",
};

namespace {

// Written into a timer record when it is made and zeroed just before its memory is freed.
constexpr uint32_t kIntervalTag = 41;

// Atomic because a quit can be requested from a thread other than the script's. Once set it stays
// set until InitEventCore runs again.
std::atomic<int> g_quit{0};

// Seconds and microseconds joined into one number: 12 s and 500000 us give 12.5.
double MonotonicSeconds() {
  SysTime t;
  GetMonotonicTime(&t);
  return static_cast<double>(t.seconds) + static_cast<double>(t.micros) / 1e6;
}

// An installed clock replaces the monotonic one. Both ends of the expiry interval are read through
// here, so they come from the same clock.
double Now() { return g_events.clock ? g_events.clock() : MonotonicSeconds(); }

// A negative reference means "none" throughout, so callers can pass function and userdata without
// testing them first.
void Release(VmState* vm, int32_t ref) {
  if (ref >= 0 && g_events.release) g_events.release(vm, ref);
}

// The comparison is with the thread that called InitEventCore.
bool IsScriptThread() { return pthread_equal(pthread_self(), g_events.mainThread) != 0; }

// The queue's hook has no VM to give. Null will do, as FreeEventPayload does not use that
// parameter.
void ReleasePayloadHook(int type, uintptr_t payload) { FreeEventPayload(nullptr, type, payload); }

// ---- display list ----------------------------------------------------------

Display* FirstDisplay(const DisplayEventService* displays) {
  return displays != nullptr ? displays->first() : nullptr;
}

// Holds the display library's list lock, when it has one and `take` is set,
// for a scope. The script thread unlinks a display under this lock before it
// frees it, so a display found in the list while the lock is held stays
// valid until the lock is released.
class DisplayListLock : public OptionalMutexLock {
 public:
  DisplayListLock(const DisplayEventService* displays, bool take)
      : OptionalMutexLock(take && displays != nullptr ? displays->listMutex() : nullptr) {}
};

// Compares addresses and does not read through `display`, so a pointer from an old event may be
// tested even if its display was freed. HostPostEventCore calls this with the list lock already
// held, so the mutex has to let one thread lock it twice. After the return the answer holds only
// on the script thread, or while the caller keeps the lock.
bool DisplayExists(const DisplayEventService* displays, const Display* display) {
  if (!display || !displays) return false;
  DisplayListLock lock(displays, true);
  for (Display* d = displays->first(); d; d = displays->next(d)) {
    if (d == display) return true;
  }
  return false;
}

// ---- records and invocation ---------------------------------------------------

void NewRecord(DispatchRecord* r) {
  *r = DispatchRecord{};
  // References of -1 mean no function and no userdata. A negative timestamp means the record has
  // no event time, which Invoke passes on to the invoker.
  r->function = -1;
  r->userdata = -1;
  r->timestamp = -1;
}

// Marks the record as run before the call, so a dispatch ends here even when no invoker is set.
// Bit 0x100 of the flags is set by RunDispatchStep; the paths that run a callback directly pass 0.
// The last argument is 1 when the record has no timestamp.
int Invoke(VmState* vm, DispatchRecord* r, int flags) {
  r->ran = true;
  if (!g_events.invoker) return 0;
  // A script error unwinds through here: the count comes down however the
  // callback ends, or every later WaitEvent would be refused.
  struct Running {
    Running() { ++g_events.callbackRunning; }
    ~Running() { --g_events.callbackRunning; }
  } running;
  return g_events.invoker(vm, r, (flags & 0x100) ? 1 : 0, r->timestamp < 0 ? 1 : 0);
}

// Custom type names can have any length; a name longer than the field is cut to fit.
void SetAction(DispatchRecord* r, const char* action) { snprintf(r->action, sizeof r->action, "%s", action); }

// ---- intervals and timeouts -----------------------------------------------------

IntervalTimer*& ListOf(bool timeout) { return timeout ? g_events.timeouts : g_events.intervals; }

// Walks the links instead of the records, so the head needs no special case. The record is only
// taken out, not freed, and one that is not in the list changes nothing.
void Unlink(bool timeout, IntervalTimer* rec) {
  for (IntervalTimer** link = &ListOf(timeout); *link; link = &(*link)->next) {
    if (*link == rec) {
      *link = rec->next;
      return;
    }
  }
}

// Moves the dispatcher's timer walk past `owner`'s timer node so that a
// callback may remove its own or any other interval while the walk runs.
void SkipCursorPast(uint32_t kind, ObjectID owner) {
  // The cursor holds the node to be visited next. If that is the node about to be deleted, it
  // moves to the follower. A null follower ends the walk rather than restarting it, because
  // timerWalkStarted is already set.
  DispatchCursor& c = g_events.cursor;
  if (!c.timer) return;
  TimerNode* next = nullptr;
  TimerNode* node = FindTimer(kind, owner, &next);
  if (node && node == c.timer) c.timer = next;
}

// The cursor has to move before the node is deleted: SkipCursorPast looks the node up by owner,
// and afterwards it could no longer be found. Timers of an adapter have no node here and need only
// their handle freed.
void StopTimer(VmState*, bool timeout, IntervalTimer* rec) {
  if (g_events.timerAdapter) {
    g_events.timerAdapter->freeTimer(rec->adapterHandle);
    return;
  }
  SkipCursorPast(timeout ? TIMER_ONESHOT : TIMER_PERIODIC, rec->id);
  TimerOp(timeout ? TIMEROP_DELETE_ONESHOT : TIMEROP_DELETE_PERIODIC, rec->id, 0);
}

// A timeout is over before its callback starts. The record is unlinked, stopped and freed first,
// so the callback may add a timeout of the same id or look for this one without meeting the old
// record. What the callback needs is copied out beforehand.
int RunTimeout(VmState* vm, IntervalTimer* rec, int flags, DispatchRecord* r) {
  Unlink(true, rec);
  StopTimer(vm, true, rec);
  int32_t function = rec->function;
  int32_t userdata = rec->userdata;
  // An automatic id holds the record's own address. After the free below it serves as a name and
  // must not be followed.
  ObjectID id = rec->id;
  rec->tag = 0;
  MemFree(rec);
  r->kind = MSG_TIMEOUT;
  r->function = function;
  r->userdata = userdata;
  r->id = id;
  SetAction(r, "Timeout");
  int err = Invoke(vm, r, flags);
  // The references are given back after the call, since the callback being run is itself one of
  // them.
  Release(vm, function);
  Release(vm, userdata);
  return err;
}

// The record stays in the list and keeps its references. It is not touched after the callback,
// which may have removed this very interval.
int RunInterval(VmState* vm, IntervalTimer* rec, int flags, DispatchRecord* r) {
  r->kind = MSG_INTERVAL;
  r->function = rec->function;
  r->userdata = rec->userdata;
  r->id = rec->id;
  SetAction(r, "Interval");
  return Invoke(vm, r, flags);
}

// ---- sources -------------------------------------------------------------------

// Fired timers, from the saved cursor. 1 when a callback ran.
int ServeTimers(VmState* vm, int flags, DispatchRecord* r, int* err) {
  DispatchCursor& c = g_events.cursor;
  for (;;) {
    // A null cursor means the head of the list before the walk starts and the end of it
    // afterwards; the flag tells the two apart.
    if (c.timerWalkStarted && !c.timer) return 0;
    uint32_t kind = TIMER_NONE;
    ObjectID owner{};
    TimerNode* next = NextFiredTimer(c.timer, &kind, &owner);
    c.timerWalkStarted = true;
    // Saved before any callback runs, so that SkipCursorPast can correct it if the callback
    // deletes that node.
    c.timer = next;
    if (kind == TIMER_PERIODIC) {
      IntervalTimer* rec = FindIntervalTimer(false, owner);
      // An interval made by AddInterval has function -1. Its expiry is passed over here and the
      // walk goes on to the next timer.
      if (rec && rec->function >= 0) {
        *err = RunInterval(vm, rec, flags, r);
        return 1;
      }
    } else if (kind == TIMER_ONESHOT) {
      // The record is looked up by id at this moment, so a timeout removed since it fired is
      // simply not found.
      if (IntervalTimer* rec = FindIntervalTimer(true, owner)) {
        *err = RunTimeout(vm, rec, flags, r);
        return 1;
      }
    }
  }
}

// The registered sources of one kind, in registration order.
template <typename Visit>
bool AnySource(EventSourceKind kind, Visit visit) {
  // The visit ends at the first source that returns true. A visitor that has to see all of them,
  // as in WaitForSources, returns false.
  for (const EventSource* source : RegisteredEventSources()) {
    if (source->kind == kind && visit(*source)) return true;
  }
  return false;
}

bool HaveSource(EventSourceKind kind) {
  return AnySource(kind, [](const EventSource&) { return true; });
}

// The range test comes first because the number can come from a source's event, and it would
// otherwise index outside the table.
bool HandlerSet(int32_t handler) {
  return handler >= 0 && handler < LH_COUNT && g_events.handlers[handler].function >= 0;
}

// The installed handlers among a source's: bit n for handler n.
uint32_t InstalledOf(const EventSource& source) {
  // Handlers 0 and 3 installed give 1 + 8 = 9. The mask has 32 bits, which is the upper limit for
  // handler numbers.
  uint32_t mask = 0;
  for (const SourceHandler& row : source.handlers) {
    if (HandlerSet(row.handler)) mask |= 1u << row.handler;
  }
  return mask;
}

// The row of the handler a source's event names, when the source lists it
// and it is installed.
const SourceHandler* InstalledRow(const EventSource& source, const SourceEvent& event) {
  // Null covers both cases, a handler the source does not list and one that is listed but not
  // installed; callers treat them alike.
  for (const SourceHandler& row : source.handlers) {
    if (row.handler == event.handler) return HandlerSet(row.handler) ? &row : nullptr;
  }
  return nullptr;
}

// Runs the handler of a source's event; the source is told around the
// run, however the run ends.
int InvokeSourceEvent(VmState* vm, const EventSource& source, const SourceHandler& row, DispatchRecord* r,
                      int flags) {
  // The caller must have filled r->event already, since the record's id is taken from it.
  const HandlerSlot& slot = g_events.handlers[row.handler];
  r->kind = row.kind;
  r->function = slot.function;
  r->userdata = slot.userdata;
  r->id = r->event.id;
  r->source = &source;
  SetAction(r, row.action);
  // A guard object rather than two plain calls: a script error that unwinds out of Invoke still
  // reaches the destructor, so the source does not stay marked as running.
  struct Running {
    void (*running)(bool on);
    explicit Running(void (*r)(bool)) : running(r) {
      if (running) running(true);
    }
    ~Running() {
      if (running) running(false);
    }
  } guard(source.running);
  return Invoke(vm, r, flags);
}

// Polls the registered sources of `kind` in order until one finds an event
// for one of its installed handlers, and runs that handler. kFirst sources
// are polled whether or not a handler of theirs is installed, the others
// only while one is. 1 when a handler ran.
int ServeSources(VmState* vm, EventSourceKind kind, int flags, DispatchRecord* r, int* err) {
  const bool always = kind == EventSourceKind::kFirst;
  return AnySource(kind, [&](const EventSource& source) {
    const uint32_t installed = InstalledOf(source);
    // A kFirst source goes on with a mask of 0, so its find has to cope with no handler being
    // wanted.
    if (!installed && !always) return false;
    // Emptied for each source, so that nothing a previous find wrote is taken for this one's
    // event.
    r->event = SourceEvent{};
    if (!source.find(vm, installed, &r->event)) return false;
    const SourceHandler* row = InstalledRow(source, r->event);
    // An event was found but nobody handles it: the next source gets its turn, and no callback
    // counts as run.
    if (row == nullptr) return false;
    *err = InvokeSourceEvent(vm, source, *row, r, flags);
    return true;
  });
}

}  // namespace

bool LibraryHandlerInstalled(LibraryHandler handler) { return HandlerSet(handler); }

// Uses the same bit layout as the mask a source's find receives, bit n for handler n.
uint32_t InstalledLibraryHandlers() {
  uint32_t mask = 0;
  for (int h = 0; h < LH_COUNT; ++h) {
    if (g_events.handlers[h].function >= 0) mask |= 1u << h;
  }
  return mask;
}

// Runs a handler at once, outside the dispatcher's walk: it uses a record of its own and leaves
// the cursor alone. The result is 0 both when no handler is installed and when the handler
// succeeded.
int RunSourceEvent(VmState* vm, const EventSource& source, const SourceEvent& event) {
  const SourceHandler* row = InstalledRow(source, event);
  if (row == nullptr) return 0;
  DispatchRecord r;
  NewRecord(&r);
  r.event = event;
  return InvokeSourceEvent(vm, source, *row, &r, 0);
}

namespace {

// After its dispatch (or its drop) a deferred event's owner frees its
// record; the texts were the record's.
void FinishPendingEvent(VmState* vm, DeferredEvent* event) {
  // The function is taken out and cleared before it is called, so finishing the same record twice
  // frees it once. The two texts are cleared as well, because the owner is about to free them.
  auto served = event->served;
  if (!served) return;
  event->served = nullptr;
  event->program = nullptr;
  event->args = nullptr;
  served(vm, event->owner);
}

// The deferred queue: only while one of its five handlers is installed.
int ServeDeferred(VmState* vm, int flags, DispatchRecord* r, int* err) {
  if (!HaveSource(EventSourceKind::kDeferred)) return 0;
  struct Row {
    int32_t type;
    int handler;
    const char* action;
  };
  // Links the type number of a deferred record to its handler. A type without a row is dropped in
  // the loop below.
  static const Row kRows[] = {{5, LH_ONSAMPLEEND, "OnSampleEnd"},
                              {6, LH_ONSAMPLELOOP, "OnSampleLoop"},
                              {7, LH_ONMUSICEND, "OnMusicEnd"},
                              {8, LH_ONVIDEOEND, "OnVideoEnd"},
                              {10, LH_RUNFINISHED, "RunFinished"}};
  bool any = false;
  for (const Row& row : kRows) any = any || g_events.handlers[row.handler].function >= 0;
  // With none of the five installed, nothing is taken and the records stay with their source.
  if (!any) return 0;
  // Records nobody handles are taken and dropped.
  return AnySource(EventSourceKind::kDeferred, [&](const EventSource& source) {
    DeferredEvent taken{};
    // Goes on taking until a record has a handler. If only OnMusicEnd is installed, a queue of
    // types 5, 5, 7 loses the two fives and runs the seven.
    while (source.take(vm, &taken)) {
      const DeferredEvent& e = taken;
      for (const Row& row : kRows) {
        if (row.type != e.type || g_events.handlers[row.handler].function < 0) continue;
        r->kind = e.type == 10 ? MSG_RUNFINISHED : MSG_SOUNDEND;
        r->function = g_events.handlers[row.handler].function;
        r->userdata = g_events.handlers[row.handler].userdata;
        r->id = e.id;
        // The dispatch record gets its own copy, and it is this copy that is finished after the
        // callback; until then the texts it points to stay valid for the callback.
        r->deferred = e;
        SetAction(r, row.action);
        *err = Invoke(vm, r, flags);
        FinishPendingEvent(vm, &r->deferred);
        return true;
      }
      // Nobody wants this one, but its owner must still be told or its record would not be freed.
      FinishPendingEvent(vm, &taken);
      taken = DeferredEvent{};
    }
    return false;
  });
}

int ServeMouseMove(VmState* vm, int flags, DispatchRecord* r, int* err) {
  DispatchCursor& c = g_events.cursor;
  const DisplayEventService* displays = DisplayService();
  if (displays == nullptr) {
    c.display = nullptr;
    c.displayScanStarted = false;
    return 0;
  }
  // As with timers, a null cursor alone is ambiguous: unstarted means the first display, started
  // means the list is done.
  Display* start = c.displayScanStarted ? c.display : displays->first();
  c.displayScanStarted = true;
  for (Display* d = start; d; d = displays->next(d)) {
    // The next display is saved before the callback, which may close this one. If it closes the
    // saved one, ForgetDispatchDisplay moves the cursor on.
    c.display = displays->next(d);
    DisplayInput* in = displays->input(d);
    // The flag is read but not cleared here. ServeHover needs it later in the same pass and clears
    // it then; the cursor prevents a second callback for the display meanwhile.
    if (!Shared(in->pointerMoved).load()) continue;
    const HandlerSlot& slot = in->handlers[DH_ONMOUSEMOVE];
    if (slot.function < 0) continue;
    r->display = d;
    r->id = displays->id(d);
    r->kind = MSG_MOUSEMOVE;
    r->function = slot.function;
    r->userdata = slot.userdata;
    int x = Shared(in->lastMouseX).load(), y = Shared(in->lastMouseY).load();
    displays->windowToPicture(d, &x, &y);
    r->x = x;
    r->y = y;
    // Scripts get times relative to the start of the event library: a move at 105.25 with a start
    // of 100.0 is reported as 5.25.
    r->timestamp = Shared(in->pointerMovedTime).load() - g_events.startTime;
    SetAction(r, "OnMouseMove");
    *err = Invoke(vm, r, flags);
    return 1;
  }
  // Resetting the scan lets the next pass begin again at the first display.
  c.display = nullptr;
  c.displayScanStarted = false;
  return 0;
}

// Both edges belong to the area: with x1 = 10 and x2 = 20, x = 20 is inside and 21 is not. Corners
// given in reverse order match nothing.
bool InsideArea(const LegacyEventRecord* rec, int x, int y) {
  return x >= rec->x1 && x <= rec->x2 && y >= rec->y1 && y <= rec->y2;
}

// The label a queued event gives, or an empty text.
void LegacyLabelFor(const DisplayEventService* displays, const PeekedEvent& e, char* label,
                    std::size_t size) {
  // Records are tried in the order they were added and the first enabled match decides, so of two
  // overlapping areas the older one wins.
  label[0] = 0;
  static const char* const kWindowLabels[] = {"MOVEWINDOW", "SIZEWINDOW", "INACTIVEWINDOW", "ACTIVEWINDOW",
                                              "CLOSEWINDOW"};
  int windowCode = 0;
  switch (e.type) {
    case EVT_MOVEWINDOW: windowCode = 6; break;
    case EVT_SIZEWINDOW: windowCode = 7; break;
    case EVT_INACTIVEWINDOW: windowCode = 8; break;
    case EVT_ACTIVEWINDOW: windowCode = 9; break;
    case EVT_CLOSEWINDOW: windowCode = 10; break;
    default: break;
  }
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (!rec->enabled) continue;
    // Window codes start at 6, so code 10 takes entry 4, CLOSEWINDOW. Without the test for 0, an
    // event that is no window event could match a record of code 0.
    if (windowCode && rec->code == static_cast<uint32_t>(windowCode)) {
      snprintf(label, size, "%s", kWindowLabels[windowCode - 6]);
      return;
    }
    // Only a press, value 1, gives a label; a release falls through without one.
    bool click = e.type == EVT_LEFTMOUSE && e.value == 1 && rec->code == 2;
    bool right = e.type == EVT_RIGHTMOUSE && e.value == 1 && rec->code == 5;
    int x = static_cast<int32_t>(e.x), y = static_cast<int32_t>(e.y);
    // Areas are stored in picture coordinates while the event has window coordinates. The display
    // may have closed since the event was queued, so it is looked up before it is asked to
    // convert.
    if ((click || right) && DisplayExists(displays, e.display)) displays->windowToPicture(e.display, &x, &y);
    if ((click || right) && InsideArea(rec, x, y)) {
      // The legacyAll flags belong to codes 11 to 14: entry 0 is left click, 1 right click, 2
      // pointer over, 3 keys.
      bool all = g_events.legacyAll[click ? 0 : 1];
      if (all) {
        // The common label does not say which button was hit, so the id is left here for the
        // script. Otherwise the id is part of the label: id 7 gives ONBUTTONCLICK7.
        g_events.lastEventCode = rec->id;
        snprintf(label, size, "%s", click ? "ONBUTTONCLICKALL" : "ONBUTTONRIGHTCLICKALL");
      } else {
        snprintf(label, size, "%s%d", click ? "ONBUTTONCLICK" : "ONBUTTONRIGHTCLICK", rec->id);
      }
      return;
    }
    // The stored key is text and is parsed for each key press, then compared with the code of the
    // event.
    if (e.type == EVT_KEY && e.value == 1 && rec->code == 3 && rec->key &&
        ParseKey(rec->key) == static_cast<int>(e.extra1)) {
      g_events.lastKeyDownCode = static_cast<int>(e.extra1);
      if (g_events.legacyAll[3]) {
        g_events.lastEventCode = rec->id;
        snprintf(label, size, "ONKEYDOWNALL");
      } else {
        snprintf(label, size, "ONKEYDOWN%d", rec->id);
      }
      return;
    }
  }
}

// Legacy labels: -1 when a jump is pending.
int ServeLegacy(VmState* vm) {
  // With no records or no way to jump, the queue is not even looked at.
  if (!g_events.legacy || !g_events.jumpToLabel) return 0;
  const DisplayEventService* displays = DisplayService();
  PeekedEvent e;
  // Looks through the whole queue without removing anything, so an event deep in it can cause a
  // jump before the older ones are served. These remain for ServeQueue.
  for (int n = 0; PeekEvent(vm, n, &e, 0); ++n) {
    // Room enough for the longest numbered label: 18 letters of ONBUTTONRIGHTCLICK, up to 11
    // characters for the id and the terminator make 30.
    char label[48];
    LegacyLabelFor(displays, e, label, sizeof label);
    // An event is used up only when the jump was accepted. If the jump is refused, the event stays
    // queued and the search goes on with the next one.
    if (label[0] && g_events.jumpToLabel(vm, label)) {
      FreeEvents(vm, n, 1);
      return -1;
    }
  }
  return 0;
}

// The display's own mouse handlers for types 1, 2, 11, 12 and 16.
int DisplayMouseHandler(const ServedEvent& e, const char** action) {
  // Wheel events have no up and down pair, so their value is ignored. A result of -1 leaves
  // *action as the caller set it.
  bool down = e.value != 0;
  switch (e.type) {
    case EVT_LEFTMOUSE:
      *action = down ? "OnMouseDown" : "OnMouseUp";
      return down ? DH_ONMOUSEDOWN : DH_ONMOUSEUP;
    case EVT_RIGHTMOUSE:
      *action = down ? "OnRightMouseDown" : "OnRightMouseUp";
      return down ? DH_ONRIGHTMOUSEDOWN : DH_ONRIGHTMOUSEUP;
    case EVT_MIDMOUSE:
      *action = down ? "OnMidMouseDown" : "OnMidMouseUp";
      return down ? DH_ONMIDMOUSEDOWN : DH_ONMIDMOUSEUP;
    case EVT_WHEELUP: *action = "OnWheelUp"; return DH_ONWHEELUP;
    case EVT_WHEELDOWN: *action = "OnWheelDown"; return DH_ONWHEELDOWN;
    default: return -1;
  }
}

// Tells ServeTargets which slot and action name an event type has; the kind also selects the extra
// fields it fills in.
struct WindowRow {
  int32_t type;
  int slot;
  const char* action;
  int32_t kind;
};
// Wheel types have no row, so DisplayMouseHandler is the one place that finds a handler for them.
// A type found in no row ends in ServeTargets with slot -1 and no callback.
const WindowRow kWindowRows[] = {
    {EVT_MOVEWINDOW, DH_MOVEWINDOW, "MoveWindow", MSG_MOVE},
    {EVT_SIZEWINDOW, DH_SIZEWINDOW, "SizeWindow", MSG_SIZE},
    {EVT_INACTIVEWINDOW, DH_INACTIVEWINDOW, "InactiveWindow", MSG_DISPLAY},
    {EVT_CLOSEWINDOW, DH_CLOSEWINDOW, "CloseWindow", MSG_DISPLAY},
    {EVT_ACTIVEWINDOW, DH_ACTIVEWINDOW, "ActiveWindow", MSG_DISPLAY},
    {EVT_HIDEWINDOW, DH_HIDEWINDOW, "HideWindow", MSG_DISPLAY},
    {EVT_SHOWWINDOW, DH_SHOWWINDOW, "ShowWindow", MSG_DISPLAY},
    {EVT_MODESWITCH, DH_MODESWITCH, "ModeSwitch", MSG_MODESWITCH},
    {EVT_DROPFILE, DH_ONDROPFILE, "OnDropFile", MSG_DROPFILE},
    {EVT_CLIPBOARDCHANGE, DH_CLIPBOARDCHANGE, "ClipboardChange", MSG_DISPLAY},
    {EVT_ORIENTATION, DH_ORIENTATIONCHANGE, "OrientationChange", MSG_ORIENTATION},
    {EVT_SHOWKEYBOARD, DH_SHOWKEYBOARD, "ShowKeyboard", MSG_DISPLAY},
    {EVT_HIDEKEYBOARD, DH_HIDEKEYBOARD, "HideKeyboard", MSG_DISPLAY},
    {EVT_HOTKEY, DH_HOTKEY, "Hotkey", MSG_DISPLAY},
    {EVT_TRAYICON, DH_TRAYICON, "TrayIcon", MSG_DISPLAY},
    {EVT_TOUCH, DH_ONTOUCH, "OnTouch", MSG_TOUCH},
    {EVT_APPMESSAGE, DH_ONAPPLICATIONMESSAGE, "OnApplicationMessage", MSG_APPMESSAGE},
    {EVT_MENUSELECT, DH_ONMENUSELECT, "OnMenuSelect", MSG_MENU},
    {EVT_DOCKYCLICK, DH_ONDOCKYCLICK, "OnDockyClick", MSG_DISPLAY},
};

// Needs a display that still exists. Coordinates stay in window space, and the cast restores
// negative ones: -5 travels as 4294967295 - 4 and comes out as -5 again. Callers that want picture
// coordinates convert afterwards.
void FillFromEvent(const DisplayEventService* displays, DispatchRecord* r, const ServedEvent& e) {
  r->display = e.display;
  r->id = displays->id(e.display);
  r->x = static_cast<int32_t>(e.x);
  r->y = static_cast<int32_t>(e.y);
  r->argument = e.value;
  r->payload = e.payload;
  r->timestamp = e.timestamp - g_events.startTime;
}

// The caller has checked that this callback is installed. The area is read anew before the call,
// and the result is 1 whatever the callback returned, since a callback did run.
int InvokeButton(VmState* vm, int flags, DispatchRecord* r, Display* d, BGPicButton* b, int callback,
                 int* err) {
  r->display = d;
  r->kind = MSG_BUTTON;
  r->button = b;
  ReadLayerArea(b);
  r->id = b->id;
  r->function = b->callbacks[callback];
  r->userdata = b->userdata;
  SetAction(r, kButtonCallbackNames[callback]);
  *err = Invoke(vm, r, flags);
  return 1;
}

// A press goes to the button under it; the release to the button that holds
// the press, even when the pointer left it. 1 when a callback ran.
int ServeButtonPress(VmState* vm, int flags, DispatchRecord* r, const DisplayEventService* displays,
                     const ServedEvent& e, int* err) {
  ButtonHost host{};
  Display* d = e.display;
  if (!displays->buttonHost(d, &host) || !host.list) return 0;
  // One number for the mouse button, 0 left, 1 right, 2 middle, indexes the pressed flags and both
  // callback tables.
  int which = e.type == EVT_LEFTMOUSE ? 0 : e.type == EVT_RIGHTMOUSE ? 1 : 2;
  static const int kDown[3] = {BC_ONMOUSEDOWN, BC_ONRIGHTMOUSEDOWN, BC_ONMIDMOUSEDOWN};
  static const int kUp[3] = {BC_ONMOUSEUP, BC_ONRIGHTMOUSEUP, BC_ONMIDMOUSEUP};
  if (e.value) {
    int x = static_cast<int32_t>(e.x), y = static_cast<int32_t>(e.y);
    displays->windowToPicture(d, &x, &y);
    BGPicButton* b = FindButtonAt(vm, d, *host.list, x, y);
    if (!b) return 0;
    // Noted even when the button has no callback for the press, so that a button with just a
    // release callback still gets it.
    b->pressed[which] = 1;
    g_events.cursor.pressButton = b;
    if (b->callbacks[kDown[which]] < 0) return 0;
    FillFromEvent(displays, r, e);
    return InvokeButton(vm, flags, r, d, b, kDown[which], err);
  }
  BGPicButton* holder = nullptr;
  for (BGPicButton* b = *host.list; b; b = b->next) {
    if (b->pressed[which]) {
      holder = b;
      break;
    }
  }
  if (!holder) {
    for (BGPicButton* b = *host.list; b; b = b->next) b->pressed[which] = 0;
    return 0;
  }
  // Cleared before the callback, as the button may be gone once that returns.
  holder->pressed[which] = 0;
  if (g_events.cursor.pressButton == holder) g_events.cursor.pressButton = nullptr;
  if (holder->callbacks[kUp[which]] < 0) return 0;
  FillFromEvent(displays, r, e);
  return InvokeButton(vm, flags, r, d, holder, kUp[which], err);
}

// The served event's buttons, window and key handlers. 1 when a callback
// ran.
int ServeTargets(VmState* vm, int flags, DispatchRecord* r, const DisplayEventService* displays, int* err) {
  DispatchCursor& c = g_events.cursor;
  if (!c.haveEvent) return 0;
  // The event is copied and marked as taken before any callback. From here this function owns the
  // payload; were haveEvent still set, BreakEventHandler called from the callback would free the
  // same payload.
  ServedEvent e = c.event;
  c.haveEvent = false;
  // The display library went away between queueing and serving: nobody can receive the event, but
  // its payload still has to be freed.
  if (displays == nullptr) {
    if (e.payload) FreeEventPayload(vm, e.type, e.payload);
    return 0;
  }
  Display* d = e.display;
  DisplayInput* in = displays->input(d);
  int slot = -1;
  const char* action = nullptr;
  int32_t kind = MSG_DISPLAY;
  if (e.type == EVT_LEFTMOUSE || e.type == EVT_RIGHTMOUSE || e.type == EVT_MIDMOUSE) {
    return ServeButtonPress(vm, flags, r, displays, e, err);
  }
  if (e.type == EVT_KEY || e.type == EVT_RAWKEY) {
    bool raw = e.type == EVT_RAWKEY;
    bool down = e.value != 0;
    slot = raw ? (down ? DH_ONRAWKEYDOWN : DH_ONRAWKEYUP) : (down ? DH_ONKEYDOWN : DH_ONKEYUP);
    action = raw ? (down ? "OnRawKeyDown" : "OnRawKeyUp") : (down ? "OnKeyDown" : "OnKeyUp");
    kind = MSG_KEY;
    KeyEventText(static_cast<int>(e.extra1), raw, r->key, sizeof r->key);
    if (raw) {
      // A raw key event may bring the modifiers as they were when the key was hit; then its low
      // eight bits count. Without that mark the display's present state is used, which may have
      // changed since.
      r->modifiers =
          (e.extra2 & kRawKeyQualifiersKnown) != 0 ? (e.extra2 & 0xFFu) : Shared(in->qualifiers).load();
    }
  } else if (e.type == EVT_VANILLAKEY) {
    slot = DH_VANILLAKEY;
    action = "VanillaKey";
    kind = MSG_KEY;
    CharacterEventText(e.extra1, r->key, sizeof r->key);
  } else {
    for (const WindowRow& row : kWindowRows) {
      if (row.type == e.type) {
        slot = row.slot;
        action = row.action;
        kind = row.kind;
        break;
      }
    }
  }
  int ran = 0;
  // With no slot or no handler the callback is skipped, yet control still reaches the payload
  // release at the end.
  if (slot >= 0 && in->handlers[slot].function >= 0) {
    FillFromEvent(displays, r, e);
    r->kind = kind;
    r->function = in->handlers[slot].function;
    r->userdata = in->handlers[slot].userdata;
    if (kind == MSG_SIZE) {
      // The size is read from the display now and not from the event, so after several queued
      // resizes each callback reports the latest size.
      const DisplayPlace place = displays->place(d);
      r->width = place.width;
      r->height = place.height;
    } else if (kind == MSG_MOVE) {
      // The position likewise comes from the display's present place and replaces the coordinates
      // FillFromEvent took from the event.
      const DisplayPlace place = displays->place(d);
      r->x = place.x;
      r->y = place.y;
    } else if (kind == MSG_DROPFILE) {
      // Drops are reported in picture coordinates, unlike the other window events here.
      int x = r->x, y = r->y;
      displays->windowToPicture(d, &x, &y);
      r->x = x;
      r->y = y;
    }
    SetAction(r, action);
    *err = Invoke(vm, r, flags);
    ran = 1;
  }
  // After the callback, because the record passed to it carries the same payload.
  if (e.payload) FreeEventPayload(vm, e.type, e.payload);
  return ran;
}

// The event queue: 1 ran, 0 empty, -2 error in *err.
int ServeQueue(VmState* vm, int flags, DispatchRecord* r, int* err) {
  DispatchCursor& c = g_events.cursor;
  PeekedEvent pe;
  while (PeekEvent(vm, 0, &pe, 1)) {
    // Removed before it is served: a callback that dispatches again, or ends in an error, does not
    // meet the same event twice.
    FreeEvents(vm, 0, 1);
    if (pe.type == EVT_NONE) continue;
    // A quit is not skipped over like an event without a handler; it ends the dispatch with an
    // error, and the events behind it stay queued.
    if (pe.type == EVT_QUIT) {
      *err = ERR_USERABORT;
      return -2;
    }
    if (pe.type == EVT_REQUEST) {
      auto* request = reinterpret_cast<CrossThreadRequest*>(pe.payload);
      // The function is responsible for its argument once it runs, as RunDeferredDisplayWork shows
      // by freeing it. That is why only the request itself is freed here; freeArgument is for
      // requests that are thrown away unserved.
      int result = request ? request->function(vm, request->argument) : 0;
      MemFree(request);
      // A nonzero result ends the dispatch with that error, while 0 goes on to the next event.
      if (result) {
        *err = result;
        return -2;
      }
      continue;
    }
    if (pe.type >= EVT_FIRST_CUSTOM) {
      CustomEventType* t = FindCustomEventType(pe.type);
      if (t && t->function >= 0) {
        r->kind = MSG_CUSTOM;
        r->function = t->function;
        r->userdata = t->userdata;
        r->customType = t->type;
        r->payload = pe.payload;
        r->timestamp = pe.timestamp - g_events.startTime;
        SetAction(r, t->name);
        *err = Invoke(vm, r, flags);
        // Released after the callback has seen it. The branch below releases it too when the type
        // has no handler.
        FreeEventPayload(vm, pe.type, pe.payload);
        return 1;
      }
      FreeEventPayload(vm, pe.type, pe.payload);
      continue;
    }
    const DisplayEventService* displays = DisplayService();
    // An event can outlive its display. It is dropped, payload included, before anything reads
    // through the pointer.
    if (!DisplayExists(displays, pe.display)) {
      if (pe.payload) FreeEventPayload(vm, pe.type, pe.payload);
      continue;
    }
    // One mouse event can have two receivers, the display's own handler and a button. The event is
    // kept in the cursor with the state set before the first callback, so that the next dispatch
    // resumes in ServeTargets and gives the same event to the buttons.
    c.event = ServedEvent{pe.display, pe.type, pe.timestamp, pe.payload, pe.value,
                          pe.x,       pe.y,    pe.extra1,    pe.extra2};
    c.haveEvent = true;
    c.state = DS_QUEUE_TARGETS;
    const char* action = nullptr;
    int slot = DisplayMouseHandler(c.event, &action);
    const HandlerSlot* handlers = displays->input(pe.display)->handlers;
    if (slot >= 0 && handlers[slot].function >= 0) {
      FillFromEvent(displays, r, c.event);
      r->kind = MSG_DISPLAY;
      r->function = handlers[slot].function;
      r->userdata = handlers[slot].userdata;
      SetAction(r, action);
      *err = Invoke(vm, r, flags);
      return 1;
    }
    // No handler of the display's own for this event, so the targets get it in the same call.
    int ran = ServeTargets(vm, flags, r, displays, err);
    c.state = DS_QUEUE;
    if (ran) return 1;
  }
  return 0;
}

// Leaving a button calls its "onmouseout", entering one its "onmouseover";
// one callback per call. 1 when a callback ran.
int ServeButtonHover(VmState* vm, int flags, DispatchRecord* r, const DisplayEventService* displays,
                     Display* d, int* err) {
  // Runs one callback per call and relies on being called again. Moving from button A to B, the
  // first call clears A and runs its onmouseout; the second finds A already clear and runs
  // onmouseover for B. Leaving is handled before entering.
  ButtonHost host{};
  if (!displays->buttonHost(d, &host) || !host.list) return 0;
  const DisplayInput* in = displays->input(d);
  int x = SharedLoad(in->lastMouseX);
  int y = SharedLoad(in->lastMouseY);
  displays->windowToPicture(d, &x, &y);
  BGPicButton* under = FindButtonAt(vm, d, *host.list, x, y);
  for (BGPicButton* b = *host.list; b; b = b->next) {
    if (b->hover && b != under) {
      // Updated whether or not there is a callback, so the state follows the pointer for buttons
      // without handlers too.
      b->hover = 0;
      if (b->callbacks[BC_ONMOUSEOUT] >= 0) {
        r->x = x;
        r->y = y;
        return InvokeButton(vm, flags, r, d, b, BC_ONMOUSEOUT, err);
      }
    }
  }
  if (under && !under->hover) {
    under->hover = 1;
    if (under->callbacks[BC_ONMOUSEOVER] >= 0) {
      r->x = x;
      r->y = y;
      return InvokeButton(vm, flags, r, d, under, BC_ONMOUSEOVER, err);
    }
  }
  return 0;
}

// Button hover and legacy "over" labels; clears the pointer-moved flags.
// 1 when a callback ran, -1 when a label jump is pending.
int ServeHover(VmState* vm, int flags, DispatchRecord* r, int* err) {
  DispatchCursor& c = g_events.cursor;
  const DisplayEventService* displays = DisplayService();
  if (displays == nullptr) {
    c.display = nullptr;
    return 0;
  }
  for (Display* d = c.display ? c.display : displays->first(); d; d = displays->next(d)) {
    // Stays on this display, not the next one: after a callback the hover state may need another
    // round here before the pointer counts as served.
    c.display = d;
    DisplayInput* in = displays->input(d);
    if (!Shared(in->pointerMoved).load()) continue;
    if (ServeButtonHover(vm, flags, r, displays, d, err)) return 1;
    // Cleared before the position is read below. A move that arrives in between sets the flag
    // again and is served in a later pass; clearing it afterwards could lose that move.
    Shared(in->pointerMoved).store(0);
    if (!g_events.legacy || !g_events.jumpToLabel) continue;
    int x = Shared(in->lastMouseX).load();
    int y = Shared(in->lastMouseY).load();
    displays->windowToPicture(d, &x, &y);
    for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
      if (!rec->enabled || rec->code != 1 || !InsideArea(rec, x, y)) continue;
      char label[48];
      // Entry 2 is the flag for "over" labels. As with clicks, the common label needs the id kept
      // aside, while id 4 otherwise gives ONBUTTONOVER4.
      if (g_events.legacyAll[2]) {
        g_events.lastEventCode = rec->id;
        snprintf(label, sizeof label, "ONBUTTONOVERALL");
      } else {
        snprintf(label, sizeof label, "ONBUTTONOVER%d", rec->id);
      }
      if (g_events.jumpToLabel(vm, label)) {
        // A copy, because the script may remove the record after the jump. Its link and key text
        // belong to the original, so the copy must not keep them.
        g_events.overArea = *rec;
        g_events.overArea.next = nullptr;
        g_events.overArea.key = nullptr;
        g_events.haveOverArea = true;
        c.display = nullptr;
        return -1;
      }
    }
  }
  c.display = nullptr;
  return 0;
}

// Drops the run of too old events at the head (the age a script set, or
// the default).
void ExpireOldEvents(VmState* vm) { ExpireEvents(vm, g_events.eventTimeoutMs); }

// Pointer motion a pointer watch reported while no X event pump runs: every
// display hears of it.
void PointerMovedWithoutPump(int rootX, int rootY, double now) {
  const DisplayEventService* displays = DisplayService();
  for (Display* d = FirstDisplay(displays); d; d = displays->next(d)) {
    // The reported position is relative to the root window: root x 500 with the display at 120
    // becomes 380. A display the pointer is not over can get negative values.
    const DisplayPlace place = displays->place(d);
    DisplayInput* in = displays->input(d);
    Shared(in->lastMouseX).store(rootX - place.x);
    Shared(in->lastMouseY).store(rootY - place.y);
    Shared(in->pointerMovedTime).store(now);
    // Stored last, as the readers look at the flag first and then fetch position and time.
    Shared(in->pointerMoved).store(1u);
  }
}

// Default input turn without an X event pump: drain the wake-up pipe.
int DrainInput(VmState*, int* error) {
  // Stands in for the display library's pump when there is none, so posts from other threads and
  // watched pointer motion still arrive.
  DrainWakeupMessages(PointerMovedWithoutPump);
  *error = 0;
  return 0;
}

// Whether a plug-in's display adapter runs the turns.
bool AdapterTurns(const DisplayEventService* input) { return input != nullptr && input->adapterTurns(); }

}  // namespace

// Takes effect only while an adapter runs the turns: RunDispatchStep then returns at once with no
// error and nothing run.
void SuspendEventChecks(bool on) { g_events.suspendEventChecks = on; }

// ---- library state ---------------------------------------------------------------

void InitEventCore() {
  // Emptied with -1, since 0 would count as an installed function.
  for (HandlerSlot& s : g_events.handlers) s = HandlerSlot{-1, -1};
  g_events.cursor = DispatchCursor{};
  g_events.startTime = GetTimeSeconds();
  // The lists are set to null without freeing what they held, so a second start needs
  // FreeEventCore before it.
  g_events.intervals = nullptr;
  g_events.timeouts = nullptr;
  g_events.legacy = nullptr;
  g_events.customTypes = nullptr;
  // Starts the expiry interval now, which puts the first check at least ten seconds after the
  // start.
  g_events.lastExpiryCheck = Now();
  for (bool& b : g_events.legacyAll) b = false;
  g_events.lastEventCode = 0;
  g_events.haveOverArea = false;
  g_events.breakWhileMouseOn = false;
  g_events.lastKeyDownCode = -1;
  g_events.eventTimeoutMs = kEventMaxAgeMs;
  // Whoever calls this becomes the script thread. HostPostEventCore depends on it to decide
  // between working on a display directly and handing the work over.
  g_events.mainThread = pthread_self();
  g_events.shuttingDown.store(0);
  g_events.callbackRunning = 0;
  g_events.suspendEventChecks = false;
  g_quit.store(0);
  SetEventPayloadReleaseHook(ReleasePayloadHook);
  // A lost X server ends the run as a quit request.
  SetXConnectionLostHook(RequestQuit);
}

void FreeEventCore(VmState* vm) {
  // Set before anything is freed: from now on HostPostEvent and adapter timer callbacks return
  // without touching the lists.
  g_events.shuttingDown.store(1);
  // The labels are freed directly, without the look at the current display that removing a label
  // otherwise involves.
  while (LegacyEventRecord* rec = g_events.legacy) {
    g_events.legacy = rec->next;
    MemFree(rec->key);
    MemFree(rec);
  }
  for (bool timeout : {false, true}) {
    while (IntervalTimer* rec = ListOf(timeout)) {
      // The head moves on before the record is freed. The cursor is not adjusted per timer as in
      // StopTimer, because it is reset as a whole at the end.
      ListOf(timeout) = rec->next;
      if (g_events.timerAdapter) {
        g_events.timerAdapter->freeTimer(rec->adapterHandle);
      } else {
        TimerOp(timeout ? TIMEROP_DELETE_ONESHOT : TIMEROP_DELETE_PERIODIC, rec->id, 0);
      }
      Release(vm, rec->function);
      Release(vm, rec->userdata);
      MemFree(rec);
    }
  }
  ForgetTicker();
  while (CustomEventType* t = g_events.customTypes) {
    g_events.customTypes = t->next;
    Release(vm, t->function);
    Release(vm, t->userdata);
    MemFree(t);
  }
  g_events.cursor = DispatchCursor{};
}

// ---- dispatcher -------------------------------------------------------------------

int DispatchEvent(VmState* vm, int flags, DispatchRecord* r) {
  // Returns the error of the callback or 0, and -1 for a pending label jump. As 0 also means
  // "nothing to do", callers have to look at r->ran. The state is left in place after a callback,
  // so a source with more to give is asked again by the next call before the walk moves on.
  NewRecord(r);
  DispatchCursor& c = g_events.cursor;
  // An idle cursor begins a new pass; any other state continues the one a callback interrupted.
  if (c.state == DS_IDLE) c.state = DS_FIRST_SOURCES;
  int err = 0;
  for (;;) {
    switch (c.state) {
      case DS_FIRST_SOURCES:
        // What cannot wait (a stream short of data) comes before everything
        // else.
        if (ServeSources(vm, EventSourceKind::kFirst, flags, r, &err)) return err;
        c.state = DS_TIMERS;
        // The timer walk is reset once per pass, here, and not in DS_TIMERS, which is entered
        // again after each timer callback.
        c.timer = nullptr;
        c.timerWalkStarted = false;
        break;
      case DS_TIMERS:
        if (ServeTimers(vm, flags, r, &err)) return err;
        c.state = DS_DEFERRED;
        break;
      case DS_DEFERRED:
        if (ServeDeferred(vm, flags, r, &err)) return err;
        c.state = DS_MOUSEMOVE;
        c.display = nullptr;
        c.displayScanStarted = false;
        break;
      case DS_MOUSEMOVE:
        if (ServeMouseMove(vm, flags, r, &err)) return err;
        c.state = DS_POLLED_SOURCES;
        break;
      case DS_POLLED_SOURCES:
        if (ServeSources(vm, EventSourceKind::kAfterPointer, flags, r, &err)) return err;
        c.state = DS_USERMESSAGE;
        break;
      case DS_USERMESSAGE:
        // Message ports do not exist on this platform: no user messages.
        c.state = DS_LEGACY;
        break;
      case DS_LEGACY:
        // Advanced first, so that when no label matches the queue comes next and the labels are
        // not searched again in this pass.
        c.state = DS_QUEUE;
        if (ServeLegacy(vm) == -1) {
          // The script leaves for another place, so the rest of the pass is given up and the next
          // dispatch starts from the urgent sources.
          c.state = DS_IDLE;
          r->ran = true;
          return -1;
        }
        break;
      case DS_QUEUE: {
        int got = ServeQueue(vm, flags, r, &err);
        if (got == -2) {
          c.state = DS_IDLE;
          return err;
        }
        // The state is not written here: ServeQueue may have set DS_QUEUE_TARGETS for a
        // half-served mouse event, and overwriting it would keep the event from its button.
        if (got) return err;
        c.state = DS_HOVER;
        c.display = nullptr;
        break;
      }
      case DS_QUEUE_TARGETS: {
        int ran = ServeTargets(vm, flags, r, DisplayService(), &err);
        // Back to the queue whether or not a callback ran; the kept event has had its last
        // receiver.
        c.state = DS_QUEUE;
        if (ran) return err;
        break;
      }
      case DS_HOVER: {
        int got = ServeHover(vm, flags, r, &err);
        // The state remains DS_HOVER, so an onmouseover that follows an onmouseout comes with the
        // next call.
        if (got == 1) return err;
        c.state = DS_IDLE;
        if (got == -1) {
          r->ran = true;
          return -1;
        }
        // Idle state with r->ran unset is the sign that a whole pass found nothing, which
        // DispatchOnce waits for.
        return 0;
      }
      default: c.state = DS_IDLE; return 0;
    }
  }
}

namespace {

// The idle wait of WaitEvent: one poll over the wake-up pipe, the X
// connections and the descriptors of the sources whose handlers are
// installed.
void WaitForSources() {
  // Without this a quit that was already noted could leave the script blocked until some other
  // input came.
  if (QuitRequested()) return;
  static std::vector<int> watched;  // script thread only; kept for its capacity
  watched.clear();
  AnySource(EventSourceKind::kAfterPointer, [](const EventSource& source) {
    const uint32_t installed = InstalledOf(source);
    // A source is watched only while one of its handlers is installed; otherwise its descriptor
    // could wake the loop again and again with no callback to take the data.
    if (source.watch && installed) source.watch(installed, &watched);
    return false;
  });
  SelectEventSources(watched);
}

// Dispatches until a callback ran or the sources are exhausted.
int DispatchOnce(VmState* vm, int flags, DispatchRecord* r) {
  // An interrupted pass is finished first. It may have gone past sources that became ready since,
  // so a quiet end to it proves nothing and a full pass from the top follows.
  if (g_events.cursor.state != DS_IDLE) {
    int err = DispatchEvent(vm, flags, r);
    if (err || r->ran) return err;
  }
  do {
    int err = DispatchEvent(vm, flags, r);
    if (err || r->ran) return err;
  } while (g_events.cursor.state != DS_IDLE);
  return 0;
}

}  // namespace

// Runs at most one callback. Without `wait`, a result of 0 with r->ran unset means nothing was
// ready. With it, the call blocks until a callback ran, a label jump is pending or a turn asks to
// stop.
int RunDispatchStep(VmState* vm, bool wait, DispatchRecord* r) {
  // Waiting inside a callback is refused; a step without waiting is allowed there.
  if (wait && g_events.callbackRunning > 0) return ERR_WRONGUSAGE;
  int flags = 0x100;
  const DisplayEventService* input = DisplayService();
  if (AdapterTurns(input)) {
    if (g_events.suspendEventChecks) return 0;
    int error = 0;
    if (ProcessPendingEvents(vm, 4, &error)) return error;
  }
  // What is already there is served before blocking, since events queued earlier need not wake the
  // poll again.
  int err = DispatchOnce(vm, flags, r);
  if (err || r->ran || !wait) return err;
  for (;;) {
    // An adapter blocks inside its own turn.
    if (!AdapterTurns(input)) WaitForSources();
    int error = 0;
    // Input has to be taken in after the wait and before the dispatch: a ready descriptor alone
    // puts nothing into the queue.
    if (ProcessPendingEvents(vm, 8, &error)) return error;
    err = DispatchOnce(vm, flags, r);
    if (err || r->ran) return err;
  }
}

// The return value says whether the caller must stop and *error why; it can be nonzero with *error
// still 0. Bit 1 of the flags asks for the sources' input passes, which the line hook wants and
// the dispatcher's own turns, with 4 and 8, do not.
int ProcessPendingEvents(VmState* vm, int flags, int* error) {
  *error = 0;
  if (flags & 1) {
    AnySource(EventSourceKind::kInputPass, [&](const EventSource& source) {
      *error = source.pass(vm);
      // The first pass that fails ends the round, so its error is not overwritten by a later
      // source.
      return *error != 0;
    });
    if (*error) return 1;
  }
  double now = Now();
  // The cast drops the fraction: 9.9 seconds count as 9 and do nothing, 10.0 trigger the check.
  // This keeps the walk over old events out of most turns.
  if (static_cast<long>(now - g_events.lastExpiryCheck) > 9) {
    ExpireOldEvents(vm);
    g_events.lastExpiryCheck = now;
  }
  const DisplayEventService* input = DisplayService();
  if (AdapterTurns(input)) {
    const int code = input->adapterTurn(vm, flags);
    // The host's wake-up messages (timers, posts from other threads) are
    // drained here, as they are not the window system's.
    DrainWakeupMessages(PointerMovedWithoutPump);
    if (code == ERR_USERABORT) {
      g_quit.store(1);
      if (g_events.onQuit) g_events.onQuit();
      return 1;
    }
    if (code) {
      *error = code;
      return 1;
    }
    return QuitRequested() ? 1 : 0;
  }
  // A negative result, from the pump or from having no display library, means no X pump is
  // running, and the wake-up pipe is drained here instead.
  int result = input != nullptr ? input->pumpInput(vm, error) : -1;
  if (result < 0) result = DrainInput(vm, error);
  // A quit can come in during the pump itself, so it is tested afterwards. An error already set by
  // the pump is kept.
  if (!result && QuitRequested()) {
    if (!*error) *error = ERR_USERABORT;
    return 1;
  }
  return result;
}

// Blocks without dispatching anything. Unlike the wait in RunDispatchStep it adds no source
// descriptors to the poll, and it returns at once when a quit is pending.
int WaitForEvents(VmState* vm, int flags) {
  const DisplayEventService* input = DisplayService();
  if (AdapterTurns(input)) return input->adapterWait(vm, flags);
  if (QuitRequested()) return 0;
  SelectEventSources();
  return 0;
}

namespace {
// Idle lines between two reads of the clock by the ungated pass: a line
// costs tens of nanoseconds, so the clock is read every few microseconds and
// the input sources are looked at about once a millisecond.
constexpr int kIdleLinesPerClockRead = 64;
// Idle looks of the interpreter's gate between two calls of the gated hook,
// which then reads the clock: a look comes every few hundred instructions
// and after every command, so a loop of plain instructions reads the clock
// every few tens of microseconds and one that calls commands as often as the
// ungated pass would.
constexpr int kIdleLooksPerClockRead = 64;
}  // namespace

int EventLineHookPoll(VmState* vm) {
  // Only the script thread runs the line hook.
  static long lastTick = -1;
  // A pending wake-up goes straight to the input pass; the clock gate applies only to looks made
  // with nothing known to be waiting.
  if (!WakeupPending()) {
    // The coarse clock needs no system call.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // Whole milliseconds: 5 s and 123456789 ns become 5123. A second look within the same tick
    // returns without work.
    long tick = ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
    if (tick == lastTick) return 0;
    lastTick = tick;
  }
  int error = 0;
  if (ProcessPendingEvents(vm, 1, &error)) return error;
  return 0;
}

int EventLineHookPass(VmState* vm) {
  static unsigned lines = 0;
  // While nothing is pending, 63 of 64 lines end here at the cost of a counter. The count may
  // wrap, because 64 divides the range of an unsigned number evenly.
  if (!WakeupPending() && ++lines % kIdleLinesPerClockRead != 0) return 0;
  return EventLineHookPoll(vm);
}

// Hands over the address of the wake-up word, so the interpreter can see a post without a call
// into this code.
void GateEventLineHook(VmHook hook) { VmSetLineHookGate(hook, &WakeupPendingWord(), kIdleLooksPerClockRead); }

// To be called before a button is freed, or the cursor would keep a dangling pointer.
void ForgetDispatchButton(const BGPicButton* button) {
  if (g_events.cursor.pressButton == button) g_events.cursor.pressButton = nullptr;
}

// Frees the kept event's payload only while haveEvent is set. Once ServeTargets has taken the
// event it releases the payload itself, so the two do not free it twice.
void BreakEventHandler(VmState* vm) {
  DispatchCursor& c = g_events.cursor;
  if (c.haveEvent && c.event.payload) FreeEventPayload(vm, c.event.type, c.event.payload);
  c = DispatchCursor{};
}

// ---- intervals and timeouts -----------------------------------------------------------

IntervalTimer* FindIntervalTimer(bool timeout, ObjectID id) {
  // Intervals and timeouts are separate lists, so the same id can be in use once in each.
  for (IntervalTimer* rec = ListOf(timeout); rec; rec = rec->next) {
    if (rec->id == id) return rec;
  }
  return nullptr;
}

// Gives a copy, which stays usable even if the timer is removed afterwards. The references in it
// are not retained for the caller.
std::optional<IntervalCallback> FindIntervalCallback(bool timeout, ObjectID id) {
  const IntervalTimer* t = FindIntervalTimer(timeout, id);
  if (t == nullptr) return std::nullopt;
  return IntervalCallback{t->function, t->userdata, t->ms};
}

// Takes over function and userdata only on success; on an error return they are not released and
// remain the caller's. The record is freed by its MemPtr on each early return.
int AddIntervalTimer(VmState* vm, bool timeout, ObjectID id, uint32_t ms, int32_t function, int32_t userdata,
                     ObjectID* made) {
  // Tested as a signed number, so 0 and anything from 0x80000000 upwards are refused.
  if (static_cast<int32_t>(ms) < 1) return ERR_WRONGUSAGE;
  // An id with neither number nor pointer asks for an automatic one.
  bool automatic = id.number == 0 && id.pointer == nullptr;
  // A second timer of the same kind and id replaces the first.
  if (!automatic && FindIntervalTimer(timeout, id)) RemoveIntervalTimer(vm, timeout, id);
  MemPtr<IntervalTimer> rec = MemAllocPtr<IntervalTimer>(sizeof(IntervalTimer), 1);
  if (!rec) return ERR_MEM;
  rec->tag = kIntervalTag;
  // The record's address is unique as long as the record lives, which makes it usable as an id
  // without a counter.
  rec->id = automatic ? ObjectID{0, rec.get()} : id;
  rec->ms = ms;
  rec->function = function;
  rec->userdata = userdata;
  if (g_events.timerAdapter) {
    rec->adapterHandle = g_events.timerAdapter->registerTimer(vm, ms, 0);
    if (!rec->adapterHandle) return ERR_TIMER;
  } else if (int err = TimerOp(timeout ? TIMEROP_ADD_ONESHOT : TIMEROP_ADD_PERIODIC, rec->id, ms)) {
    return err;
  }
  // Linked once its timer runs. An expiry before that only marks the timer's
  // node; the dispatcher looks the record up later, on this thread.
  if (made) *made = rec->id;
  IntervalTimer** tail = &ListOf(timeout);
  while (*tail) tail = &(*tail)->next;
  *tail = rec.release();
  return 0;
}

// An expiry that is marked but not yet served is lost with the record. StopTimer comes before the
// free because it needs the id or the adapter handle from the record.
int RemoveIntervalTimer(VmState* vm, bool timeout, ObjectID id) {
  IntervalTimer* rec = FindIntervalTimer(timeout, id);
  if (!rec) return ObjectNotFound(id, timeout ? ERR_FINDTIMEOUT : ERR_FINDINTERVAL);
  Unlink(timeout, rec);
  Release(vm, rec->function);
  Release(vm, rec->userdata);
  StopTimer(vm, timeout, rec);
  rec->tag = 0;
  MemFree(rec);
  return 0;
}

int ChangeIntervalPeriod(VmState*, ObjectID id, uint32_t ms) {
  IntervalTimer* rec = FindIntervalTimer(false, id);
  if (!rec) return ObjectNotFound(id, ERR_FINDINTERVAL);
  // The period has the same limits as for a new interval; an unknown id is reported before a bad
  // period.
  if (static_cast<int32_t>(ms) < 1) return ERR_WRONGUSAGE;
  rec->ms = ms;
  return TimerOp(TIMEROP_RESTART_PERIODIC, rec->id, ms);
}

// Makes an interval without a callback, whose expiries the dispatcher passes over. The id is both
// input and output: an empty one comes back filled with the automatic id.
int AddInterval(VmState* vm, ObjectID* id, uint32_t ms, int) {
  return AddIntervalTimer(vm, false, *id, ms, -1, -1, id);
}

int RemoveInterval(VmState* vm, ObjectID id) { return RemoveIntervalTimer(vm, false, id); }

// Runs the callback right away instead of waiting for the dispatcher, with the handle as the only
// clue to the timer. Both loops return straight after the run and do not step on, since the record
// may be freed by then. An unknown handle is ignored.
int RunTimerAdapterCallback(VmState* vm, uintptr_t handle) {
  if (g_events.shuttingDown.load()) return 0;
  DispatchRecord r;
  NewRecord(&r);
  for (IntervalTimer* rec = g_events.intervals; rec; rec = rec->next) {
    if (rec->adapterHandle == handle) {
      return rec->function >= 0 ? RunInterval(vm, rec, 0, &r) : 0;
    }
  }
  for (IntervalTimer* rec = g_events.timeouts; rec; rec = rec->next) {
    if (rec->adapterHandle == handle) return RunTimeout(vm, rec, 0, &r);
  }
  return 0;
}

int SetTimerAdapter(TimerAdapter* adapter, uint32_t capabilities, uint32_t flags, int appletMajor,
                    bool pluginStartup) {
  if (appletMajor < 6) return ERR_OLDAPPLET;
  if (!(capabilities & 0x1000) || !adapter) return ERR_WRONGUSAGE;
  // An adapter can be set only during a plug-in's startup. One registered as exclusive blocks
  // later ones, while one that is not can be replaced.
  if (!pluginStartup || (g_events.timerAdapter && g_events.timerAdapterExclusive)) {
    return ERR_SETADAPTER;
  }
  g_events.timerAdapter = adapter;
  g_events.timerAdapterExclusive = (flags & 1) != 0;
  return 0;
}

void ForgetTimerAdapter(const TimerAdapter* adapter) {
  // Another adapter may have taken its place meanwhile, and that one must stay.
  if (g_events.timerAdapter != adapter) return;
  g_events.timerAdapter = nullptr;
  g_events.timerAdapterExclusive = false;
}

int DispatchPendingEvent(VmState* vm, bool* ran) {
  const int base = VmGetTop(vm);
  DispatchRecord record{};
  const int err = RunDispatchStep(vm, false, &record);
  // The stack goes back to its earlier height, so whatever the callback left on it does not pile
  // up for a host that calls this in a loop.
  VmSetTop(vm, base);
  if (ran) *ran = record.ran;
  return err;
}

// ---- custom event types -------------------------------------------------------------------

int RegisterCustomEventType(const char* name, uint32_t kind, const uintptr_t* data,
                            void (*freePayload)(uintptr_t)) {
  // The result 0 means refused: an empty name, a name in use or no memory. Type numbers begin at
  // EVT_FIRST_CUSTOM.
  if (!name || !name[0]) return 0;
  // Names are compared without case, as in FindNamedHandler. That function tries the built-in
  // names first, so a custom type with one of them could not be reached.
  for (const char* builtin : kDisplayHandlerNames) {
    if (strcasecmp(builtin, name) == 0) return 0;
  }
  for (const char* builtin : kLibraryHandlerNames) {
    if (strcasecmp(builtin, name) == 0) return 0;
  }
  // Types are appended in order, so the last entry has the highest number and the next type gets
  // one more: the first is EVT_FIRST_CUSTOM, the second EVT_FIRST_CUSTOM + 1. After the loop
  // `tail` is the link to append to.
  int last = EVT_FIRST_CUSTOM - 1;
  CustomEventType** tail = &g_events.customTypes;
  for (; *tail; tail = &(*tail)->next) {
    if (strcasecmp((*tail)->name, name) == 0) return 0;
    last = (*tail)->type;
  }
  std::size_t length = strlen(name);
  // Record and name share one block, so a single MemFree releases both and the caller's string is
  // not needed afterwards.
  auto* t = static_cast<CustomEventType*>(MemAlloc(sizeof(CustomEventType) + length, 1));
  if (!t) return 0;
  memcpy(t->text, name, length + 1);
  t->name = t->text;
  t->type = last + 1;
  t->kind = kind;
  t->function = -1;
  t->userdata = -1;
  if (data) {
    // Kind 1 brings three words, the others one; reading three for them would run past the
    // caller's data.
    for (int i = 0; i < (kind == 1 ? 3 : 1); ++i) t->words[i] = data[i];
  }
  t->freePayload = freePayload;
  *tail = t;
  return t->type;
}

CustomEventType* FindCustomEventType(int type) {
  for (CustomEventType* t = g_events.customTypes; t; t = t->next) {
    if (t->type == type) return t;
  }
  return nullptr;
}

// The result -1 covers both an unknown name and a known type without a handler. *userdata is
// written only when the name is known.
int LookupCustomEventType(const char* name, int32_t* userdata) {
  for (CustomEventType* t = g_events.customTypes; t; t = t->next) {
    if (strcasecmp(t->name, name) == 0) {
      if (userdata) *userdata = t->userdata;
      return t->function;
    }
  }
  return -1;
}

// Unlike LookupCustomEventType this gives the type's number, and it finds types that have no
// handler. *extra receives the first word given at registration.
int CustomEventTypeNumber(const char* name, uintptr_t* extra) {
  if (name == nullptr) return -1;
  for (const CustomEventType* t = g_events.customTypes; t; t = t->next) {
    if (strcasecmp(t->name, name) == 0) {
      if (extra != nullptr) *extra = t->words[0];
      return t->type;
    }
  }
  return -1;
}

void FreeEventPayload(VmState*, int type, uintptr_t payload) {
  if (!payload) return;
  // Reached when a request is thrown away unserved. Its function will not run, so the argument is
  // freed here if the request owns it; a plug-in's argument comes with a null freeArgument and is
  // left alone.
  if (type == EVT_REQUEST) {
    auto* request = reinterpret_cast<CrossThreadRequest*>(payload);
    if (request->freeArgument) request->freeArgument(request->argument);
    MemFree(request);
    return;
  }
  // The payload of a built-in event is one plain block, so whoever posts one must have got it from
  // MemAlloc.
  if (type < EVT_FIRST_CUSTOM) {
    MemFree(reinterpret_cast<void*>(payload));
    return;
  }
  CustomEventType* t = FindCustomEventType(type);
  // A custom payload is opaque: it is released only through the function registered with a kind 1
  // type, and otherwise left as it is.
  if (t && t->kind == 1 && t->freePayload) t->freePayload(payload);
}

// Calls the handler directly without passing through the queue. It takes the payload over in
// either case: it is released after the callback, or at once when no handler is installed.
int RunCustomEventNow(VmState* vm, int type, uintptr_t payload) {
  CustomEventType* t = FindCustomEventType(type);
  int err = 0;
  if (t && t->function >= 0) {
    DispatchRecord r;
    NewRecord(&r);
    r.kind = MSG_CUSTOM;
    r.function = t->function;
    r.userdata = t->userdata;
    r.customType = type;
    r.payload = payload;
    SetAction(&r, t->name);
    err = Invoke(vm, &r, 0);
  }
  FreeEventPayload(vm, type, payload);
  return err;
}

// ---- displays ----------------------------------------------------------------------------

const DisplayEventService* DisplayService() { return FindService<DisplayEventService>(); }

Display* CurrentEventDisplay() {
  const DisplayEventService* displays = DisplayService();
  return displays != nullptr ? displays->current() : nullptr;
}

// Null when there is no display library or no current display, so callers have to test it.
DisplayInput* CurrentDisplayInput() {
  const DisplayEventService* displays = DisplayService();
  Display* d = displays != nullptr ? displays->current() : nullptr;
  return d != nullptr ? displays->input(d) : nullptr;
}

// Having no display library is no error; there is just no pointer to watch.
int WatchPointer() {
  const DisplayEventService* displays = DisplayService();
  return displays != nullptr ? displays->watchPointer() : 0;
}

// Must be called while the display is still in the list, because its successor is read from it.
// Without this step the pointer walks would resume at a freed display.
void ForgetDispatchDisplay(const Display* display) {
  if (g_events.cursor.display != display) return;
  const DisplayEventService* displays = DisplayService();
  g_events.cursor.display = displays != nullptr ? displays->next(display) : nullptr;
}

// For built-in names *slot points into the live table. For a custom type it points to *custom, a
// copy made in the caller's storage, so it lasts no longer than that and later changes to the type
// do not show in it.
int FindNamedHandler(const char* name, DisplayInput* display, const HandlerSlot** slot, HandlerSlot* custom) {
  for (int i = 0; i < static_cast<int>(DH_COUNT); ++i)
    if (strcasecmp(kDisplayHandlerNames[i], name) == 0) {
      // The name is known but there is no display to hold the handler, which gets its own error
      // instead of ERR_UNKNOWNTAG.
      if (display == nullptr) return ERR_FINDDISPLAY;
      *slot = &display->handlers[i];
      return 0;
    }
  for (int i = 0; i < LH_COUNT; ++i)
    if (strcasecmp(kLibraryHandlerNames[i], name) == 0) {
      *slot = &g_events.handlers[i];
      return 0;
    }
  for (const CustomEventType* t = g_events.customTypes; t != nullptr; t = t->next)
    if (strcasecmp(t->name, name) == 0) {
      *custom = HandlerSlot{t->function, t->userdata};
      *slot = custom;
      return 0;
    }
  return ERR_UNKNOWNTAG;
}

// ---- quit and cross-thread requests ------------------------------------------------------

void RequestQuit() {
  // A quit travels two ways. The flag keeps waits from blocking and stops the input turns; the
  // queued event makes ServeQueue return ERR_USERABORT when its turn comes.
  g_quit.store(1);
  if (g_events.onQuit) g_events.onQuit();
  PostEvent(nullptr, EVT_QUIT, 0, 0, 0, 0);
}

bool QuitRequested() { return g_quit.load() != 0; }

namespace {

// Carries a request from another thread to the script thread. The display can close in between, so
// the pointer has to be looked up again before use.
struct DeferredDisplayWork {
  Display* display;
  int32_t code;           // the request that defers it: KEY (toggle), SIZE, MOVE, VISIBILITY (redraw)
  int32_t width, height;  // the size (SIZE) or the position (MOVE)
};

// The order of a, b and c depends on the type: mouse events pass x, y and the pressed state, key
// events the pressed state, 0 and the key code.
int Post(Display* d, int type, uint32_t a, uint32_t b, uint32_t c, uintptr_t payload = 0) {
  return PostEvent(d, type, a, b, c, payload) == 1 ? 0 : ERR_ADDSYSEVENT;
}

int RunDeferredDisplayWork(VmState* vm, void* argument) {
  auto* work = static_cast<DeferredDisplayWork*>(argument);
  // Copied and freed at the start, so none of the returns below has to free it.
  DeferredDisplayWork w = *work;
  MemFree(work);
  const DisplayEventService* displays = DisplayService();
  // The display closed after the request was queued. The work has become pointless, which is no
  // error, and the wait goes on.
  if (!DisplayExists(displays, w.display)) return 0;
  switch (w.code) {
    case QZ_POSTEVENT_KEY:
      // A failed switch ends the wait with its error, as the window's own
      // Alt+Return does.
      if (int err = displays->toggleFullScreen(vm, w.display)) return err;
      // Posted after the switch is done, so the script's callback finds the display in its new
      // mode.
      return Post(w.display, EVT_MODESWITCH, 0, 0, 0);
    case QZ_POSTEVENT_SIZE:
      // A failed resize from another thread is reported by the display's
      // own size code; the wait goes on.
      displays->resize(vm, w.display, w.width, w.height);
      return 0;
    case QZ_POSTEVENT_MOVE: displays->setPosition(w.display, w.width, w.height); return 0;
    case QZ_POSTEVENT_VISIBILITY: displays->redraw(vm, w.display); return 0;
    default: return 0;
  }
}

// Hands display work to the script thread as a type-24 request.
int PostDisplayWork(Display* display, int code, int width, int height) {
  // Both blocks are held by MemPtr until the post succeeds, so each early return frees whichever
  // was allocated.
  MemPtr<DeferredDisplayWork> work = MemAllocPtr<DeferredDisplayWork>(sizeof(DeferredDisplayWork), 1);
  MemPtr<CrossThreadRequest> request = MemAllocPtr<CrossThreadRequest>(sizeof(CrossThreadRequest), 1);
  if (!work || !request) return ERR_ADDSYSEVENT;
  *work = DeferredDisplayWork{display, code, width, height};
  *request = CrossThreadRequest{RunDeferredDisplayWork, work.get(), MemFree};
  if (PostEvent(nullptr, EVT_REQUEST, 0, 0, 0, reinterpret_cast<uintptr_t>(request.get())) != 1)
    return ERR_ADDSYSEVENT;
  // The queued request owns both now.
  work.release();
  // The script thread may already have run and freed both blocks at this point. Letting go of the
  // pointers does not touch the memory.
  request.release();
  return 0;
}

int HostPostEventCore(VmState* vm, int request, void* data) {
  // A custom type: the data pointer itself becomes the payload, and its release follows the rules
  // of that type.
  if (request > QZ_POSTEVENT_LASTBUILTIN)
    return Post(nullptr, request, 0, 0, 0, reinterpret_cast<uintptr_t>(data));
  if (request < QZ_POSTEVENT_QUIT || request > QZ_POSTEVENT_RAWKEY) return 0;
  switch (request) {
    case QZ_POSTEVENT_QUIT: RequestQuit(); return 0;
    case QZ_POSTEVENT_CALL: {
      auto* given = static_cast<PostCall*>(data);
      MemPtr<CrossThreadRequest> copy = MemAllocPtr<CrossThreadRequest>(sizeof(CrossThreadRequest), 1);
      if (!copy) return ERR_ADDSYSEVENT;
      // The plug-in's argument stays its own.
      *copy = CrossThreadRequest{given->function, given->argument, nullptr};
      const int err = Post(nullptr, EVT_REQUEST, 0, 0, 0, reinterpret_cast<uintptr_t>(copy.get()));
      if (err == 0) copy.release();  // the queued request owns it now
      return err;
    }
    // Nothing to queue; the wake-up itself is sent by HostPostEvent after each request.
    case QZ_POSTEVENT_WAKE: return 0;
    default: break;
  }
  // Another thread holds the list lock for the whole request, not only the
  // look-up: the script thread must not free the display while this one
  // still writes to it or posts work for it. The script thread, which alone
  // frees displays, takes none: it resizes and redraws here through the
  // display back end, whose own threads may post meanwhile.
  const DisplayEventService* displays = DisplayService();
  DisplayListLock lock(displays, !IsScriptThread());
  // Holds for all requests below: their data must begin with the display pointer, since it is read
  // before the kind of request is looked at.
  Display* d = *static_cast<Display**>(data);
  bool found = DisplayExists(displays, d);
  if (!found) {
    // A late key for a closed window is dropped without an error; the other requests report the
    // missing display.
    switch (request) {
      case QZ_POSTEVENT_KEY:
      case QZ_POSTEVENT_CHARACTER:
      case QZ_POSTEVENT_RAWKEY: return 0;
      default: return ERR_FINDDISPLAY;
    }
  }
  DisplayInput* in = displays->input(d);
  switch (request) {
    case QZ_POSTEVENT_POINTER: {
      auto* p = static_cast<PostPointer*>(data);
      int type = p->button == 1   ? EVT_LEFTMOUSE
                 : p->button == 2 ? EVT_RIGHTMOUSE
                 : p->button == 3 ? EVT_MIDMOUSE
                                  : 0;
      // Any button number outside 1 to 3 means plain motion. It only updates the stored position
      // and sets the flag, with no queued event, so many moves between two dispatches become one
      // callback.
      if (!type) {
        Shared(in->lastMouseX).store(p->x);
        Shared(in->lastMouseY).store(p->y);
        Shared(in->pointerMovedTime).store(GetTimeSeconds());
        Shared(in->pointerMoved).store(1);
        return 0;
      }
      int32_t& state = type == EVT_LEFTMOUSE    ? in->mouseLeft
                       : type == EVT_RIGHTMOUSE ? in->mouseRight
                                                : in->mouseMid;
      // The state is stored before the event is posted, so a script that polls the button in its
      // callback sees the matching value or a newer one.
      Shared(state).store(p->pressed ? 1 : 0);
      if (type == EVT_LEFTMOUSE && p->pressed && g_platform.leftMouseQuit.load()) RequestQuit();
      return Post(d, type, static_cast<uint32_t>(p->x), static_cast<uint32_t>(p->y), p->pressed ? 1 : 0);
    }
    case QZ_POSTEVENT_KEY: {
      auto* k = static_cast<PostKey*>(data);
      // Codes outside the table are not recorded as held, but their event is still posted.
      if (k->code >= 0 && k->code <= KEY_LAST_CODE) {
        Shared(in->keyState[k->code]).store(k->pressed ? 1 : 0);
      }
      int err = Post(d, EVT_KEY, k->pressed ? 1 : 0, 0, static_cast<uint32_t>(k->code));
      if (k->pressed) {
        bool control = (k->qualifiers & (MODLCONTROL | MODRCONTROL)) != 0;
        bool alt = (k->qualifiers & (MODLALT | MODRALT)) != 0;
        // The quit is requested on top of the key event posted above, not in its place.
        if (k->code == KEY_ESC && g_platform.escapeQuit.load()) RequestQuit();
        if ((k->code == 'c' || k->code == 'C') && control && g_platform.ctrlCQuit.load()) {
          RequestQuit();
        }
        // Alt+Return switches the mode if the display allows it. On the script thread it happens
        // here, followed by its event; another thread posts the work, and RunDeferredDisplayWork
        // then posts the event itself.
        if (k->code == KEY_RETURN && alt && displays->place(d).modeSwitch) {
          if (!IsScriptThread()) {
            if (int e = PostDisplayWork(d, QZ_POSTEVENT_KEY, 0, 0)) err = e;
          } else if (int e = displays->toggleFullScreen(vm, d)) {
            err = e;
          } else {
            err = Post(d, EVT_MODESWITCH, 0, 0, 0);
          }
        }
      }
      return err;
    }
    case QZ_POSTEVENT_CLOSE: return Post(d, EVT_CLOSEWINDOW, 0, 0, 0);
    case QZ_POSTEVENT_SIZE: {
      auto* s = static_cast<PostSize*>(data);
      // The resize comes before its event in both cases, done directly or queued ahead of it, so
      // the callback reads the new size from the display.
      if (IsScriptThread()) {
        if (int err = displays->resize(vm, d, s->width, s->height)) return err;
      } else if (int err = PostDisplayWork(d, QZ_POSTEVENT_SIZE, s->width, s->height)) {
        return err;
      }
      return Post(d, EVT_SIZEWINDOW, static_cast<uint32_t>(s->width), static_cast<uint32_t>(s->height), 0);
    }
    case QZ_POSTEVENT_MOVE: {
      auto* m = static_cast<PostMove*>(data);
      // The position is the script thread's word (read plainly all over the
      // display code): another thread hands the new one over, ahead of the
      // event, so the callback sees it.
      if (IsScriptThread()) {
        displays->setPosition(d, m->x, m->y);
      } else if (int err = PostDisplayWork(d, QZ_POSTEVENT_MOVE, m->x, m->y)) {
        return err;
      }
      return Post(d, EVT_MOVEWINDOW, static_cast<uint32_t>(m->x), static_cast<uint32_t>(m->y), 0);
    }
    case QZ_POSTEVENT_VISIBILITY: {
      auto* f = static_cast<PostFlag*>(data);
      // Visibility is set to 2 for hidden and 1 for shown. Showing also needs a redraw, which only
      // the script thread may do, so another thread queues it.
      if (!f->value) {
        displays->setVisibility(d, 2);
        return Post(d, EVT_HIDEWINDOW, 0, 0, 0);
      }
      displays->setVisibility(d, 1);
      int err = Post(d, EVT_SHOWWINDOW, 0, 0, 0);
      if (IsScriptThread()) {
        displays->redraw(vm, d);
      } else if (int e = PostDisplayWork(d, QZ_POSTEVENT_VISIBILITY, 0, 0)) {
        err = e;
      }
      return err;
    }
    case QZ_POSTEVENT_ACTIVE: {
      auto* f = static_cast<PostFlag*>(data);
      displays->setFocus(d, f->value != 0);
      return Post(d, f->value ? EVT_ACTIVEWINDOW : EVT_INACTIVEWINDOW, 0, 0, 0);
    }
    case QZ_POSTEVENT_CHARACTER: {
      auto* f = static_cast<PostFlag*>(data);
      // The character travels in the place of the key code, where ServeTargets picks it up to make
      // its text. The fixed 1 fills the pressed state.
      return Post(d, EVT_VANILLAKEY, 1, 0, static_cast<uint32_t>(f->value));
    }
    case QZ_POSTEVENT_DROP: {
      auto* p = static_cast<PostDrop*>(data);
      // The file list goes along as the payload and is released with MemFree once served or
      // dropped, so it has to be a MemAlloc block that the poster no longer uses.
      return Post(d, EVT_DROPFILE, static_cast<uint32_t>(p->x), static_cast<uint32_t>(p->y), 0, p->files);
    }
    case QZ_POSTEVENT_RAWKEY: {
      auto* k = static_cast<PostKey*>(data);
      if (k->code >= 0 && k->code <= KEY_LAST_CODE) {
        // Raw keys have the second half of the table: raw code 65 is stored at kKeyCodeCount + 65,
        // apart from the ordinary key 65.
        Shared(in->keyState[kKeyCodeCount + k->code]).store(k->pressed ? 1 : 0);
      }
      return Post(d, EVT_RAWKEY, k->pressed ? 1 : 0, 0, static_cast<uint32_t>(k->code));
    }
    default: return 0;
  }
}

}  // namespace

int HostPostEvent(VmState* vm, int request, void* data) {
  // Plug-in threads may still post while the library is being taken down; such posts are ignored
  // and count as successful.
  if (g_events.shuttingDown.load()) return 0;
  int err = HostPostEventCore(vm, request, data);
  // Wakes the loop whatever the result was. Motion and state changes queue no event, so a sleeping
  // wait would not notice them otherwise.
  WakeEventLoop();
  return err;
}

}  // namespace qz
