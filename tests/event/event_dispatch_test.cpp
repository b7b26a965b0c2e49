#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "event/buttons.h"
#include "event/event_loop.h"
#include "event/key_names.h"
#include "platform/linux/systime.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "support/fake_display_events.h"
#include "support/thread_blocked.h"

namespace qz {
namespace {

struct Call {
  std::string action;
  ObjectID id;
  std::string key;
  uint32_t modifiers;
  int kind;
};

std::vector<Call> g_calls;
std::function<int(DispatchRecord*)> g_onCall;
Display* g_display = nullptr;
std::vector<int> g_released;

int Recorder(VmState*, DispatchRecord* r, int, int) {
  g_calls.push_back({r->action, r->id, r->key, r->modifiers, r->kind});
  return g_onCall ? g_onCall(r) : 0;
}

Display* TestDisplays() { return g_display; }

// An injected monotonic clock.
std::atomic<uint32_t> g_fakeSeconds{0};
std::atomic<uint32_t> g_fakeMicros{0};
void FakeClock(SysTime* t) {
  t->seconds = g_fakeSeconds.load();
  t->micros = g_fakeMicros.load();
}

struct EventLoopTest : testing::Test {
  Display display{};
  // The display library's service, with `display` as the one display.
  test::FakeDisplayEvents displays;

  void SetUp() override {
    ASSERT_EQ(InitEventQueue(), 0);
    ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
    ASSERT_EQ(InitTimerSignals(), 0);
    InitEventCore();
    g_events.invoker = Recorder;
    g_events.release = [](VmState*, int ref) { g_released.push_back(ref); };
    displays.first = TestDisplays;
    g_events.onQuit = nullptr;
    for (HandlerSlot& s : display.input.handlers) s = HandlerSlot{-1, -1};
    g_display = &display;
    g_calls.clear();
    g_released.clear();
    g_onCall = nullptr;
  }
  void TearDown() override {
    FreeEventCore(nullptr);
    DeleteAllTimers();
    FreeEventQueue();
    g_display = nullptr;
    g_onCall = nullptr;
    g_events.invoker = nullptr;
    SetMonotonicClock(nullptr);
    g_fakeMicros = 0;
    ForgetLibraries();  // no test source stays registered
  }

  static ObjectID Id(int n) { return ObjectID{n, nullptr}; }

  // Marks the timer of an interval (or timeout) as fired, as the wake-up
  // message of its signal would.
  static void Fire(bool timeout, ObjectID id) {
    TimerNode* node = FindTimer(timeout ? TIMER_ONESHOT : TIMER_PERIODIC, id, nullptr);
    ASSERT_NE(node, nullptr);
    TimerNodeFired(node);
  }

  static DispatchRecord Step(bool wait = false, int* err = nullptr) {
    DispatchRecord r{};
    int e = RunDispatchStep(nullptr, wait, &r);
    if (err) *err = e;
    return r;
  }
};

// The same fixture for the cases that run another thread.
using EventLoopThreads = EventLoopTest;

TEST_F(EventLoopTest, OneCallbackPerCallInSourceOrder) {
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 11, -1, nullptr), 0);
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(2), 100000, 12, -1, nullptr), 0);
  display.input.handlers[DH_ONMOUSEDOWN] = HandlerSlot{21, -1};
  // The click is queued before the timers fire: the timers still come first.
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 5, 6, 1, 0), 1);
  Fire(false, Id(1));
  Fire(false, Id(2));

  EXPECT_TRUE(Step().ran);
  EXPECT_TRUE(Step().ran);
  DispatchRecord third = Step();
  EXPECT_TRUE(third.ran);
  EXPECT_FALSE(Step().ran);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].action, "Interval");
  EXPECT_EQ(g_calls[0].id, Id(1));
  EXPECT_EQ(g_calls[1].action, "Interval");
  EXPECT_EQ(g_calls[1].id, Id(2));
  EXPECT_EQ(g_calls[2].action, "OnMouseDown");
  EXPECT_EQ(third.x, 5);
  EXPECT_EQ(third.y, 6);
}

TEST_F(EventLoopTest, WaitInsideACallbackIsWrongUsage) {
  display.input.handlers[DH_CLOSEWINDOW] = HandlerSlot{7, -1};
  int inner = 0;
  g_onCall = [&](DispatchRecord*) {
    DispatchRecord r{};
    inner = RunDispatchStep(nullptr, true, &r);
    return 0;
  };
  ASSERT_EQ(PostEvent(&display, EVT_CLOSEWINDOW, 0, 0, 0, 0), 1);
  EXPECT_TRUE(Step().ran);
  EXPECT_EQ(inner, ERR_WRONGUSAGE);
}

TEST_F(EventLoopTest, QueuedQuitEndsTheWait) {
  ASSERT_EQ(PostEvent(nullptr, EVT_QUIT, 0, 0, 0, 0), 1);
  int err = 0;
  Step(true, &err);
  EXPECT_EQ(err, ERR_USERABORT);
}

TEST_F(EventLoopThreads, QuitPostedFromAnotherThreadEndsABlockedWait) {
  test::BlockingCall wait;
  bool blocked = false;
  std::thread poster([&] {
    blocked = wait.WaitUntilBlocked();
    HostPostEvent(nullptr, 0, nullptr);
  });
  int err = 0;
  wait.Enter();
  Step(true, &err);
  wait.Leave();
  poster.join();
  EXPECT_TRUE(blocked) << "the wait never blocked";
  EXPECT_EQ(err, ERR_USERABORT);
  EXPECT_TRUE(QuitRequested());
}

