// The runtime of a test, built and torn down in one fixed order: the script
// state with the runtime's host, the event queue, the current applet, then
// the libraries the test asks for, opened by the player's own ordered open
// and freed by its own free-all pass. A fixture builds it in SetUp (with its
// own steps between Build and OpenLibraries where it needs them) and tears
// it down in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/vm.h"
#include "engine/vm_host.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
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
    ASSERT_EQ(InitEventQueue(), 0);
    queue_ = true;
    if (appletMajor == 0) return;
    PresetAppletInfo(&applet);
    applet.versionMajor = static_cast<decltype(applet.versionMajor)>(appletMajor);
    applet.versionChecks = 1;
    SetCurrentApplet(&applet);
  }

  // Opens `libraries` in the player's open order. 0 or the first error.
  int OpenLibraries(std::initializer_list<const LibraryModule*> libraries) {
    modules_.assign(libraries.begin(), libraries.end());
    InstallLibraries(modules_);
    return qz::OpenLibraries(vm);
  }

  // The libraries in the free-all order, the event queue, the script state;
  // nothing stays installed for the next test.
  void TearDown() {
    if (vm != nullptr && !modules_.empty()) FreeAllLibraries(vm);
    ForgetLibraries();
    modules_.clear();
    if (queue_) FreeEventQueue();
    queue_ = false;
    if (vm != nullptr) VmClose(vm);
    vm = nullptr;
    SetCurrentApplet(nullptr);
  }

  VmState* vm = nullptr;
  AppletInfo applet{};

 private:
  std::vector<const LibraryModule*> modules_;
  bool queue_ = false;
};

}  // namespace qz::test
