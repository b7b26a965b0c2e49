// The display library's part in the event loop (its DisplayEventService):
// the input pump of the back end the displays opened with, the turns and
// waits of a plug-in's display adapter once the plug-ins have started up,
// and the display list, places and window switches the dispatcher serves.
#include "display/display_events.h"

#include "base/display_flags.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/display_pointer.h"
#include "display/display_state.h"
#include "event/event.h"
#include "platform/x11/screen_connection.h"
#include "raster/adapter_bitmap.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

bool AdapterTurns() { return g_displayLib.adapterEvents; }

int AdapterTurn(VmState* vm, int flags) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.HandleEvents == nullptr) return 0;
  return a->ops.HandleEvents(vm, static_cast<uint32_t>(flags), 0);
}

int AdapterWait(VmState* vm, int flags) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  intptr_t out = 0;
  if (a == nullptr || a->ops.WaitEvents == nullptr || QuitRequested()) return 0;
  return a->ops.WaitEvents(vm, static_cast<uint32_t>(flags), &out);
}

int PumpInput(VmState* vm, int* error) {
  return g_displayLib.inputPump != nullptr ? g_displayLib.inputPump(vm, error) : -1;
}

Display* Next(const Display* d) { return NextDisplay(d); }

DisplayInput* InputOf(Display* d) { return &d->input; }

ObjectID IdOf(const Display* d) { return DisplayId(d); }

DisplayPlace PlaceOf(const Display* d) {
  return DisplayPlace{d->x,
                      d->y,
                      SharedLoad(d->width),
                      SharedLoad(d->height),
                      d->fullScreen != 0,
                      (d->flags & DISPF_NOMODESWITCH) == 0};
}

void WindowToPicture(const Display* d, int* x, int* y) {
  // The event pump took the offset of the picture in the window off
  // already; what is left is scaled by the display's factors.
  double sx = d->scaleX > 0 ? d->scaleX : 1.0;
  double sy = d->scaleY > 0 ? d->scaleY : 1.0;
  *x = static_cast<int>(*x / sx);
  *y = static_cast<int>(*y / sy);
}

void PointerOf(Display* d, int* x, int* y) {
  int32_t px = 0, py = 0;
  DisplayPointerPosition(d, &px, &py);
  *x = px;
  *y = py;
}

void SetPosition(Display* d, int32_t x, int32_t y) {
  d->x = x;
  d->y = y;
}

void SetVisibility(Display* d, uint32_t visibility) { Shared(d->visibility).store(visibility); }

void SetFocus(Display* d, bool focus) { Shared(d->hasFocus).store(focus ? 1u : 0u); }

void SetFileDrop(VmState*, Display* d, bool on) { Backend().ext->setFileDrop(d, on); }

void SetClipboardWatch(VmState*, Display* d, bool on) { Backend().ext->setClipboardWatch(d, on); }

}  // namespace

constinit const DisplayEventService kDisplayEventService{
    .adapterTurns = AdapterTurns,
    .adapterTurn = AdapterTurn,
    .adapterWait = AdapterWait,
    .pumpInput = PumpInput,
    .first = FirstDisplay,
    .next = Next,
    .current = CurrentDisplay,
    .listMutex = DisplayListMutex,
    .input = InputOf,
    .id = IdOf,
    .place = PlaceOf,
    .windowToPicture = WindowToPicture,
    .pointer = PointerOf,
    .setPosition = SetPosition,
    .setVisibility = SetVisibility,
    .setFocus = SetFocus,
    .resize = FollowWindowSize,
    .setFileDrop = SetFileDrop,
    .setClipboardWatch = SetClipboardWatch,
    .buttonHost = DisplayButtonHost,
    .watchPointer = WantPointerWatch,
    .redraw = RedrawWholeDisplay,
    .toggleFullScreen = ToggleDisplayFullScreen,
};

const LibraryService kDisplayServices[1] = {{ServiceName::kDisplayEvents, &kDisplayEventService}};

void UseAdapterEvents(bool on) { g_displayLib.adapterEvents = on; }

void ConnectInputPump() {
  if (Backend().ext->pumpInput != nullptr) g_displayLib.inputPump = Backend().ext->pumpInput;
}

void DisconnectInputPump() { g_displayLib.inputPump = nullptr; }

}  // namespace qz
