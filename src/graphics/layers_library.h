// The "layers" script library's descriptor.
#pragma once

#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kLayersLibrary;

}  // namespace qz
