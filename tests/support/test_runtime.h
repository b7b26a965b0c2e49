// The runtime of a test, built and torn down in one fixed order: the script
// state with the runtime's host, the event queue, the current applet, the
// wake-up pipe and timer signals where the test asks for them, then the
// libraries the test asks for, opened by the player's own ordered open and
// freed by its own free-all pass. A fixture builds it in SetUp (with its own
// steps between Build and OpenLibraries where it needs them) and tears it
// down in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/vm.h"
#include "engine/vm_host.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"

namespace qz::test {

class TestRuntime {
 public:
  // The script state with the runtime's host, the event queue and, unless
  // `appletMajor` is 0, a preset applet of that version as the current one.
  // Check with ASSERT_NO_FATAL_FAILURE.
  void Build(int appletMajor = 6) {
    vm = VmOpen();
    ASSERT_NE(vm, nullptr);
    InstallRuntimeHost();
    // A fresh run has no quit request; an earlier test may have left one.
    GetRuntimeAttributes().quit.store(0);
    ASSERT_EQ(InitEventQueue(), 0);
    queue_ = true;
    if (appletMajor == 0) return;
    PresetAppletInfo(&applet);
    applet.versionMajor = static_cast<decltype(applet.versionMajor)>(appletMajor);
    applet.versionChecks = 1;
    SetCurrentApplet(&applet);
  }

  // What the platform's start gives the event loop before any library opens:
  // the wake-up pipe (made once per process and kept, as the player keeps
  // it) and the timer signals. The timers are deleted at TearDown. Check
  // with ASSERT_NO_FATAL_FAILURE.
  void StartEvents() {
    ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
    ASSERT_EQ(InitTimerSignals(), 0);
    timers_ = true;
  }

  // Opens `libraries` in the player's open order. 0 or the first error.
  int OpenLibraries(std::initializer_list<const LibraryModule*> libraries) {
    modules_.assign(libraries.begin(), libraries.end());
    InstallLibraries(modules_);
    return qz::OpenLibraries(vm);
  }

  // The libraries in the free-all order, the event queue, the script state;
  // nothing stays installed for the next test. The object types and command
  // tables the libraries' opens registered go too: the player registers them
  // once, and a second set would count and list every object twice.
  void TearDown() {
    if (vm != nullptr && !modules_.empty()) FreeAllLibraries(vm);
    ForgetLibraries();
    FreeObjectRegistry();
    modules_.clear();
    if (timers_) DeleteAllTimers();
    timers_ = false;
    if (queue_) FreeEventQueue();
    queue_ = false;
    if (vm != nullptr) VmClose(vm);
    vm = nullptr;
    SetCurrentApplet(nullptr);
    GetRuntimeAttributes().quit.store(0);
  }

  VmState* vm = nullptr;
  AppletInfo applet{};

 private:
  std::vector<const LibraryModule*> modules_;
  bool queue_ = false;
  bool timers_ = false;
};

}  // namespace qz::test
