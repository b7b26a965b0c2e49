// The display benchmarks share one process and may run in any order
// (--benchmark_enable_random_interleaving): a benchmark that sets the event
// machinery up and tears it down again must hand the next one the state it
// found, or a benchmark that relies on the display library's set-up waits
// forever on a freed queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "event/event_loop.h"
#include "platform/x11/platform_globals.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"

namespace qz {

// Keeps, from its construction to its destruction, the event library's
// record (hooks, handlers, lists, the display list's accessors), the
// joystick poll the library installs, the runtime's quit word and whether
// the queue takes posts; the destructor puts them back.
class EventStateKeeper {
 public:
  EventStateKeeper()
      : queueEnabled_(EventQueueEnabled()),
        shuttingDown_(g_events.shuttingDown.load()),
        quit_(GetRuntimeAttributes().quit.load()),
        joystickPoll_(g_platform.joystickPoll) {
    // The record is plain data but for one atomic word, kept through its
    // own load and store.
    std::memcpy(static_cast<void*>(record_), static_cast<const void*>(&g_events), sizeof record_);
  }
  ~EventStateKeeper() {
    std::memcpy(static_cast<void*>(&g_events), static_cast<const void*>(record_), sizeof record_);
    g_events.shuttingDown.store(shuttingDown_);
    GetRuntimeAttributes().quit.store(quit_);
    g_platform.joystickPoll = joystickPoll_;
    if (queueEnabled_)
      InitEventQueue();
    else
      DisableEventQueue();
  }
  EventStateKeeper(const EventStateKeeper&) = delete;
  EventStateKeeper& operator=(const EventStateKeeper&) = delete;

 private:
  alignas(EventLibrary) unsigned char record_[sizeof(EventLibrary)];
  bool queueEnabled_;
  int shuttingDown_;
  std::uint32_t quit_;
  void (*joystickPoll_)();
};

}  // namespace qz