TEST_F(EventLoopTest, OldEventsAreDroppedByTheTenSecondCheck) {
  SetMonotonicClock(FakeClock);
  g_fakeSeconds = 1000;
  InitEventCore();  // takes the check's reference time from the fake clock
  g_events.invoker = Recorder;
  display.input.handlers[DH_CLOSEWINDOW] = HandlerSlot{7, -1};
  ASSERT_EQ(PostEvent(&display, EVT_CLOSEWINDOW, 0, 0, 0, 0), 1);
  g_fakeSeconds = 1005;  // too early for the check
  int err = 0;
  ProcessPendingEvents(nullptr, 2, &err);
  PeekedEvent e;
  EXPECT_EQ(PeekEvent(nullptr, 0, &e, 0), 1);
  g_fakeSeconds = 1061;  // 61 s old and the check is due
  ProcessPendingEvents(nullptr, 2, &err);
  EXPECT_EQ(PeekEvent(nullptr, 0, &e, 0), 0);
  EXPECT_FALSE(Step().ran);
}

TEST_F(EventLoopTest, KeyEventsCarryTheirText) {
  display.input.handlers[DH_ONKEYDOWN] = HandlerSlot{1, -1};
  display.input.handlers[DH_ONRAWKEYDOWN] = HandlerSlot{2, -1};
  display.input.qualifiers = MODLSHIFT | MODRCONTROL;
  struct Case {
    int type;
    int code;
    const char* action;
    const char* key;
  } cases[] = {
      {EVT_KEY, KEY_SPACE, "OnKeyDown", " "},
      {EVT_KEY, KEY_TAB, "OnKeyDown", "        "},
      {EVT_KEY, KEY_RETURN, "OnKeyDown", "\n"},
      {EVT_KEY, KEY_ESC, "OnKeyDown", "ESC"},
      {EVT_KEY, 'q', "OnKeyDown", "q"},
      {EVT_RAWKEY, KEY_TAB, "OnRawKeyDown", "TAB"},
      {EVT_RAWKEY, KEY_SPACE, "OnRawKeyDown", "SPACE"},
      {EVT_RAWKEY, 306, "OnRawKeyDown", "LSHIFT"},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    ASSERT_EQ(PostEvent(&display, c.type, 1, 0, static_cast<uint32_t>(c.code), 0), 1);
    EXPECT_TRUE(Step().ran);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].action, c.action);
    EXPECT_EQ(g_calls[0].key, c.key) << c.code;
    EXPECT_EQ(g_calls[0].kind, MSG_KEY);
    if (c.type == EVT_RAWKEY) {
      EXPECT_EQ(g_calls[0].modifiers, MODLSHIFT | MODRCONTROL);
    }
  }
  // A raw key that carries the qualifiers held as it happened reports those,
  // not the display's word when its callback runs.
  g_calls.clear();
  display.input.qualifiers = 0;
  ASSERT_EQ(PostEvent(&display, EVT_RAWKEY, 1, kRawKeyQualifiersKnown | MODLALT, KEY_RETURN, 0), 1);
  EXPECT_TRUE(Step().ran);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].modifiers, MODLALT);
  EXPECT_EQ(ParseKey("space"), KEY_SPACE);
  EXPECT_EQ(ParseKey("Q"), 'Q');
  EXPECT_EQ(ParseKey("nosuchkey"), -1);
}

// A typed character is never a key name: Ā (256) is not "UP", and the
// euro sign, Cyrillic and Greek letters carry themselves (in UTF-8, the
// program's text mode here).
TEST_F(EventLoopTest, TypedCharactersCarryThemselvesWhateverTheirCodePoint) {
  display.input.handlers[DH_VANILLAKEY] = HandlerSlot{1, -1};
  const struct {
    uint32_t code;
    const char* key;
  } cases[] = {
      {'a', "a"},          {0xE9, "\xC3\xA9"},  {0x100, "\xC4\x80"},      {0x139, "\xC4\xB9"},
      {0x430, "\xD0\xB0"}, {0x3B1, "\xCE\xB1"}, {0x20AC, "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    ASSERT_EQ(PostEvent(&display, EVT_VANILLAKEY, 0, 0, c.code, 0), 1);
    EXPECT_TRUE(Step().ran);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].action, "VanillaKey");
    EXPECT_EQ(g_calls[0].key, c.key) << c.code;
  }
}

TEST_F(EventLoopTest, CustomEventTypes) {
  EXPECT_EQ(RegisterCustomEventType("OnMouseDown", 0, nullptr, nullptr), 0);
  EXPECT_EQ(RegisterCustomEventType("RUNFINISHED", 0, nullptr, nullptr), 0);
  EXPECT_EQ(RegisterCustomEventType("OnPluginThing", 0, nullptr, nullptr), 30);
  EXPECT_EQ(RegisterCustomEventType("onpluginthing", 0, nullptr, nullptr), 0);
  EXPECT_EQ(RegisterCustomEventType("OnOther", 1, nullptr, nullptr), 31);
  FindCustomEventType(30)->function = 5;
  void* payload = std::malloc(8);
  ASSERT_EQ(HostPostEvent(nullptr, 30, payload), 0);
  EXPECT_TRUE(Step().ran);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].action, "OnPluginThing");
  EXPECT_EQ(g_calls[0].kind, MSG_CUSTOM);
  // The kind-0 type's payload stays the plug-in's.
  std::free(payload);
}

