// Scripts that use the event library, run by the interpreter.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "qz_asm.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/chunk_source.h"
#include "support/test_runtime.h"
#include "support/fake_display_events.h"
#include "support/thread_blocked.h"

namespace qz {
namespace {

struct EventScriptTest : testing::Test {
  test::TestRuntime runtime;
  VmState* vm = nullptr;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_NO_FATAL_FAILURE(runtime.StartEvents());
    ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary}), 0);
    vm = runtime.vm;
  }
  void TearDown() override {
    runtime.TearDown();
    vm = nullptr;
  }
  int Run(const std::string& text) {
    std::vector<std::uint8_t> chunk;
    std::string error;
    EXPECT_TRUE(tools::Assemble(text, &chunk, &error)) << error;
    if (int rc = test::LoadChunk(vm, chunk, "=events")) return rc;
    return VmPCall(vm, 0, VM_MULTRET, 0);
  }
};
// The same fixture for the cases that run another thread.
using EventScriptThreads = EventScriptTest;

// count = 0; SetInterval(Nil, function() count = count + 1 end, 10)
// for i = 1, 5 do WaitEvent() end; return count
const char* const kIntervalScript = R"(
.function
.registers 6
.const "count"
.const 0
.const "setinterval"
.const 10
.const "waitevent"
.const 1
.const 5
.function
.params 1
.registers 3
.const "count"
.const 1
  GETGLOBAL 1 k0
  ADD 1 1 k1
  SETGLOBAL 1 k0
  RETURN 0 1 0
.end
  LOADK 0 k1
  SETGLOBAL 0 k0
  GETGLOBAL 0 k2
  LOADNIL 1 1 0
  CLOSURE 2 0
  LOADK 3 k3
  CALL 0 4 1
  LOADK 0 k5
  LOADK 1 k6
  LOADK 2 k5
  SUB 0 0 2
  JMP test
body:
  GETGLOBAL 3 k4
  CALL 3 1 1
test:
  FORLOOP 0 body
  GETGLOBAL 0 k0
  RETURN 0 2 0
.end)";

TEST_F(EventScriptTest, WaitEventRunsIntervalCallbacksOfTheScript) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(kIntervalScript), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(VmToNumber(vm, -1), 5);
  // Five passes of a 10 ms interval take no less than four of its periods.
  EXPECT_GE(took, std::chrono::milliseconds(40));
  // The interval still runs, and its timer counts the period in milliseconds.
  ASSERT_NE(g_events.intervals, nullptr);
  TimerNode* timer = FindTimer(TIMER_PERIODIC, g_events.intervals->id, nullptr);
  ASSERT_NE(timer, nullptr);
  itimerspec period{};
  ASSERT_EQ(timer_gettime(timer->timer, &period), 0);
  EXPECT_EQ(period.it_interval.tv_sec, 0);
  EXPECT_EQ(period.it_interval.tv_nsec, 10000000);
}

TEST_F(EventScriptThreads, IdleWaitEventLoopUsesNoCpuAndQuitEndsIt) {
  test::BlockingCall script;
  script.Enter();
  std::thread quitter([&] {
    EXPECT_TRUE(script.WaitUntilBlocked()) << "the script never waited";
    // The span the loop idles, blocked, and whose CPU time is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    HostPostEvent(nullptr, 0, nullptr);
  });
  rusage before, after;
  // Only this thread's time: the wait runs here, and the other thread's start
  // (costly under a sanitizer) is not the wait.
  getrusage(RUSAGE_THREAD, &before);
  // while true do WaitEvent() end
  int rc = Run(R"(
.function
.registers 2
.const "waitevent"
loop:
  GETGLOBAL 0 k0
  CALL 0 1 1
  JMP loop
  RETURN 0 1 0
.end)");
  getrusage(RUSAGE_THREAD, &after);
  script.Leave();
  quitter.join();
  EXPECT_EQ(rc, ERR_USERABORT);
  auto cpuUs = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
  };
  EXPECT_LT(cpuUs(after) - cpuUs(before), 30000) << "the wait spun";
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

