// The "graphics" library: colour arithmetic, the picture probe, the default
// option tags of every display command and the attribute query.
#pragma once

#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kGraphicsLibrary;

}  // namespace qz