TEST_F(EventLoopTest, IntervalCallbackMayClearItselfAndItsNeighbour) {
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 11, 31, nullptr), 0);
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(2), 100000, 12, -1, nullptr), 0);
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(3), 100000, 13, -1, nullptr), 0);
  Fire(false, Id(1));
  Fire(false, Id(2));
  Fire(false, Id(3));
  g_onCall = [](DispatchRecord* r) {
    if (r->id == ObjectID{1, nullptr}) {
      EXPECT_EQ(RemoveIntervalTimer(nullptr, false, ObjectID{1, nullptr}), 0);
      EXPECT_EQ(RemoveIntervalTimer(nullptr, false, ObjectID{2, nullptr}), 0);
    }
    return 0;
  };
  EXPECT_TRUE(Step().ran);
  EXPECT_TRUE(Step().ran);
  EXPECT_FALSE(Step().ran);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].id, Id(1));
  EXPECT_EQ(g_calls[1].id, Id(3));
  EXPECT_EQ(FindIntervalTimer(false, Id(1)), nullptr);
  EXPECT_EQ(g_released, (std::vector<int>{11, 31, 12}));
}

TEST_F(EventLoopTest, IntervalAndTimeoutErrors) {
  EXPECT_EQ(AddIntervalTimer(nullptr, false, Id(1), 0, 1, -1, nullptr), ERR_WRONGUSAGE);
  EXPECT_EQ(AddIntervalTimer(nullptr, true, ObjectID{}, 0, 1, -1, nullptr), ERR_WRONGUSAGE);
  EXPECT_EQ(RemoveIntervalTimer(nullptr, false, Id(9)), ERR_FINDINTERVAL);
  EXPECT_EQ(RemoveIntervalTimer(nullptr, true, Id(9)), ERR_FINDTIMEOUT);
  int dummy;
  EXPECT_EQ(RemoveIntervalTimer(nullptr, false, ObjectID{0, &dummy}), ERR_FINDARRAY);
  EXPECT_EQ(ChangeIntervalPeriod(nullptr, Id(9), 10), ERR_FINDINTERVAL);
  // The same id twice leaves one interval.
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 1, -1, nullptr), 0);
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 2, -1, nullptr), 0);
  int count = 0;
  for (IntervalTimer* t = g_events.intervals; t; t = t->next) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(g_events.intervals->function, 2);
  // An automatic identifier is the record's own address.
  ObjectID made{};
  ASSERT_EQ(AddIntervalTimer(nullptr, true, ObjectID{}, 100000, 3, -1, &made), 0);
  EXPECT_EQ(made.pointer, FindIntervalTimer(true, made));
}

// Each expiry of an interval runs its callback once, expiries the dispatcher
// has not looked at yet count once, and a timeout runs once and is gone. The
// expiries are marked as their timer signals mark them, so the counts do not
// depend on how busy the machine is; the timers carry the periods asked for.
TEST_F(EventLoopTest, IntervalsRunOncePerExpiryAndTimeoutsOnce) {
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 1, -1, nullptr), 0);
  ASSERT_EQ(AddIntervalTimer(nullptr, true, Id(2), 200000, 2, -1, nullptr), 0);
  itimerspec interval{}, timeout{};
  ASSERT_EQ(timer_gettime(FindTimer(TIMER_PERIODIC, Id(1), nullptr)->timer, &interval), 0);
  ASSERT_EQ(timer_gettime(FindTimer(TIMER_ONESHOT, Id(2), nullptr)->timer, &timeout), 0);
  EXPECT_EQ(interval.it_interval.tv_sec, 100);
  EXPECT_EQ(timeout.it_interval.tv_sec, 0);  // one shot
  EXPECT_GT(timeout.it_value.tv_sec, 100);   // armed

  auto counts = [] {
    std::map<std::string, int> n;
    for (const Call& c : g_calls) ++n[c.action];
    return n;
  };
  for (int tick = 1; tick <= 20; ++tick) {
    Fire(false, Id(1));
    if (tick == 4) Fire(true, Id(2));
    while (Step().ran) {}
  }
  EXPECT_EQ(counts()["Interval"], 20);
  EXPECT_EQ(counts()["Timeout"], 1);
  EXPECT_EQ(FindIntervalTimer(true, Id(2)), nullptr);
  EXPECT_EQ(FindTimer(TIMER_ONESHOT, Id(2), nullptr), nullptr);

  Fire(false, Id(1));
  Fire(false, Id(1));
  while (Step().ran) {}
  EXPECT_EQ(counts()["Interval"], 21);
}

TEST_F(EventLoopThreads, IdleWaitUsesNoCpu) {
  test::BlockingCall wait;
  std::thread poster([&] {
    EXPECT_TRUE(wait.WaitUntilBlocked()) << "the wait never blocked";
    // The span the wait idles, blocked, and whose CPU time is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    HostPostEvent(nullptr, 0, nullptr);
  });
  rusage before, after;
  // Only this thread's time: the wait runs here, and the other thread's start
  // (costly under a sanitizer) is not the wait.
  getrusage(RUSAGE_THREAD, &before);
  int err = 0;
  wait.Enter();
  Step(true, &err);
  wait.Leave();
  getrusage(RUSAGE_THREAD, &after);
  poster.join();
  EXPECT_EQ(err, ERR_USERABORT);
  auto cpuUs = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
  };
  EXPECT_LT(cpuUs(after) - cpuUs(before), 40000) << "the wait spun";
}