Display g_labelDisplay{};
Display* LabelDisplay() { return &g_labelDisplay; }

TEST_F(EventScriptThreads, ClickInACreateButtonAreaJumpsToItsLabel) {
  for (HandlerSlot& s : g_labelDisplay.input.handlers) s = HandlerSlot{-1, -1};
  test::FakeDisplayEvents displays;
  displays.first = LabelDisplay;
  displays.current = LabelDisplay;
  // CreateButton(5, 0, 0, 50, 50); repeat WaitEvent() forever;
  // ONBUTTONCLICK5: return "clicked"
  VmSetLabel(vm, "onbuttonclick5", 10);
  // The click comes once the script waits for it.
  test::BlockingCall script;
  script.Enter();
  std::thread clicker([&] {
    EXPECT_TRUE(script.WaitUntilBlocked()) << "the script never waited";
    PostEvent(&g_labelDisplay, EVT_LEFTMOUSE, 20, 30, 1, 0);
    WakeEventLoop();
  });
  int rc = Run(R"(
.function
.registers 6
.const "createbutton"
.const 5
.const 0
.const 50
.const "waitevent"
.const "clicked"
  GETGLOBAL 0 k0
  LOADK 1 k1
  LOADK 2 k2
  LOADK 3 k2
  LOADK 4 k3
  LOADK 5 k3
  CALL 0 6 1
loop:
  GETGLOBAL 0 k4
  CALL 0 1 1
  JMP loop
  LOADK 0 k5
  RETURN 0 2 0
.end)");
  script.Leave();
  clicker.join();
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(VmType(vm, -1), VM_TSTRING);
  EXPECT_STREQ(VmToString(vm, -1), "clicked");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

int g_drainedOnLine = -1;
int g_gatedCalls = 0;

// The player's line hook, recording the line on which the pass took the
// pending wake-up.
void PlayerLineHook(VmState* state, VmDebugInfo* ar, int* out, int) {
  g_gatedCalls++;
  bool pending = WakeupPending();
  if (int code = EventLineHookPoll(state)) *out = code;
  if (pending && !WakeupPending() && g_drainedOnLine < 0) g_drainedOnLine = ar->currentline;
}

int PostWake(VmState*) {
  PostWakeupMessage(WAKEUP_WAKE, std::uint64_t{0});
  return 0;
}

TEST_F(EventScriptTest, GatedLineHookTakesAWakeUpOnTheNextLine) {
  VmCommandEntry rows[] = {{"PostWake", PostWake}, {nullptr, nullptr}};
  VmPushValue(vm, VM_GLOBALSINDEX);
  VmRegisterFunctions(vm, nullptr, rows, 0);
  VmSetTop(vm, 0);
  ClearWakeupPending();
  g_drainedOnLine = -1;
  g_gatedCalls = 0;
  GateEventLineHook(PlayerLineHook);
  VmSetHook(vm, PlayerLineHook, VM_MASKLINE, 0);
  // Five idle lines, postwake() on line 6, then lines 7 and 8.
  int rc = Run(R"(
.function
.registers 2
.const "postwake"
.const 3
.line 1
  LOADK 1 k1
.line 2
  MOVE 0 1 0
.line 3
  MOVE 0 1 0
.line 4
  MOVE 0 1 0
.line 5
  MOVE 0 1 0
.line 6
  GETGLOBAL 0 k0
  CALL 0 1 1
.line 7
  MOVE 0 1 0
.line 8
  RETURN 1 2 0
.end)");
  VmSetHook(vm, nullptr, 0, 0);
  GateEventLineHook(nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(VmToNumber(vm, -1), 3);
  EXPECT_EQ(g_drainedOnLine, 7);
  // Only the line with the wake-up waiting reached the hook.
  EXPECT_EQ(g_gatedCalls, 1);
  EXPECT_FALSE(WakeupPending());
}

}  // namespace
}  // namespace qz
