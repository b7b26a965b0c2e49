// Pointer motion on the server wakes a blocked wait through the pointer
// watch and the wake-up pipe, and reaches the script as "OnMouseMove".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/error_codes.h"
#include "display/display.h"
#include "event/event_loop.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "runtime/event_queue.h"
#include "support/fake_display_events.h"
#include "support/ref_tools.h"
#include "support/thread_blocked.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

Display g_display{};
Display* OneDisplay() { return &g_display; }
std::string g_action;
int g_x = -1, g_y = -1;

int Record(VmState*, DispatchRecord* r, int, int) {
  g_action = r->action;
  g_x = r->x;
  g_y = r->y;
  return 0;
}

TEST(PointerWatchThreads, MotionWakesTheWaitAndCallsOnMouseMove) {
  QZ_REQUIRE_TOOLS("Xvfb");
  xbench::XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_EQ(InitEventQueue(), 0);
  ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
  ASSERT_EQ(InitTimerSignals(), 0);
  g_platform.noPointerWatch = false;
  ScreenConnection* sc = nullptr;
  ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
  ASSERT_EQ(StartPointerWatch(sc), 0);  // a window would start it
  InitEventCore();
  g_events.invoker = Record;
  test::FakeDisplayEvents displays;
  displays.first = OneDisplay;
  for (HandlerSlot& s : g_display.input.handlers) s = HandlerSlot{-1, -1};
  g_display.input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{1, -1};
  g_display.x = 100;
  g_display.y = 50;
  // Put the pointer somewhere known and wait until the watch has seen it
  // (its thread may start late on a loaded machine), then drop what it
  // reported, so the only motion left is the mover's.
  xbench::XClient(server.name()).MovePointer(10, 10);
  const auto seenBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((sc->lastPointerX.load() != 10 || sc->lastPointerY.load() != 10) &&
         std::chrono::steady_clock::now() < seenBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sc->lastPointerX.load(), 10) << "the watch never saw the pointer";
  // Its message follows the position: taken in, it marks the display moved.
  const auto takenBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int err = 0;
  ProcessPendingEvents(nullptr, 2, &err);
  while (g_display.input.pointerMoved == 0 && std::chrono::steady_clock::now() < takenBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ProcessPendingEvents(nullptr, 2, &err);
  }
  ASSERT_EQ(g_display.input.pointerMoved, 1u) << "the watch's message never came";
  g_display.input.pointerMoved = 0;

  // The pointer moves once the dispatcher is blocked in its wait.
  test::BlockingCall wait;
  std::thread mover([&] {
    EXPECT_TRUE(wait.WaitUntilBlocked()) << "the dispatcher never waited";
    xbench::XClient client(server.name());
    client.MovePointer(130, 90);
  });
  DispatchRecord r{};
  auto start = std::chrono::steady_clock::now();
  wait.Enter();
  EXPECT_EQ(RunDispatchStep(nullptr, true, &r), 0);
  wait.Leave();
  auto waited = std::chrono::steady_clock::now() - start;
  mover.join();
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(g_action, "OnMouseMove");
  EXPECT_EQ(g_x, 30);
  EXPECT_EQ(g_y, 40);
  // Woken by the motion, not by something that comes much later.
  EXPECT_LT(waited, std::chrono::seconds(20));

  FreeEventCore(nullptr);
  g_events.invoker = nullptr;
  CloseScreenConnections();
  FreeEventQueue();
}

}  // namespace
}  // namespace qz
