#include "display/display_wait.h"

#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_satellites.h"
#include "event/event_wait.h"
#include "display/frame_limiter.h"

namespace qz {

int PlatformSleep(VmState* vm, int32_t ms) {
  if (ms < 1) return 0;
  if (DisplayAdapterHasFlag(QZ_ADAPTER_SLEEP)) {
    QzDisplayAdapter* adapter = CallableDisplayAdapter();
    // An adapter that is never called yields nothing.
    if (adapter == nullptr) return 0;
    if (adapter->ops.Sleep != nullptr) return adapter->ops.Sleep(vm, ms);
  }
  return WaitTimeout(vm, static_cast<uint32_t>(ms));
}

int DisplayVWait(VmState* vm, Display* display, intptr_t argument) {
  if (display == nullptr) return 0;
  int result = 0;
  QzDisplayAdapter* adapter = CallableDisplayAdapter();
  const bool adapterWaits = DisplayAdapterHasFlag(QZ_ADAPTER_VWAIT) && display->state == DISPSTATE_OPEN &&
                            (adapter == nullptr || adapter->ops.VWait != nullptr);
  if (adapterWaits) {
    // An adapter of the foreign kind is never called: its wait yields nothing.
    if (adapter != nullptr) {
      const QzAdapterTag tags[2] = {{1, 0, static_cast<uintptr_t>(argument)}, {0, 0, 0}};
      result = adapter->ops.VWait(display->window, tags, argument);
    }
  } else {
    LimitFrameRate(vm, display, false);
  }
  // A disabled satellite no longer paces the frames of a display without a
  // window of its own: the limiter does.
  if (NotifySatellitesFrameWait(display) != 0 && !HasDisplayAdapter() && display->state != DISPSTATE_OPEN) {
    LimitFrameRate(vm, display, true);
  }
  return result;
}

}  // namespace qz