int g_resizeCalls = 0;
bool g_resizeOnMain = false;

TEST_F(EventLoopThreads, ResizeFromAnotherThreadRunsOnTheScriptThread) {
  g_resizeCalls = 0;
  static pthread_t mainThread;
  mainThread = pthread_self();
  displays.resize = [](VmState*, Display* d, int w, int h) {
    ++g_resizeCalls;
    g_resizeOnMain = pthread_equal(pthread_self(), mainThread) != 0;
    d->width = w;
    d->height = h;
    return 0;
  };
  display.input.handlers[DH_SIZEWINDOW] = HandlerSlot{4, -1};
  std::thread other([this] {
    PostSize s{&display, 320, 200};
    EXPECT_EQ(HostPostEvent(nullptr, 6, &s), 0);
  });
  other.join();
  EXPECT_EQ(g_resizeCalls, 0) << "resized on the posting thread";
  DispatchRecord r = Step();
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(g_resizeCalls, 1);
  EXPECT_TRUE(g_resizeOnMain);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].action, "SizeWindow");
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 200);
}

TEST_F(EventLoopTest, HostPostEventInputCodes) {
  display.input.handlers[DH_ONRIGHTMOUSEUP] = HandlerSlot{3, -1};
  PostPointer p{&display, 7, 8, 2, 0};
  EXPECT_EQ(HostPostEvent(nullptr, 3, &p), 0);
  EXPECT_TRUE(Step().ran);
  EXPECT_EQ(g_calls.back().action, "OnRightMouseUp");
  Display stranger{};
  PostPointer lost{&stranger, 0, 0, 1, 1};
  EXPECT_EQ(HostPostEvent(nullptr, 3, &lost), ERR_FINDDISPLAY);
  PostKey key{&stranger, 'a', 1, 0};
  EXPECT_EQ(HostPostEvent(nullptr, 4, &key), 0);  // ignored
  PostKey raw{&display, 300, 1, 0};
  EXPECT_EQ(HostPostEvent(nullptr, 12, &raw), 0);
  EXPECT_EQ(display.input.keyState[kKeyCodeCount + 300], 1);
  PostPointer move{&display, 40, 50, 0, 0};
  EXPECT_EQ(HostPostEvent(nullptr, 3, &move), 0);
  EXPECT_EQ(display.input.pointerMoved, 1u);
  EXPECT_EQ(HostPostEvent(nullptr, 20, nullptr), 0);  // codes 13..29 do nothing
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(EventLoopTest, LineHookPassSeesPendingWork) {
  // Idle: the pass does nothing and reports nothing.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(EventLineHookPass(nullptr), 0);
  // A fired timer's message marks the timer for the dispatcher at once.
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 11, -1, nullptr), 0);
  TimerNode* node = FindTimer(TIMER_PERIODIC, Id(1), nullptr);
  PostWakeupMessage(WAKEUP_TIMER, node);
  EXPECT_EQ(EventLineHookPass(nullptr), 0);
  EXPECT_FALSE(WakeupPending());
  EXPECT_TRUE(Step().ran);
  // A quit request ends the script at the next line.
  HostPostEvent(nullptr, 0, nullptr);
  EXPECT_EQ(EventLineHookPass(nullptr), ERR_USERABORT);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(EventLoopTest, SetEventTimeoutShortensTheAgeOfDroppedEvents) {
  SetMonotonicClock(FakeClock);
  g_fakeSeconds = 2000;
  InitEventCore();  // takes the check's reference time from the fake clock
  g_events.invoker = Recorder;
  g_events.eventTimeoutMs = 50;
  display.input.handlers[DH_CLOSEWINDOW] = HandlerSlot{7, -1};
  g_fakeSeconds = 2010;
  ASSERT_EQ(PostEvent(&display, EVT_CLOSEWINDOW, 0, 0, 0, 0), 1);  // 120 ms old at the check
  g_fakeMicros = 100000;
  ASSERT_EQ(PostEvent(&display, EVT_CLOSEWINDOW, 0, 0, 0, 0), 1);  // 20 ms old: young
  g_fakeMicros = 120000;                                           // 10.12 s after the last check: it is due
  int err = 0;
  ProcessPendingEvents(nullptr, 2, &err);
  EXPECT_TRUE(Step().ran);
  EXPECT_FALSE(Step().ran);
  EXPECT_EQ(g_calls.size(), 1u);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

std::vector<DeferredEvent> g_deferred;
bool TakeDeferred(VmState*, DeferredEvent* out) {
  if (g_deferred.empty()) return false;
  *out = g_deferred.front();
  g_deferred.erase(g_deferred.begin());
  return true;
}
constexpr EventSource kDeferredSource{
    .name = "test deferred", .kind = EventSourceKind::kDeferred, .take = TakeDeferred};

// How often each owner's served step ran, and how many callbacks had run
// by then.
std::vector<std::pair<int, std::size_t>> g_served;
void CountServed(VmState*, void* owner) {
  g_served.emplace_back(static_cast<int>(reinterpret_cast<std::intptr_t>(owner)), g_calls.size());
}
void* Owner(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }

TEST_F(EventLoopTest, DeferredSoundRecordsOnlyForInstalledHandlers) {
  ASSERT_EQ(RegisterEventSource(&kDeferredSource), 0);
  g_served.clear();
  g_deferred = {DeferredEvent{5, ObjectID{1, nullptr}, 0.5, 2, nullptr, nullptr, -1, Owner(1), CountServed},
                DeferredEvent{7, ObjectID{2, nullptr}, 0, 0, nullptr, nullptr, -1, nullptr, nullptr},
                DeferredEvent{10, ObjectID{3, nullptr}, 0, 0, "ls", "", -1, Owner(3), CountServed}};
  // No handler installed: the queue is left alone.
  EXPECT_FALSE(Step().ran);
  EXPECT_EQ(g_deferred.size(), 3u);
  // Only RunFinished: the records before it are taken and dropped.
  g_events.handlers[LH_RUNFINISHED] = HandlerSlot{9, -1};
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 11, -1, nullptr), 0);
  Fire(false, Id(1));
  EXPECT_TRUE(Step().ran);  // timers come before the deferred queue
  EXPECT_TRUE(Step().ran);
  EXPECT_FALSE(Step().ran);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].action, "Interval");
  EXPECT_EQ(g_calls[1].action, "RunFinished");
  EXPECT_EQ(g_calls[1].kind, MSG_RUNFINISHED);
  EXPECT_TRUE(g_deferred.empty());
  // Each owner hears once that its record is done: the dropped one without
  // a callback, the served one after its callback ran.
  ASSERT_EQ(g_served.size(), 2u);
  EXPECT_EQ(g_served[0], std::make_pair(1, std::size_t{1}));
  EXPECT_EQ(g_served[1], std::make_pair(3, std::size_t{2}));
  UnregisterEventSource(&kDeferredSource);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

