// What the display library provides the event loop (display_events.cpp).
#pragma once

#include "runtime/library_module.h"
#include "runtime/library_services.h"

namespace qz {

// The service itself (tests make their own from it, with a display list of
// their own).
extern const DisplayEventService kDisplayEventService;

// The service table of the display library's descriptor.
extern const LibraryService kDisplayServices[1];

// A display adapter installed by a plug-in drives the event loop from now
// on (off: the back end's pump and the loop's own wait).
void UseAdapterEvents(bool on);
// The displays' input pump is that of the back end in use when the display
// list was made; with the displays gone the wake-up pipe is drained instead.
void ConnectInputPump();
void DisconnectInputPump();

}  // namespace qz
