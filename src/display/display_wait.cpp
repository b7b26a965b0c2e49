#include "display/display_wait.h"

#include "display/display.h"
#include "display/display_adapter.h"
#include "display/event_wait.h"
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
  QzDisplayAdapter* adapter = CallableDisplayAdapter();
  if (DisplayAdapterHasFlag(QZ_ADAPTER_VWAIT) && display->state == DISPSTATE_OPEN) {
    // An adapter that is never called yields nothing.
    if (adapter == nullptr) return 0;
    if (adapter->ops.VWait != nullptr) {
      const QzAdapterTag tags[2] = {{1, 0, static_cast<uintptr_t>(argument)}, {0, 0, 0}};
      return adapter->ops.VWait(display->window, tags, argument);
    }
  }
  LimitFrameRate(vm, display, false);
  return 0;
}

}  // namespace qz