uintptr_t g_nextHandle = 0;
std::vector<uintptr_t> g_freedHandles;

TEST_F(EventLoopTest, TimerAdapterServesIntervalsAndTimeouts) {
  static TimerAdapter adapter{[](VmState*, uint32_t, int) -> uintptr_t { return g_nextHandle; },
                              [](uintptr_t handle) { g_freedHandles.push_back(handle); }};
  g_events.timerAdapter = &adapter;
  g_freedHandles.clear();
  g_nextHandle = 0;
  EXPECT_EQ(AddIntervalTimer(nullptr, false, Id(1), 10, 11, -1, nullptr), ERR_TIMER);
  EXPECT_EQ(g_events.intervals, nullptr);
  g_nextHandle = 0x100;
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 10, 11, -1, nullptr), 0);
  g_nextHandle = 0x200;
  ASSERT_EQ(AddIntervalTimer(nullptr, true, Id(2), 10, 12, -1, nullptr), 0);
  EXPECT_EQ(RunTimerAdapterCallback(nullptr, 0x100), 0);
  EXPECT_EQ(RunTimerAdapterCallback(nullptr, 0x200), 0);
  EXPECT_EQ(RunTimerAdapterCallback(nullptr, 0x300), 0);  // unknown: nothing
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].action, "Interval");
  EXPECT_EQ(g_calls[1].action, "Timeout");
  EXPECT_EQ(FindIntervalTimer(true, Id(2)), nullptr);  // a timeout runs once
  EXPECT_EQ(RemoveIntervalTimer(nullptr, false, Id(1)), 0);
  EXPECT_EQ(g_freedHandles, (std::vector<uintptr_t>{0x200, 0x100}));
  g_events.timerAdapter = nullptr;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

std::atomic<int> g_redraws{0};
std::atomic<int> g_toggles{0};
std::atomic<bool> g_offMain{false};
pthread_t g_scriptThread;

TEST_F(EventLoopThreads, RedrawAndFullScreenToggleFromAnotherThreadRunOnTheScriptThread) {
  g_scriptThread = pthread_self();
  g_redraws = 0;
  g_toggles = 0;
  g_offMain = false;
  displays.redraw = [](VmState*, Display*) {
    ++g_redraws;
    if (!pthread_equal(pthread_self(), g_scriptThread)) g_offMain = true;
  };
  displays.toggleFullScreen = [](VmState*, Display*) {
    ++g_toggles;
    if (!pthread_equal(pthread_self(), g_scriptThread)) g_offMain = true;
    return 0;
  };
  display.input.handlers[DH_SHOWWINDOW] = HandlerSlot{5, -1};
  display.input.handlers[DH_ONKEYDOWN] = HandlerSlot{6, -1};
  display.input.handlers[DH_MODESWITCH] = HandlerSlot{7, -1};
  std::thread other([this] {
    PostFlag shown{&display, 1};
    EXPECT_EQ(HostPostEvent(nullptr, 8, &shown), 0);
    PostKey altReturn{&display, KEY_RETURN, 1, MODLALT};
    EXPECT_EQ(HostPostEvent(nullptr, 4, &altReturn), 0);
  });
  other.join();
  EXPECT_EQ(g_redraws.load(), 0);
  EXPECT_EQ(g_toggles.load(), 0);
  while (Step().ran) {}
  EXPECT_EQ(g_redraws.load(), 1);
  EXPECT_EQ(g_toggles.load(), 1);
  EXPECT_FALSE(g_offMain.load());
  EXPECT_EQ(display.visibility, 1u);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].action, "ShowWindow");
  EXPECT_EQ(g_calls[1].action, "OnKeyDown");
  EXPECT_EQ(g_calls[2].action, "ModeSwitch");
}

