// The constant table the "graphics" library registers.
#pragma once

#include "engine/vm.h"

namespace qz {

// Ends with a row whose name is null.
extern const VmConstantEntry kGraphicsConstants[];

}  // namespace qz
