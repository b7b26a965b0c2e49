// Stopwatch timers on the monotonic clock, and the event-pumping waits.
#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "display/display.h"
#include "libs/system/system.h"
#include "libs/system/system_state.h"
#include "platform/linux/systime.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

// While the timer runs, its total is accumulated plus the clock minus start. While it is paused,
// accumulated alone is the total.
struct StopwatchTimer {
  ObjectHeader header;  // type TIMER; data holds the object data list
  SysTime start;        // monotonic clock when last started or resumed
  SysTime accumulated;  // time run before that
  bool paused;
};

namespace {

SysTime Now() {
  SysTime now;
  GetMonotonicTime(&now);
  return now;
}

// Zero, negative and NaN input give zero, since the test is written to fail for NaN. The cap of
// 4e12 ms is 4e9 seconds, which still fits 32 bits. A fraction is dropped: 2345.9 becomes 2
// seconds and 345000 microseconds.
SysTime FromMs(double ms) {
  if (!(ms > 0)) return {0, 0};
  if (ms > 4e12) ms = 4e12;
  auto whole = static_cast<std::uint64_t>(ms);
  return {static_cast<std::uint32_t>(whole / 1000), static_cast<std::uint32_t>(whole % 1000 * 1000)};
}

double Elapsed(const StopwatchTimer* timer) {
  SysTime t = timer->accumulated;
  if (!timer->paused) {
    SysTime now = Now();
    // The clock is added before start is taken off, so the intermediate value does not drop below
    // zero.
    AddTime(&t, &now);
    SubTime(&t, &timer->start);
  }
  return static_cast<double>(t.seconds) * 1000 + t.micros / 1000;
}

void Restart(StopwatchTimer* timer, double ms) {
  timer->paused = false;
  timer->accumulated = FromMs(ms);
  timer->start = Now();
}

void Release(VmState* state, StopwatchTimer* timer) {
  FreeObjectData(state, &timer->header.data);
  MemFree(timer);
}

}  // namespace

ObjectHeader** StopwatchListHead() { return &SystemLib().timers; }

int FindStopwatch(ObjectID id, StopwatchTimer** out) {
  *out = reinterpret_cast<StopwatchTimer*>(FindInObjectList(SystemLib().timers, id));
  return *out ? 0 : ObjectNotFound(id, ERR_FINDTIMER);
}

// Starting an existing timer restarts it from zero and clears a pause. An empty id skips the
// lookup, so it makes a new timer each time.
int StartStopwatch(ObjectID id, ObjectID* made) {
  StopwatchTimer* timer = nullptr;
  if (id.number != 0 || id.pointer != nullptr) FindStopwatch(id, &timer);
  if (timer == nullptr) {
    MemPtr<StopwatchTimer> made = MemAllocPtr<StopwatchTimer>(sizeof(StopwatchTimer), 1);
    if (!made) return ERR_MEM;
    timer = made.release();
    timer->header.type = OBJ_TIMER;
    timer->header.idNumber = id.number;
    // A timer without a number is identified by its own address.
    timer->header.idPointer = id.number == 0 ? timer : nullptr;
    AppendToObjectList(&SystemLib().timers, &timer->header);
  }
  Restart(timer, 0);
  *made = ObjectIdOf(&timer->header);
  return 0;
}

int StopStopwatch(VmState* state, ObjectID id) {
  StopwatchTimer* timer = nullptr;
  if (int code = FindStopwatch(id, &timer)) return code;
  // Unlinking comes first because Release frees the memory that holds the list link.
  UnlinkFromObjectList(&SystemLib().timers, &timer->header);
  Release(state, timer);
  return 0;
}

int StopwatchElapsed(ObjectID id, double* ms) {
  StopwatchTimer* timer = nullptr;
  if (int code = FindStopwatch(id, &timer)) return code;
  *ms = Elapsed(timer);
  return 0;
}

int PauseStopwatch(ObjectID id) {
  StopwatchTimer* timer = nullptr;
  if (int code = FindStopwatch(id, &timer)) return code;
  // A second pause must not reach the sums below: start is zero by then, so the whole clock value
  // would be added.
  if (timer->paused) return 0;
  SysTime now = Now();
  SubTime(&now, &timer->start);
  AddTime(&timer->accumulated, &now);
  timer->paused = true;
  timer->start = {0, 0};
  return 0;
}

int ResumeStopwatch(ObjectID id) {
  StopwatchTimer* timer = nullptr;
  if (int code = FindStopwatch(id, &timer)) return code;
  if (!timer->paused) return 0;
  timer->paused = false;
  timer->start = Now();
  return 0;
}

int ResetStopwatch(ObjectID id, double ms) {
  StopwatchTimer* timer = nullptr;
  if (int code = FindStopwatch(id, &timer)) return code;
  Restart(timer, ms);
  return 0;
}

int WaitStopwatch(VmState* state, ObjectID id, int ms, bool reset) {
  StopwatchTimer* timer = nullptr;
  if (int code = FindStopwatch(id, &timer)) return code;
  // A paused timer makes no progress, so the wait for its total has no meaningful length.
  if (timer->paused) return ERR_WRONGUSAGE;
  double elapsed = Elapsed(timer);
  // With 300 ms elapsed and ms at 1000, the sleep lasts 700. A timer already past ms does not
  // sleep.
  if (elapsed < ms) {
    // The sleep runs event callbacks, which may stop the timer: look it up
    // again afterwards.
    if (int code = PlatformSleep(state, static_cast<std::int32_t>(ms - elapsed))) return code;
    if (int code = FindStopwatch(id, &timer)) return code;
  }
  if (reset) Restart(timer, 0);
  return 0;
}

void FreeAllStopwatches(VmState* state) {
  ObjectHeader*& timers = SystemLib().timers;
  while (timers != nullptr) {
    auto* timer = reinterpret_cast<StopwatchTimer*>(timers);
    // The head moves on before the node is freed, since next lies inside it.
    timers = timer->header.next;
    Release(state, timer);
  }
}

// Units are seconds for 0, milliseconds for 1 and steps of 20 ms for 2, so 50 of unit 2 wait 1000
// ms. A wrong unit is an error even when n is below 1.
int WaitUnits(VmState* state, int n, int unit) {
  std::int64_t ms;
  switch (unit) {
    case 0: ms = std::int64_t{n} * 1000; break;
    case 1: ms = n; break;
    case 2: ms = std::int64_t{n} * 20; break;
    default: return ERR_WRONGUSAGE;
  }
  if (n < 1) return 0;
  if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
  return PlatformSleep(state, static_cast<std::int32_t>(ms));
}

}  // namespace qz