// On the script thread the switch runs at once; its error is the post's, and
// no switch event follows a failed switch. The display library fills both
// slots (a missing one left plug-ins' shown windows undrawn and their
// Alt+Return without effect).
TEST_F(EventLoopTest, FullScreenToggleOnTheScriptThreadReportsTheSwitchAndItsError) {
  EXPECT_NE(kDisplayEventService.redraw, nullptr);
  EXPECT_NE(kDisplayEventService.toggleFullScreen, nullptr);
  display.input.handlers[DH_MODESWITCH] = HandlerSlot{7, -1};
  static int result = 0;
  displays.toggleFullScreen = [](VmState*, Display*) { return result; };
  PostKey altReturn{&display, KEY_RETURN, 1, MODLALT};
  result = ERR_FULLSCREEN;
  EXPECT_EQ(HostPostEvent(nullptr, 4, &altReturn), ERR_FULLSCREEN);
  result = 0;
  EXPECT_EQ(HostPostEvent(nullptr, 4, &altReturn), 0);
  while (Step().ran) {}
  std::vector<std::string> actions;
  for (const auto& c : g_calls) actions.push_back(c.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"ModeSwitch"}));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

int g_requestRuns = 0;
int CountRequest(VmState*, void* argument) {
  ++g_requestRuns;
  return *static_cast<int*>(argument);
}

TEST_F(EventLoopThreads, CrossThreadCallsRunOnTheScriptThreadAndEndTheWaitWithTheirError) {
  g_requestRuns = 0;
  static int ok = 0, fail = ERR_MEM;
  std::thread other([] {
    PostCall first{CountRequest, &ok};
    PostCall second{CountRequest, &fail};
    EXPECT_EQ(HostPostEvent(nullptr, 1, &first), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 1, &second), 0);
  });
  other.join();
  int err = 0;
  Step(true, &err);
  EXPECT_EQ(err, ERR_MEM);
  EXPECT_EQ(g_requestRuns, 2);
}

TEST_F(EventLoopThreads, UnrunDisplayWorkIsFreedWithTheQueue) {
  // Posted from another thread and never dispatched: freeing the queue
  // releases the request and its work record (LeakSanitizer checks).
  std::thread other([this] {
    PostSize s{&display, 10, 10};
    EXPECT_EQ(HostPostEvent(nullptr, 6, &s), 0);
  });
  other.join();
  PeekedEvent e;
  EXPECT_EQ(PeekEvent(nullptr, 0, &e, 0), 1);
  EXPECT_EQ(e.type, EVT_REQUEST);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(EventLoopTest, SetTimerAdapterRefusals) {
  static TimerAdapter a{[](VmState*, uint32_t, int) -> uintptr_t { return 1; }, [](uintptr_t) {}};
  static TimerAdapter b = a;
  EXPECT_EQ(SetTimerAdapter(&a, 0x1000, 0, 5, true), ERR_OLDAPPLET);
  EXPECT_EQ(SetTimerAdapter(&a, 0x20, 0, 7, true), ERR_WRONGUSAGE);
  EXPECT_EQ(SetTimerAdapter(&a, 0x1000, 0, 7, false), ERR_SETADAPTER);
  EXPECT_EQ(SetTimerAdapter(&a, 0x1000, 1, 7, true), 0);
  EXPECT_EQ(SetTimerAdapter(&b, 0x1000, 0, 7, true), ERR_SETADAPTER);  // a is exclusive
  EXPECT_EQ(g_events.timerAdapter, &a);
  g_events.timerAdapterExclusive = false;
  EXPECT_EQ(SetTimerAdapter(&b, 0x1000, 0, 7, true), 0);
  EXPECT_EQ(g_events.timerAdapter, &b);
  g_events.timerAdapter = nullptr;
  g_events.timerAdapterExclusive = false;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(EventLoopTest, OnePointerMoveGivesOneOnMouseMovePerDisplay) {
  Display second{};
  for (HandlerSlot& s : second.input.handlers) s = HandlerSlot{-1, -1};
  display.head.next = &second.head;
  display.input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{1, -1};
  second.input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{2, -1};
  display.input.pointerMoved = 1;
  second.input.pointerMoved = 1;
  EXPECT_TRUE(Step().ran);
  EXPECT_TRUE(Step().ran);
  EXPECT_FALSE(Step().ran);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].action, "OnMouseMove");
  EXPECT_EQ(display.input.pointerMoved, 0u);
  EXPECT_EQ(second.input.pointerMoved, 0u);
  display.head.next = nullptr;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

std::vector<int> g_adapterTurns;
int g_adapterAnswer = 0;

int g_watchCalls = 0;
int g_watchAnswer = 0;
int CountWatch() {
  ++g_watchCalls;
  return g_watchAnswer;
}

TEST_F(EventLoopTest, ReadersOfPointerReportsAskForThemAsTheyAreInstalled) {
  displays.watchPointer = CountWatch;
  g_watchCalls = g_watchAnswer = 0;
  // Of the display handlers only OnMouseMove reads them.
  display.input.handlers[DH_ONMOUSEDOWN] = HandlerSlot{21, -1};
  EXPECT_EQ(DisplayHandlersChanged(nullptr, &display, false, false), 0);
  EXPECT_EQ(g_watchCalls, 0);
  display.input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{22, -1};
  EXPECT_EQ(DisplayHandlersChanged(nullptr, &display, false, false), 0);
  EXPECT_EQ(g_watchCalls, 1);
  // Of a button's callbacks only the hover ones.
  BGPicButton* list = nullptr;
  ButtonHost host{};
  host.list = &list;
  auto spec = [](int id, int callback) {
    ButtonSpec s{};
    s.id = ObjectID{id, nullptr};
    s.width = s.height = 10;
    for (int32_t& c : s.callbacks) c = -1;
    s.callbacks[callback] = 30 + id;
    s.userdata = -1;
    return s;
  };
  ObjectID made{};
  ASSERT_EQ(AddButton(nullptr, host, spec(1, BC_ONMOUSEDOWN), &made), 0);
  EXPECT_EQ(g_watchCalls, 1);
  ASSERT_EQ(AddButton(nullptr, host, spec(2, BC_ONMOUSEOVER), &made), 0);
  ASSERT_EQ(AddButton(nullptr, host, spec(3, BC_ONMOUSEOUT), &made), 0);
  EXPECT_EQ(g_watchCalls, 3);
  // A label area has its "over" label.
  ASSERT_EQ(CreateLabelButton(LabelButton{5, 0, 0, 9, 9}), 0);
  EXPECT_EQ(g_watchCalls, 4);

  // When the reports cannot be had, the button and the area are refused
  // and nothing changes; the handler is installed and the error returned.
  g_watchAnswer = ERR_THREAD;
  EXPECT_EQ(AddButton(nullptr, host, spec(2, BC_ONMOUSEOUT), &made), ERR_THREAD);
  ASSERT_NE(FindButton(list, ObjectID{2, nullptr}), nullptr);
  EXPECT_EQ(FindButton(list, ObjectID{2, nullptr})->callbacks[BC_ONMOUSEOVER], 32);
  EXPECT_EQ(CreateLabelButton(LabelButton{6, 0, 0, 9, 9}), ERR_THREAD);
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) EXPECT_NE(rec->id, 6);
  EXPECT_EQ(DisplayHandlersChanged(nullptr, &display, false, false), ERR_THREAD);
  EXPECT_EQ(g_watchCalls, 7);

  FreeButtons(nullptr, &list);
  ClearLabelEvents();
}

