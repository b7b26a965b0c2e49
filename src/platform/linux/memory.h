// The allocator lives in the base layer now.
#pragma once

#include "base/memory.h"
