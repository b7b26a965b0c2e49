// The service tables of the graphics libraries' descriptors that serve the
// display library (see runtime/library_services.h).
#pragma once

#include "runtime/library_module.h"

namespace qz {

extern const LibraryService kBGPicServices[1];
// The brush library's descriptor lists it beside its clipboard service.
struct HardwareBrushService;
extern const HardwareBrushService kHardwareBrushService;
extern const LibraryService kGraphicsServices[2];

}  // namespace qz