TEST_F(EventLoopTest, DisplayAdapterDrivesTheTurns) {
  g_adapterTurns.clear();
  g_adapterAnswer = 0;
  displays.adapterTurn = [](VmState*, int flags) {
    g_adapterTurns.push_back(flags);
    // The adapter feeds a close event on its third turn.
    if (g_adapterTurns.size() == 3) PostEvent(g_display, EVT_CLOSEWINDOW, 0, 0, 0, 0);
    return g_adapterAnswer;
  };
  display.input.handlers[DH_CLOSEWINDOW] = HandlerSlot{7, -1};
  int err = 0;
  DispatchRecord r = Step(true, &err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(r.ran);
  // CheckEvent/WaitEvent first turn with flag 4, then the blocking part 8.
  EXPECT_EQ(g_adapterTurns, (std::vector<int>{4, 8, 8}));
  // The adapter's user abort becomes the program's quit.
  g_adapterAnswer = ERR_USERABORT;
  Step(true, &err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(QuitRequested());
  g_adapterAnswer = ERR_MEM;
  Step(false, &err);
  EXPECT_EQ(err, ERR_MEM);
  // A plug-in that suspends event checks makes the step return at once.
  g_events.suspendEventChecks = true;
  g_adapterTurns.clear();
  Step(true, &err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(g_adapterTurns.empty());
  g_events.suspendEventChecks = false;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Stand-in sources of another library: each hands out the events queued
// for it and counts its polls and the handlers it was told are installed.
struct StandInSource {
  std::vector<SourceEvent> queued;
  int polls = 0;
  uint32_t installed = 0;
};
StandInSource g_first, g_polled;
std::vector<std::string> g_running;

bool FindQueued(StandInSource& in, uint32_t installed, SourceEvent* out) {
  ++in.polls;
  in.installed = installed;
  if (in.queued.empty()) return false;
  *out = in.queued.front();
  in.queued.erase(in.queued.begin());
  return true;
}

constexpr SourceHandler kFirstHandlers[] = {{LH_ONAREXX, MSG_CUSTOM, "OnArexx"}};
constexpr SourceHandler kPolledHandlers[] = {{LH_ONUSERMESSAGE, MSG_USERMESSAGE, "OnUserMessage"},
                                             {LH_RUNFINISHED, MSG_RUNFINISHED, "StandInFinished"}};
constexpr EventSource kFirstSource{
    .name = "stand-in first",
    .kind = EventSourceKind::kFirst,
    .handlers = kFirstHandlers,
    .find = [](VmState*, uint32_t installed,
               SourceEvent* out) { return FindQueued(g_first, installed, out); },
    .running = [](bool on) { g_running.push_back(on ? "on" : "off"); }};
constexpr EventSource kPolledSource{.name = "stand-in polled",
                                    .kind = EventSourceKind::kAfterPointer,
                                    .handlers = kPolledHandlers,
                                    .find = [](VmState*, uint32_t installed, SourceEvent* out) {
                                      return FindQueued(g_polled, installed, out);
                                    }};

SourceEvent Event(int32_t handler, int n) {
  SourceEvent e{};
  e.handler = handler;
  e.id = ObjectID{n, nullptr};
  e.Put(n * 100);
  return e;
}

struct EventSourceTest : EventLoopTest {
  void SetUp() override {
    EventLoopTest::SetUp();
    g_first = StandInSource{};
    g_polled = StandInSource{};
    g_running.clear();
    ASSERT_EQ(RegisterEventSource(&kFirstSource), 0);
    ASSERT_EQ(RegisterEventSource(&kPolledSource), 0);
  }
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const Call& c : g_calls) out.push_back(c.action);
    return out;
  }
};

TEST_F(EventSourceTest, FirstSourcesArePolledEveryPassTheOthersOnlyForTheirInstalledHandlers) {
  EXPECT_FALSE(Step().ran);
  EXPECT_EQ(g_first.polls, 1);
  EXPECT_EQ(g_first.installed, 0u);
  EXPECT_EQ(g_polled.polls, 0);  // none of its handlers is installed
  // A handler another source fires does not make this one polled.
  g_events.handlers[LH_ONAREXX] = HandlerSlot{3, -1};
  EXPECT_FALSE(Step().ran);
  EXPECT_EQ(g_first.installed, 1u << LH_ONAREXX);
  EXPECT_EQ(g_polled.polls, 0);
  // With one of its handlers installed it is told which of its own are.
  g_events.handlers[LH_RUNFINISHED] = HandlerSlot{4, -1};
  EXPECT_FALSE(Step().ran);
  EXPECT_EQ(g_polled.polls, 1);
  EXPECT_EQ(g_polled.installed, 1u << LH_RUNFINISHED);
}

TEST_F(EventSourceTest, SourcesKeepTheirPlaceInTheDispatchOrder) {
  g_events.handlers[LH_ONAREXX] = HandlerSlot{3, -1};
  g_events.handlers[LH_ONUSERMESSAGE] = HandlerSlot{5, 6};
  display.input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{7, -1};
  display.input.handlers[DH_ONMOUSEDOWN] = HandlerSlot{8, -1};
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 5, 6, 1, 0), 1);
  display.input.pointerMoved = 1;
  g_polled.queued = {Event(LH_ONUSERMESSAGE, 2)};
  ASSERT_EQ(AddIntervalTimer(nullptr, false, Id(1), 100000, 11, -1, nullptr), 0);
  Fire(false, Id(1));
  g_first.queued = {Event(LH_ONAREXX, 1)};
  DispatchRecord first = Step();
  EXPECT_EQ(first.source, &kFirstSource);
  EXPECT_EQ(first.event.Get<int>(), 100);  // the payload reaches the record
  DispatchRecord timer = Step();
  EXPECT_EQ(timer.source, nullptr);
  Step();
  DispatchRecord polled = Step();
  EXPECT_EQ(polled.kind, MSG_USERMESSAGE);
  EXPECT_EQ(polled.function, 5);
  EXPECT_EQ(polled.userdata, 6);
  EXPECT_EQ(polled.id, Id(2));
  Step();
  EXPECT_FALSE(Step().ran);
  EXPECT_EQ(Actions(),
            (std::vector<std::string>{"OnArexx", "Interval", "OnMouseMove", "OnUserMessage", "OnMouseDown"}));
}

