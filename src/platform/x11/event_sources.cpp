#include "platform/x11/event_sources.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/linux/systime.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"

namespace qz {

void SelectEventSources(std::span<const int> watched) {
  if (g_platform.moreXEventsPending.load()) return;
  // poll, not select: descriptors above FD_SETSIZE are fine, and the
  // sanitizers' runtimes deliver a timer signal that interrupts it.
  static std::vector<pollfd> sources;  // main thread only; kept for its capacity
  sources.clear();
  int pipeEnd = WakeupReadEnd();
  if (pipeEnd >= 0) sources.push_back({pipeEnd, POLLIN, 0});
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    if (sc->lost.load()) continue;
    // Events the connection read while it waited for a reply (the
    // refresh's XSync after a put, a question asked through its XCB side)
    // wait in XCB's queue, which QLength does not count and the descriptor
    // no longer shows: a poll would sleep over a key that is here. XPending
    // takes them in, and sends what is still buffered first.
    if (XPending(sc->display) > 0) return;
    sources.push_back({sc->fd, POLLIN, 0});
  }
  for (int fd : watched) sources.push_back({fd, POLLIN, 0});
  if (sources.empty()) return;
  // A timed wait's deadline bounds the poll: its timer's signal wakes it
  // sooner, but a lost signal must not leave the wait for ever.
  // A key release held back for the press of a repeat is due by then too.
  int timeout = WaitTimeoutRemainingMs();
  const int due = HeldReleaseDueMs();
  if (due >= 0 && (timeout < 0 || due < timeout)) timeout = due;
  while (poll(sources.data(), sources.size(), timeout) < 0 && errno == EINTR) {}
}

void ReadWakeupMessages(PointerMessageSink onPointer, void* context) {
  ClearWakeupPending();
  int fd = WakeupReadEnd();
  WakeupMessage m;
  while (fd >= 0 && ReadWakeupMessage(fd, &m) == 1) {
    if (m.type == WAKEUP_TIMER) {
      TimerNodeFired(reinterpret_cast<const void*>(static_cast<uintptr_t>(m.argument)));
    } else if (m.type == WAKEUP_POINTER && onPointer != nullptr) {
      onPointer(reinterpret_cast<ScreenConnection*>(static_cast<uintptr_t>(m.argument)), context);
    }
  }
}

void DrainWakeupMessages(PointerMotionSink onPointer) {
  ReadWakeupMessages(
      [](ScreenConnection* sc, void* context) {
        if (auto sink = reinterpret_cast<PointerMotionSink>(context))
          sink(sc->lastPointerX.load(), sc->lastPointerY.load(), GetTimeSeconds());
      },
      reinterpret_cast<void*>(onPointer));
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    if (sc->lost.load()) continue;
    sc->haveHeldRelease = false;
    while (XPending(sc->display) > 0) {
      XEvent e;
      XNextEvent(sc->display, &e);
    }
  }
}

}  // namespace qz
