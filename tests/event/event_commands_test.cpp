/*
 * Runs the event commands by name inside a real engine and checks their effect on one fake
 * display, on the event queue and on the shared g_events state. The base fixture builds the
 * runtime and makes its display the first and current one. Tests install native callbacks, post
 * events or set pointer fields, then let checkevent or RunDispatchStep serve them; the callbacks
 * leave what they saw in globals for the test to compare. Derived fixtures add an event source and
 * a picture that holds buttons. Handlers and buttons are tied to the engine, so they are released
 * before the runtime is torn down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "event/event_wait.h"
#include "event/key_names.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/platform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_events.h"
#include "support/test_runtime.h"
#include "support/thread_blocked.h"

namespace qz {
namespace {

// Set by SetUp to the fixture's display and cleared by TearDown, because TestDisplay is a plain
// function with no access to the fixture.
Display* g_testDisplay = nullptr;
Display* TestDisplay() { return g_testDisplay; }

// What the native callbacks saw.
std::string g_seenAction;
std::string g_seenKey;
// -1 stands for a message without a "modifiers" field.
double g_seenModifiers = -1;
// Keeps the code of the nested dispatch step, since the callback itself returns normally and its
// caller would not see it.
int g_innerWait = 0;

// Reads a field of the message table, which a callback finds at index 1. A value without text
// gives "". The text is copied before the pop, and the stack is left as it was, so calls can
// follow one another.
std::string FieldString(VmState* vm, const char* key) {
  VmPushString(vm, key);
  VmGetTable(vm, 1);
  const char* s = VmToString(vm, -1);
  std::string out = s ? s : "";
  VmSetTop(vm, -2);
  return out;
}

int KeyCallback(VmState* vm) {
  g_seenAction = FieldString(vm, "action");
  g_seenKey = FieldString(vm, "key");
  VmPushString(vm, "modifiers");
  VmGetTable(vm, 1);
  g_seenModifiers = VmType(vm, -1) == VM_TNIL ? -1 : VmToNumber(vm, -1);
  VmSetTop(vm, -2);
  // The single result is what checkevent later counts as nresults 1.
  VmPushNumber(vm, 42);
  return 1;
}

int NestedWaitCallback(VmState* vm) {
  DispatchRecord r{};
  // Asks for a waiting step while a callback is running. The dispatcher has to refuse this and
  // return, or the test would hang.
  g_innerWait = RunDispatchStep(vm, true, &r);
  return 0;
}

struct EventCommandsTest : testing::Test {
  test::TestRuntime runtime;
  VmState* vm = nullptr;
  Display display{};
  // The display library's service, with `display` as the one display.
  test::FakeDisplayEvents displays;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_NO_FATAL_FAILURE(runtime.StartEvents());
    ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary}), 0);
    vm = runtime.vm;
    // -1 marks an empty slot. The zeros of display{} would not do, because 0 and above count as
    // references, both in the tests and in TearDown, which would then release references nobody
    // took.
    for (HandlerSlot& s : display.input.handlers) s = HandlerSlot{-1, -1};
    display.head.type = OBJ_DISPLAY;
    display.head.idNumber = 4;
    g_testDisplay = &display;
    displays.first = TestDisplay;
    displays.current = TestDisplay;
    g_seenAction.clear();
    g_seenKey.clear();
  }
  void TearDown() override {
    // The references live in the engine's registry, so they have to be given back while vm is
    // still valid.
    for (HandlerSlot& s : display.input.handlers) {
      if (s.function >= 0) VmUnref(vm, VM_REGISTRYINDEX, s.function);
      if (s.userdata >= 0) VmUnref(vm, VM_REGISTRYINDEX, s.userdata);
    }
    runtime.TearDown();
    vm = nullptr;
    g_testDisplay = nullptr;
  }

  // Calls the registered command `name` with the values pushed by `push`;
  // returns the error code and leaves the results on the stack.
  template <typename Push>
  int Call(const char* name, Push push) {
    // An empty stack puts the results of this call at index 1 upwards. It also discards what an
    // earlier Call left, so a test must read its results before the next one.
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(VmType(vm, -1), VM_TFUNCTION) << name;
    // Counts the function itself, so the difference after push is the number of arguments: five
    // pushed values make the top 6, and 6 - 1 = 5.
    int before = VmGetTop(vm);
    push();
    return VmPCall(vm, VmGetTop(vm) - before, VM_MULTRET, 0);
  }
  int Call(const char* name) {
    return Call(name, [] {});
  }

  void PushHandlers(std::initializer_list<std::pair<const char*, VmCFunction>> rows) {
    VmNewTable(vm);
    for (auto& [key, fn] : rows) {
      VmPushString(vm, key);
      if (fn) {
        VmPushCClosure(vm, fn, 0);
      } else {
        // A null function stands for the number 0, which tells installeventhandler to remove that
        // handler.
        VmPushNumber(vm, 0);
      }
      VmSetTable(vm, -3);
    }
  }

  // Unlike FieldString this reads the table on top of the stack, where a command leaves its
  // result, and keeps it there for the next field.
  std::string ResultField(const char* key) {
    VmPushString(vm, key);
    VmGetTable(vm, -2);
    const char* s = VmToString(vm, -1);
    std::string out = s ? s : "";
    VmSetTop(vm, -2);
    return out;
  }
};
// The same fixture for the cases that run another thread.
using EventCommandsThreads = EventCommandsTest;

TEST_F(EventCommandsTest, KeyCallbackGetsItsMessageAndCheckEventReportsIt) {
  ASSERT_EQ(Call("installeventhandler",
                 [&] {
                   PushHandlers({{"onkeydown", KeyCallback}, {"onrawkeydown", KeyCallback}});
                 }),
            0);
  ASSERT_EQ(PostEvent(&display, EVT_KEY, 1, 0, KEY_SPACE, 0), 1);
  ASSERT_EQ(Call("checkevent"), 0);
  ASSERT_EQ(VmGetTop(vm), 1);
  EXPECT_EQ(ResultField("action"), "OnKeyDown");
  EXPECT_EQ(ResultField("triggered"), "1");
  EXPECT_EQ(ResultField("nresults"), "1");
  EXPECT_EQ(ResultField("id"), "4");  // the display's identifier
  EXPECT_EQ(g_seenKey, " ");
  // No qualifier was set on the display, and the message then carries no modifiers field.
  EXPECT_EQ(g_seenModifiers, -1);

  display.input.qualifiers = MODLALT;
  ASSERT_EQ(PostEvent(&display, EVT_RAWKEY, 1, 0, KEY_TAB, 0), 1);
  ASSERT_EQ(Call("checkevent"), 0);
  EXPECT_EQ(g_seenAction, "OnRawKeyDown");
  EXPECT_EQ(g_seenKey, "TAB");
  EXPECT_EQ(g_seenModifiers, MODLALT);

  // Nothing left: triggered 0 and an empty action.
  ASSERT_EQ(Call("checkevent"), 0);
  EXPECT_EQ(ResultField("triggered"), "0");
  EXPECT_EQ(ResultField("action"), "");
}

TEST_F(EventCommandsTest, InstallEventHandlerMergesAndClears) {
  ASSERT_EQ(Call("installeventhandler",
                 [&] {
                   PushHandlers({{"onkeydown", KeyCallback}, {"onmousedown", KeyCallback}});
                 }),
            0);
  EXPECT_GE(display.input.handlers[DH_ONKEYDOWN].function, 0);
  EXPECT_GE(display.input.handlers[DH_ONMOUSEDOWN].function, 0);
  // A table changes only the handlers it names: onkeydown goes back to -1 while onmousedown, left
  // out, keeps its reference.
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"onkeydown", nullptr}}); }), 0);
  EXPECT_EQ(display.input.handlers[DH_ONKEYDOWN].function, -1);
  EXPECT_GE(display.input.handlers[DH_ONMOUSEDOWN].function, 0);
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"closewindow", KeyCallback}}); }), 0);
  // Closing the window has a flag on the display besides its handler, and installing the handler
  // must raise it.
  EXPECT_EQ(display.input.closeHandled, 1u);
}

TEST_F(EventCommandsTest, IntervalCommands) {
  // A period of 0 is refused. The call below differs only in its period and succeeds.
  EXPECT_EQ(Call("setinterval",
                 [&] {
                   VmPushNil(vm);
                   VmPushCClosure(vm, KeyCallback, 0);
                   VmPushNumber(vm, 0);
                 }),
            ERR_WRONGUSAGE);
  ASSERT_EQ(Call("setinterval",
                 [&] {
                   VmPushNil(vm);
                   VmPushCClosure(vm, KeyCallback, 0);
                   VmPushNumber(vm, 100000);
                 }),
            0);
  ASSERT_EQ(VmGetTop(vm), 1);
  ASSERT_EQ(VmType(vm, 1), VM_TLIGHTUSERDATA);
  void* id = VmToUserdata(vm, 1);
  EXPECT_EQ(Call("clearinterval", [&] { VmPushLightUserdata(vm, id); }), 0);
  // The id was valid once and is now gone, so the second call must notice that and not touch the
  // freed timer. A light userdata id fails with ERR_FINDARRAY, while an unknown number gives
  // ERR_FINDINTERVAL in the next test.
  EXPECT_EQ(Call("clearinterval", [&] { VmPushLightUserdata(vm, id); }), ERR_FINDARRAY);
  EXPECT_EQ(Call("cleartimeout", [&] { VmPushNumber(vm, 3); }), ERR_FINDTIMEOUT);
}

// The message of a missing interval or timeout names the number asked for.
TEST_F(EventCommandsTest, MissingTimerMessagesNameTheNumber) {
  struct Case {
    const char* command;
    int id;
    int period;  // a second argument, 0 none
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"cleartimeout", 3, 0, ERR_FINDTIMEOUT, "Could not find timeout 3!"},
      {"clearinterval", 7, 0, ERR_FINDINTERVAL, "Could not find interval 7!"},
      {"changeinterval", 12, 10, ERR_FINDINTERVAL, "Could not find interval 12!"},
  };
  for (const Case& c : cases) {
    // 1 is none of the ids used (3, 7 and 12), so a command that did not record its own number
    // would show up in the text.
    SetErrorArgIndex(1);
    EXPECT_EQ(Call(c.command,
                   [&] {
                     VmPushNumber(vm, c.id);
                     if (c.period) VmPushNumber(vm, c.period);
                   }),
              c.code)
        << c.command;
    char text[128];
    EXPECT_STREQ(GetErrorText(c.code, text, sizeof text), c.text) << c.command;
  }
}

TEST_F(EventCommandsTest, WaitEventInsideACallbackAndCheckEventsResults) {
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"closewindow", NestedWaitCallback}}); }), 0);
  ASSERT_EQ(PostEvent(&display, EVT_CLOSEWINDOW, 0, 0, 0, 0), 1);
  // Two events are queued so that checkevents has to go on after the first one, although the
  // callback for it tried a nested wait.
  ASSERT_EQ(PostEvent(&display, EVT_CLOSEWINDOW, 0, 0, 0, 0), 1);
  ASSERT_EQ(Call("checkevents"), 0);
  EXPECT_EQ(VmGetTop(vm), 0);  // CheckEvents returns no values
  EXPECT_EQ(g_innerWait, ERR_WRONGUSAGE);
  PeekedEvent e;
  EXPECT_EQ(PeekEvent(vm, 0, &e, 0), 0);  // both served
}

TEST_F(EventCommandsTest, IsKeyDownAndUnknownKeys) {
  display.input.keyState['Q'] = 1;
  ASSERT_EQ(Call("iskeydown", [&] { VmPushString(vm, "Q"); }), 0);
  EXPECT_TRUE(VmToBoolean(vm, 1));
  // "ANY" is true because Q is still held. The names that follow show that lower case is accepted
  // and that an unknown name is an error, not a key that is up.
  ASSERT_EQ(Call("iskeydown", [&] { VmPushString(vm, "ANY"); }), 0);
  EXPECT_TRUE(VmToBoolean(vm, 1));
  ASSERT_EQ(Call("iskeydown", [&] { VmPushString(vm, "space"); }), 0);
  EXPECT_FALSE(VmToBoolean(vm, 1));
  EXPECT_EQ(Call("iskeydown", [&] { VmPushString(vm, "nosuchkey"); }), ERR_WRONGUSAGE);
}

// A flag argument as a script writes it: 0 and False (the number 0, or a
// boolean false from a command) off, 1 and True on; nil off too.
struct FlagValue {
  const char* name;
  void (*push)(VmState*);
  bool on;
};
const FlagValue kFlagValues[] = {
    {"0", [](VmState* vm) { VmPushNumber(vm, 0); }, false},
    {"1", [](VmState* vm) { VmPushNumber(vm, 1); }, true},
    {"boolean false", [](VmState* vm) { VmPushBoolean(vm, 0); }, false},
    {"boolean true", [](VmState* vm) { VmPushBoolean(vm, 1); }, true},
    {"nil", [](VmState* vm) { VmPushNil(vm); }, false},
    {"2", [](VmState* vm) { VmPushNumber(vm, 2); }, true},
};

TEST_F(EventCommandsTest, QuitSwitchesReadZeroAsOff) {
  // The platform's attribute of each switch.
  const std::pair<const char*, int> switches[] = {{"ctrlcquit", 8}, {"leftmousequit", 9}, {"escapequit", 10}};
  for (const auto& [command, attribute] : switches) {
    for (const FlagValue& v : kFlagValues) {
      // Presets the opposite of the expected state, so a command that changes nothing fails the
      // check.
      SetPlatformAttribute(nullptr, attribute, v.on ? 0 : 1);
      ASSERT_EQ(Call(command, [&] { v.push(vm); }), 0) << command << " " << v.name;
      EXPECT_EQ(QueryPlatformAttribute(nullptr, attribute), v.on ? 1 : 0) << command << " " << v.name;
    }
    // Leaving the argument out is an error, although an explicit nil is accepted as off.
    EXPECT_EQ(Call(command), ERR_MISSINGPARAMTR) << command;
  }
  // The attributes belong to the platform and not to the fixture, so they would carry over into
  // later tests: the first switch is left on, the other two off.
  SetPlatformAttribute(nullptr, 8, 1);
  SetPlatformAttribute(nullptr, 9, 0);
  SetPlatformAttribute(nullptr, 10, 0);
}

TEST_F(EventCommandsTest, IsKeyDownReadsTheRawArrayOnlyWhenAskedTo) {
  // The A key held: "a" in the translated array, "A" in the raw one.
  display.input.keyState['a'] = 1;
  // keyState holds two arrays back to back: translated codes first, raw codes from kKeyCodeCount
  // on.
  display.input.keyState[kKeyCodeCount + 'A'] = 1;
  // A null raw leaves out the second argument, which must act like a flag that is off.
  auto down = [&](const char* key, const FlagValue* raw) {
    EXPECT_EQ(Call("iskeydown",
                   [&] {
                     VmPushString(vm, key);
                     if (raw != nullptr) raw->push(vm);
                   }),
              0);
    return VmToBoolean(vm, 1) != 0;
  };
  EXPECT_TRUE(down("a", nullptr));
  EXPECT_FALSE(down("A", nullptr));
  // One key name is down in just one of the arrays, so the two results are opposites for every
  // flag value and show which array was read.
  for (const FlagValue& v : kFlagValues) {
    EXPECT_EQ(down("a", &v), !v.on) << v.name;
    EXPECT_EQ(down("A", &v), v.on) << v.name;
  }
}

}  // namespace
}  // namespace qz

#include <thread>
#include <vector>

namespace qz {
namespace {

std::vector<std::string> g_triedLabels;
bool g_labelExists = false;

// Takes the place of the script's label jump: it records each label the dispatcher asks for and
// answers with g_labelExists.
bool TryLabel(VmState*, const char* label) {
  g_triedLabels.push_back(label);
  return g_labelExists;
}

TEST_F(EventCommandsTest, LegacyButtonLabels) {
  auto push5 = [&](int a, int b, int c, int d) {
    // Captures the coordinates by value because this inner function runs after push5 has returned
    // and its parameters are gone.
    return [=, this] {
      VmPushNumber(vm, 5);
      VmPushNumber(vm, a);
      VmPushNumber(vm, b);
      VmPushNumber(vm, c);
      VmPushNumber(vm, d);
    };
  };
  ASSERT_EQ(Call("createbutton", push5(10, 10, 20, 20)), 0);
  g_events.jumpToLabel = TryLabel;
  g_triedLabels.clear();
  PeekedEvent e;

  // No such label in the script: the click is consumed without a jump.
  g_labelExists = false;
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 15, 15, 1, 0), 1);
  DispatchRecord r{};
  EXPECT_EQ(RunDispatchStep(vm, false, &r), 0);
  EXPECT_EQ(g_triedLabels, std::vector<std::string>{"ONBUTTONCLICK5"});
  EXPECT_EQ(PeekEvent(vm, 0, &e, 0), 0);

  // With the label the dispatcher asks for the jump and frees the click.
  g_labelExists = true;
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 12, 19, 1, 0), 1);
  r = DispatchRecord{};
  // -1 is the dispatcher's request for a jump and not an error code; a step that is simply done
  // returns 0.
  EXPECT_EQ(RunDispatchStep(vm, false, &r), -1);
  EXPECT_EQ(PeekEvent(vm, 0, &e, 0), 0);

  // Outside the moved area nothing is tried.
  ASSERT_EQ(Call("modifybutton", push5(100, 100, 120, 120)), 0);
  g_triedLabels.clear();
  // (15, 15) was inside the old area 10..20 and is outside 100..120, so a button that kept its old
  // place would try a label.
  ASSERT_EQ(PostEvent(&display, EVT_RIGHTMOUSE, 15, 15, 1, 0), 1);
  r = DispatchRecord{};
  EXPECT_EQ(RunDispatchStep(vm, false, &r), 0);
  EXPECT_TRUE(g_triedLabels.empty());

  // "All" mode: one label for every button, the id through GetEventCode.
  ASSERT_EQ(Call("enableevent", [&] { VmPushNumber(vm, 11); }), 0);
  g_triedLabels.clear();
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 110, 110, 1, 0), 1);
  r = DispatchRecord{};
  EXPECT_EQ(RunDispatchStep(vm, false, &r), -1);
  EXPECT_EQ(g_triedLabels, std::vector<std::string>{"ONBUTTONCLICKALL"});
  ASSERT_EQ(Call("geteventcode"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 5);

  ASSERT_EQ(Call("removebutton", [&] { VmPushNumber(vm, 5); }), 0);
  // With the last button gone the legacy state itself is released, not just emptied.
  EXPECT_EQ(g_events.legacy, nullptr);
}

TEST_F(EventCommandsThreads, WhileMouseOnEndsWhenThePointerLeaves) {
  ASSERT_EQ(Call("createbutton",
                 [&] {
                   for (int v : {7, 0, 0, 50, 50}) VmPushNumber(vm, v);
                 }),
            0);
  g_events.jumpToLabel = TryLabel;
  g_labelExists = true;
  g_triedLabels.clear();
  display.input.lastMouseX = 10;
  display.input.lastMouseY = 10;
  // Pointer movement is not posted as an event. The position and this flag are set directly, and
  // the next step finds the pointer over the button.
  display.input.pointerMoved = 1;
  DispatchRecord r{};
  EXPECT_EQ(RunDispatchStep(vm, false, &r), -1);
  EXPECT_EQ(g_triedLabels, std::vector<std::string>{"ONBUTTONOVER7"});
  g_labelExists = false;
  // The pointer leaves once WhileMouseOn waits for it.
  test::BlockingCall whileOn;
  // Has to be started before whilemouseon is called, because that call blocks this thread until
  // the pointer is gone.
  std::thread leaver([&] {
    EXPECT_TRUE(whileOn.WaitUntilBlocked()) << "WhileMouseOn never waited";
    // The new position, 80 against an area that ends at 50, is stored before the wake-up. The
    // other way round the loop could look at the old position and go back to sleep. The access is
    // atomic because the waiting thread reads the same field.
    std::atomic_ref<int32_t>(display.input.lastMouseX).store(80);
    WakeEventLoop();
  });
  whileOn.Enter();
  EXPECT_EQ(Call("whilemouseon"), 0);
  whileOn.Leave();
  leaver.join();
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A stand-in for another library's source that nothing wakes the loop for:
// it fires "OnUserMessage" and "OnArexx", and adds a field of its payload
// to the message, or fails with the error of its payload.
struct StandInPayload {
  int32_t value;
  int32_t error;
};
// The source's functions are lambdas without captures, so their queue has to be a global. Events
// leave it from the front.
std::vector<SourceEvent> g_standInEvents;
constexpr SourceHandler kStandInHandlers[] = {{LH_ONUSERMESSAGE, MSG_USERMESSAGE, "OnUserMessage"},
                                              {LH_ONAREXX, MSG_CUSTOM, "OnArexx"}};
constexpr EventSource kTickingSource{.name = "stand-in",
                                     .kind = EventSourceKind::kAfterPointer,
                                     .handlers = kStandInHandlers,
                                     .find =
                                         [](VmState*, uint32_t, SourceEvent* out) {
                                           if (g_standInEvents.empty()) return false;
                                           *out = g_standInEvents.front();
                                           // The event is taken off before push runs. If push
                                           // fails it is not offered again, and the next look
                                           // finds the event behind it.
                                           g_standInEvents.erase(g_standInEvents.begin());
                                           return true;
                                         },
                                     .push =
                                         [](VmState* vm, const SourceEvent& event) {
                                           const auto payload = event.Get<StandInPayload>();
                                           // The error is checked before any field is set, so a
                                           // failing event adds nothing to the message.
                                           if (payload.error) return payload.error;
                                           SetTableFieldInt(vm, "value", payload.value);
                                           return 0;
                                         },
                                     .ticks = true};

std::vector<std::string> g_messages;
int MessageCallback(VmState* vm) {
  // An event with value 7 and userdata "ud" is noted as "OnUserMessage 7 ud".
  g_messages.push_back(FieldString(vm, "action") + " " + FieldString(vm, "value") + " " +
                       FieldString(vm, "userdata"));
  return 0;
}

struct EventSourceCommandsTest : EventCommandsTest {
  void SetUp() override {
    EventCommandsTest::SetUp();
    // Registered once the base fixture has started the events, and unregistered in TearDown before
    // that fixture takes them down.
    ASSERT_EQ(RegisterEventSource(&kTickingSource), 0);
    g_standInEvents.clear();
    g_messages.clear();
  }
  void TearDown() override {
    UnregisterEventSource(&kTickingSource);
    EventCommandsTest::TearDown();
  }
  static SourceEvent Event(int32_t handler, StandInPayload payload) {
    SourceEvent e{};
    e.handler = handler;
    e.Put(payload);
    return e;
  }
};

TEST_F(EventSourceCommandsTest, ASourceThatTicksKeepsTheTickerWhileOneOfItsHandlersIsInstalled) {
  ASSERT_EQ(Call("installeventhandler",
                 [&] {
                   PushHandlers({{"onusermessage", KeyCallback}, {"onarexx", KeyCallback}});
                 }),
            0);
  // The ticker is an entry in the ordinary list of intervals, recognised by having no script
  // function (-1). It exists only while somebody holds it.
  IntervalTimer* ticker = g_events.intervals;
  ASSERT_NE(ticker, nullptr);
  EXPECT_EQ(ticker->function, -1);
  EXPECT_EQ(ticker->ms, 20u);
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"onarexx", nullptr}}); }), 0);
  EXPECT_EQ(g_events.intervals, ticker);  // one of its handlers is left
  // Another client of the ticker shares the one interval.
  int otherClient = 0;
  ASSERT_EQ(AcquireTicker(vm, &otherClient), 0);
  EXPECT_EQ(g_events.intervals, ticker);
  // A second client adds no second interval; the list still has this one entry.
  EXPECT_EQ(ticker->next, nullptr);
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"onusermessage", nullptr}}); }), 0);
  EXPECT_EQ(g_events.intervals, ticker);  // the other client still holds it
  EXPECT_EQ(ReleaseTicker(vm, &otherClient), 0);
  EXPECT_EQ(g_events.intervals, nullptr);
  // A handler of no ticking source makes no ticker.
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"onsampleend", KeyCallback}}); }), 0);
  EXPECT_EQ(g_events.intervals, nullptr);
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"onsampleend", nullptr}}); }), 0);
}

TEST_F(EventSourceCommandsTest, TheSourceAddsItsFieldsOrHandsBackTheErrorOfItsPush) {
  ASSERT_EQ(Call("installeventhandler",
                 [&] {
                   PushHandlers({{"onusermessage", MessageCallback}});
                   VmPushString(vm, "ud");
                 }),
            0);
  // The middle event carries an error, so its push fails between two that succeed.
  g_standInEvents = {Event(LH_ONUSERMESSAGE, {7, 0}), Event(LH_ONUSERMESSAGE, {8, ERR_MEM}),
                     Event(LH_ONUSERMESSAGE, {9, 0})};
  VmSetTop(vm, 0);
  const std::vector<int> want = {0, ERR_MEM, 0};
  for (int expected : want) {
    DispatchRecord r{};
    EXPECT_EQ(RunDispatchStep(vm, false, &r), expected);
    // A failed push still counts as a step that did something, so a loop that runs until nothing
    // is left would go on past it.
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(VmGetTop(vm), 0);  // a failed push leaves nothing behind
  }
  // The failed push ran no callback; the one behind it still comes.
  EXPECT_EQ(g_messages, (std::vector<std::string>{"OnUserMessage 7 ud", "OnUserMessage 9 ud"}));
  // Removing the handler lets go of the source's ticker before TearDown unregisters the source.
  ASSERT_EQ(Call("installeventhandler", [&] { PushHandlers({{"onusermessage", nullptr}}); }), 0);
}

}  // namespace
}  // namespace qz

#include "event/buttons.h"

namespace qz {
namespace {

BGPicButton* g_buttons = nullptr;
// Turned off by a test to act as a display that has no picture to put buttons on.
bool g_havePicture = false;
// Only its address is used; dumpbuttons prints it.
int g_picture = 0;

// Hands out the address of g_buttons, so the commands change the test's own list. The picture is
// number 3 and 640 x 480; false means there is no picture.
bool TestButtonHost(Display*, ButtonHost* out) {
  if (!g_havePicture) return false;
  *out = ButtonHost{&g_buttons, ObjectID{3, nullptr}, &g_picture, 640, 480};
  return true;
}

std::vector<std::string> g_buttonActions;
int ButtonCallback(VmState* vm) {
  g_buttonActions.push_back(FieldString(vm, "action") + " " + FieldString(vm, "id") + " " +
                            FieldString(vm, "width") + "x" + FieldString(vm, "height"));
  return 0;
}

struct ButtonsTest : EventCommandsTest {
  void SetUp() override {
    EventCommandsTest::SetUp();
    displays.buttonHost = TestButtonHost;
    g_havePicture = true;
    g_buttons = nullptr;
    g_buttonActions.clear();
  }
  void TearDown() override {
    // The buttons' callbacks belong to the engine, so the list is freed while vm still exists.
    FreeButtons(vm, &g_buttons);
    EventCommandsTest::TearDown();
  }
  // The defaults cover pixels 10 to 29 in both directions. The callback table goes last, after the
  // four area values.
  int Make(int id, std::initializer_list<std::pair<const char*, VmCFunction>> callbacks, int x = 10,
           int y = 10, int w = 20, int h = 20) {
    return Call("makebutton", [&] {
      VmPushNumber(vm, id);
      VmPushNumber(vm, SIMPLEBUTTON);
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmPushNumber(vm, w);
      VmPushNumber(vm, h);
      PushHandlers(callbacks);
    });
  }
  void DispatchAll() {
    for (;;) {
      // A fresh record for each step, as ran decides whether to go on. Results are dropped after
      // every step so they do not pile up, and any code but 0 ends the helper at once.
      DispatchRecord r{};
      ASSERT_EQ(RunDispatchStep(vm, false, &r), 0);
      VmSetTop(vm, 0);
      if (!r.ran) break;
    }
  }
};

TEST_F(ButtonsTest, MakeButtonRefusals) {
  g_havePicture = false;
  EXPECT_EQ(Make(1, {{"onmousedown", ButtonCallback}}), ERR_BGPICBUTTON);
  g_havePicture = true;
  EXPECT_EQ(Make(1, {}), ERR_WRONGUSAGE);
  EXPECT_EQ(Make(1, {{"onmousedown", ButtonCallback}}, 0, 0, 0, 5), ERR_WRONGUSAGE);
  // Without the layers library no layer can be named.
  EXPECT_EQ(Call("makebutton",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushNumber(vm, LAYERBUTTON);
                   VmPushNumber(vm, 1);
                   VmPushNumber(vm, 10);
                   VmPushNumber(vm, 10);
                   PushHandlers({{"onmousedown", ButtonCallback}});
                 }),
            ERR_LAYERRANGE);
  // None of the refused calls may leave a half-made button in the list.
  EXPECT_EQ(g_buttons, nullptr);
  // Differs from the 9 asked for, so the number in the message must come from the command.
  SetErrorArgIndex(1);
  EXPECT_EQ(Call("deletebutton", [&] { VmPushNumber(vm, 9); }), ERR_FINDBUTTON);
  char text[128];
  EXPECT_STREQ(GetErrorText(ERR_FINDBUTTON, text, sizeof text), "Could not find button 9!");
}

TEST_F(ButtonsTest, PressReleaseAndHover) {
  ASSERT_EQ(Make(1, {{"onmousedown", ButtonCallback},
                     {"onmouseup", ButtonCallback},
                     {"onmouseover", ButtonCallback},
                     {"onmouseout", ButtonCallback}}),
            0);
  // Lies at 100..104, far from button 1, and has no hover callbacks, so it adds nothing to the
  // list of actions until it is clicked.
  ASSERT_EQ(Make(2, {{"onmousedown", ButtonCallback}}, 100, 100, 5, 5), 0);
  // Press on button 1, release far away: the release still goes to it.
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 15, 15, 1, 0), 1);
  // (300, 300) is over neither button. The dispatcher has to remember which button took the press
  // in order to deliver this release.
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 300, 300, 0, 0), 1);
  DispatchAll();
  // Hover in, then out.
  display.input.lastMouseX = 12;
  display.input.lastMouseY = 12;
  display.input.pointerMoved = 1;
  DispatchAll();
  // Moving x alone is enough: 200 is outside 10..29, so onmouseout is due.
  display.input.lastMouseX = 200;
  display.input.pointerMoved = 1;
  DispatchAll();
  EXPECT_EQ(g_buttonActions, (std::vector<std::string>{"onmousedown 1 20x20", "onmouseup 1 20x20",
                                                       "onmouseover 1 20x20", "onmouseout 1 20x20"}));
  // A disabled button is not hit.
  ASSERT_EQ(Call("disablebutton", [&] { VmPushNumber(vm, 2); }), 0);
  g_buttonActions.clear();
  ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, 101, 101, 1, 0), 1);
  DispatchAll();
  EXPECT_TRUE(g_buttonActions.empty());
}

// The position constants place a button in its 640 x 480 picture as the
// drawing commands place an object of the button's size; a click there
// reaches it.
TEST_F(ButtonsTest, SpecialPositionsAreResolvedAgainstThePicture) {
  // An offset may be added to a constant. With a 20 x 10 button kCenter gives (640 - 20) / 2 = 310
  // and (480 - 10) / 2 = 235, and kRight - 10 gives 640 - 20 - 10 = 610. Small negative values
  // such as -5 are plain coordinates.
  constexpr int kCenter = -100000, kLeft = -90000, kRight = -80000, kTop = -70000, kBottom = -60000;
  const struct {
    int x, y;
    int x1, y1;
  } cases[] = {
      {kCenter, kCenter, 310, 235},         {kRight, kBottom, 620, 470}, {kLeft, kTop, 0, 0},
      {kRight - 10, kBottom + 5, 610, 475}, {kCenter + 7, 30, 317, 30},  {-5, -7, -5, -7},
  };
  for (const auto& c : cases) {
    FreeButtons(vm, &g_buttons);
    g_buttonActions.clear();
    ASSERT_EQ(Make(5, {{"onmousedown", ButtonCallback}}, c.x, c.y, 20, 10), 0);
    ASSERT_NE(g_buttons, nullptr);
    EXPECT_EQ(g_buttons->x1, c.x1) << c.x;
    EXPECT_EQ(g_buttons->y1, c.y1) << c.y;
    // Corners are inclusive: a width of 20 starting at 310 ends at 329.
    EXPECT_EQ(g_buttons->x2, c.x1 + 19);
    EXPECT_EQ(g_buttons->y2, c.y1 + 9);
    // Clicks the last column of the top row, which an exclusive right edge would miss. The casts
    // let a negative y of -7 travel through the unsigned field, and the hit test has to read it
    // back as signed.
    ASSERT_EQ(PostEvent(&display, EVT_LEFTMOUSE, static_cast<uint32_t>(c.x1 + 19),
                        static_cast<uint32_t>(c.y1), 1, 0),
              1);
    DispatchAll();
    EXPECT_EQ(g_buttonActions, std::vector<std::string>{"onmousedown 5 20x10"}) << c.x;
  }
  // A button whose far corner lies beyond 32 bits keeps its corners in order.
  ASSERT_EQ(Make(6, {{"onmousedown", ButtonCallback}}, 2147483000, 0, 5000, 10), 0);
  // 2147483000 + 5000 - 1 does not fit in an int, so the corner is held at the largest one. Button
  // 5 is still in the list, so this also relies on a new button going to its head.
  EXPECT_EQ(g_buttons->x2, 2147483647);
}

TEST_F(ButtonsTest, DumpAndDelete) {
  ASSERT_EQ(Make(1, {{"onmousedown", ButtonCallback}}), 0);
  ASSERT_EQ(Make(1, {{"onmouseup", ButtonCallback}}, 1, 2, 3, 4), 0);  // replaces id 1
  testing::internal::CaptureStdout();
  ASSERT_EQ(Call("dumpbuttons"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  char expected[256];
  // Built at run time because the picture's address differs between runs. The second Make replaced
  // the first, so one button is left, with x2 = 1 + 3 - 1 = 3 and y2 = 2 + 4 - 1 = 5.
  snprintf(expected, sizeof expected,
           "BUTTON SYSTEM INFO - BGPIC: 3 (%p)\nsizeof(qzBGPicButton): 100\nButtons: 1\n"
           "(1) Type: 0 - X1: 1 - Y1: 2 - X2: 3 - Y2: 5\n",
           static_cast<void*>(&g_picture));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Call("deletebutton", [&] { VmPushNumber(vm, 1); }), 0);
  EXPECT_EQ(g_buttons, nullptr);
}

}  // namespace
}  // namespace qz

#include "platform/optlibs/joystick.h"

namespace qz {
namespace {

TEST_F(EventCommandsTest, JoysticksWithoutDevices) {
  // Devices opened earlier are closed first and the paths then point nowhere, so a joystick
  // plugged into the test machine cannot change the count.
  JoystickCloseAll();
  SetJoystickDeviceTemplates("/nonexistent/js%d", "/nonexistent/js%d");
  ASSERT_EQ(Call("countjoysticks"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  EXPECT_EQ(Call("joydir", [&] { VmPushNumber(vm, 0); }), ERR_NOJOYATPORT);
  EXPECT_EQ(Call("joyfire", [&] { VmPushNumber(vm, 0); }), ERR_NOJOYATPORT);
  JoystickCloseAll();
  // Takes the paths back so that they do not outlive this test.
  SetJoystickDeviceTemplates(nullptr, nullptr);
}

}  // namespace
}  // namespace qz