TEST_F(EventSourceTest, EventsForHandlersNotInstalledOrNotTheSourcesArePassedOver) {
  g_events.handlers[LH_ONUSERMESSAGE] = HandlerSlot{5, -1};
  // A first source's event without its handler, then events the polled one
  // does not list or whose handler is not installed, then one it may fire.
  g_first.queued = {Event(LH_ONAREXX, 1)};
  g_polled.queued = {Event(LH_ONCONNECT, 2), Event(LH_RUNFINISHED, 3), Event(LH_ONUSERMESSAGE, 4)};
  EXPECT_FALSE(Step().ran);
  EXPECT_TRUE(g_first.queued.empty());
  EXPECT_EQ(g_polled.queued.size(), 2u);
  EXPECT_FALSE(Step().ran);
  EXPECT_TRUE(Step().ran);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].id, Id(4));
  EXPECT_TRUE(g_running.empty());  // only its handler's runs are told
}

TEST_F(EventSourceTest, TheSourceHearsAroundItsHandlerAndTheHandlersErrorComesBack) {
  g_events.handlers[LH_ONAREXX] = HandlerSlot{3, -1};
  g_first.queued = {Event(LH_ONAREXX, 1)};
  std::vector<std::string> seenInside;
  g_onCall = [&](DispatchRecord*) {
    seenInside = g_running;
    return ERR_WRONGUSAGE;
  };
  int err = 0;
  DispatchRecord r = Step(false, &err);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(err, ERR_WRONGUSAGE);
  EXPECT_EQ(seenInside, (std::vector<std::string>{"on"}));
  EXPECT_EQ(g_running, (std::vector<std::string>{"on", "off"}));
  // Run at once: the same handler, told the same way; nothing for a handler
  // that is not installed.
  g_onCall = nullptr;
  EXPECT_EQ(RunSourceEvent(nullptr, kFirstSource, Event(LH_ONAREXX, 9)), 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].action, "OnArexx");
  EXPECT_EQ(g_calls[1].id, Id(9));
  g_events.handlers[LH_ONAREXX] = HandlerSlot{-1, -1};
  EXPECT_EQ(RunSourceEvent(nullptr, kFirstSource, Event(LH_ONAREXX, 10)), 0);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_running.size(), 4u);
}

}  // namespace
}  // namespace qz
