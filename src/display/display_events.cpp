// The display library's part in the event loop's turns (its
// DisplayEventService): the input pump of the back end the displays opened
// with, and the turns and waits of a plug-in's display adapter once the
// plug-ins have started up.
#include "display/display_events.h"

#include "display/display_backend.h"
#include "display/display_state.h"
#include "event/event.h"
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

constexpr DisplayEventService kDisplayEvents{AdapterTurns, AdapterTurn, AdapterWait, PumpInput};

}  // namespace

const LibraryService kDisplayServices[1] = {{ServiceName::kDisplayEvents, &kDisplayEvents}};

void UseAdapterEvents(bool on) { g_displayLib.adapterEvents = on; }

void ConnectInputPump() {
  if (Backend().ext->pumpInput != nullptr) g_displayLib.inputPump = Backend().ext->pumpInput;
}

void DisconnectInputPump() { g_displayLib.inputPump = nullptr; }

}  // namespace qz
