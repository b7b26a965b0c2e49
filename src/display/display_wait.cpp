#include "display/display_wait.h"

#include "display/display.h"
#include "display/display_backend.h"
#include "display/display_satellites.h"
#include "event/event.h"
#include "display/frame_limiter.h"

namespace qz {

int BuiltinSleep(void* state, int32_t ms) {
  return WaitTimeout(static_cast<VmState*>(state), static_cast<uint32_t>(ms));
}

int PlatformSleep(VmState* vm, int32_t ms) {
  if (ms < 1) return 0;
  return Backend().ops.Sleep(vm, ms);
}

int DisplayVWait(VmState* vm, Display* display, intptr_t argument) {
  if (display == nullptr) return 0;
  int result = 0;
  const DisplayBackend& b = Backend();
  if ((b.flags & QZ_ADAPTER_VWAIT) != 0 && display->state == DISPSTATE_OPEN) {
    const QzAdapterTag tags[2] = {{1, 0, static_cast<uintptr_t>(argument)}, {0, 0, 0}};
    result = b.ops.VWait(display->window, tags, argument);
  } else {
    LimitFrameRate(vm, display, false);
  }
  // A disabled satellite no longer paces the frames of a display without a
  // window of its own: the limiter does.
  if (NotifySatellitesFrameWait(display) != 0 && b.ext->pacesClosedDisplays &&
      display->state != DISPSTATE_OPEN) {
    LimitFrameRate(vm, display, true);
  }
  return result;
}

}  // namespace qz
